#include "exporter/event_text.h"

namespace EXPORTER {

std::u16string EventText(const std::u16string& codeText, const std::u16string& detail,
                         std::size_t limit) {
    std::u16string text = codeText;
    if (!detail.empty()) text += u": " + detail;
    if (text.size() <= limit) return text;
    static const std::u16string kCut = u"...";
    const std::size_t fixed = codeText.size() + 2 + kCut.size();
    if (detail.empty() || fixed >= limit) {
        text.resize(limit);
        return text;
    }
    // A quarter of the room for the detail's start (the first folders), the
    // rest for its end.
    const std::size_t room = limit - fixed;
    const std::size_t head = room / 4;
    const std::size_t tail = room - head;
    return codeText + u": " + detail.substr(0, head) + kCut + detail.substr(detail.size() - tail);
}

}  // namespace EXPORTER
