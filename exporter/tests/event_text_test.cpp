#include "exporter/event_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using EXPORTER::EventText;

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The code's text and the detail as they are, whatever their length: a long
// detail keeps its folders, the file's name and the cause.
TEST(EventText, ADetailIsKeptWholeWhateverItsLength) {
    const std::u16string code = u"Socket: open failed";
    const std::string folders(300, 'd');
    const std::string end = "/clip.m3u8.lock: Not a directory";
    const struct {
        const char* name;
        std::string detail;
        std::string text;
    } cases[] = {
        {"no detail", "", "Socket: open failed"},
        {"a short detail", "/x/clip.m3u8.lock: Not a directory",
         "Socket: open failed: /x/clip.m3u8.lock: Not a directory"},
        {"a long detail", "/" + folders + end, "Socket: open failed: /" + folders + end},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EventText(code, Wide(c.detail)), Wide(c.text));
    }
}

}  // namespace
