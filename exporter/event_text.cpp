/*
 * Joins an error code's text and its optional detail into one message.
 */
#include "exporter/event_text.h"

namespace EXPORTER {

std::u16string EventText(const std::u16string& codeText, const std::u16string& detail) {
    return detail.empty() ? codeText : codeText + u": " + detail;
}

}  // namespace EXPORTER
