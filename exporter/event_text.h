#pragma once

#include <cstddef>
#include <string>

namespace EXPORTER {

// The most UTF-16 units an error event's text holds.
inline constexpr std::size_t kEventTextLimit = 255;

// The text of an error event: the code's text, then ": " and the detail when
// there is one. A text past `limit` units loses the middle of its detail
// (marked "..."), never its end: a detail names the file first and its cause
// last, so the file's name and the cause stay whatever the folders' length.
std::u16string EventText(const std::u16string& codeText, const std::u16string& detail,
                         std::size_t limit = kEventTextLimit);

}  // namespace EXPORTER
