#pragma once

#include <string>

namespace EXPORTER {

// The text of an error event: the code's text, then ": " and the detail when
// there is one, whole whatever its length: a detail names the file first and
// its cause last, and a text cut anywhere would lose one or the other.
std::u16string EventText(const std::u16string& codeText, const std::u16string& detail);

}  // namespace EXPORTER
