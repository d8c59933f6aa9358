#include "framework/core/uri_text.h"

#include <gtest/gtest.h>

namespace {

// A name is written so that a URI reader finds the file: bytes a path may not
// hold are encoded, escapes the URL holds stay, and nothing is encoded twice.
TEST(UriText, NamesAndPaths) {
    const struct {
        const char* text;
        const char* name;  // UriNameText
        const char* path;  // UriPathText
    } cases[] = {
        {"clip_video.mp4", "clip_video.mp4", "clip_video.mp4"},
        {"take#1_video.mp4", "take%231_video.mp4", "take%231_video.mp4"},
        {"a b?c", "a%20b%3Fc", "a%20b%3Fc"},
        {"50%25_1.m4s", "50%25_1.m4s", "50%25_1.m4s"},
        {"50%_1.m4s", "50%25_1.m4s", "50%25_1.m4s"},
        {"100%2", "100%252", "100%252"},
        {"\xC3\xA9t\xC3\xA9.m3u8", "%C3%A9t%C3%A9.m3u8", "%C3%A9t%C3%A9.m3u8"},
        {"a:b@c", "a%3Ab@c", "a:b@c"},
        {"/x/y z/a.m3u8", "%2Fx%2Fy%20z%2Fa.m3u8", "/x/y%20z/a.m3u8"},
        {"\"<>\\^`{|}[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
        {"!$&'()*+,;=-._~", "!$&'()*+,;=-._~", "!$&'()*+,;=-._~"},
        {"\x01\x7F", "%01%7F", "%01%7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QXLibrary::UriNameText(c.text), c.name) << c.text;
        EXPECT_EQ(QXLibrary::UriPathText(c.text), c.path) << c.text;
    }
}

}  // namespace
