#include "exporter/event_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using EXPORTER::EventText;

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A text that fits is the code's text and the detail as they are; a longer
// one keeps the code's text, the detail's start and its end (the file's name
// and the cause), at the limit exactly.
TEST(EventText, ALongDetailLosesItsMiddleNeverItsEnd) {
    const std::u16string code = u"Socket: open failed";
    const std::string folders(300, 'd');
    const std::string end = "/clip.m3u8.lock: Not a directory";
    const struct {
        const char* name;
        std::string detail;
        std::size_t limit;
        std::string text;
    } cases[] = {
        {"no detail", "", 255, "Socket: open failed"},
        {"a short detail", "/x/clip.m3u8.lock: Not a directory", 255,
         "Socket: open failed: /x/clip.m3u8.lock: Not a directory"},
        {"exactly at the limit", std::string(234, 'x'), 255,
         "Socket: open failed: " + std::string(234, 'x')},
        {"a long detail", "/" + folders + end, 255,
         "Socket: open failed: /" + std::string(56, 'd') + "..." +
             std::string(174 - end.size(), 'd') + end},
        {"a limit below the code's text", "/x", 10, "Socket: op"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string text = EventText(code, Wide(c.detail), c.limit);
        EXPECT_EQ(text, Wide(c.text));
        EXPECT_LE(text.size(), c.limit);
    }
}

}  // namespace
