// What a message shows of a text: the characters a reader cannot see named, and in a name
// every character outside ASCII named by its code point.
#include "toolkit/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, NamesWhatCannotBeSeen) {
    const struct {
        std::string text;
        TK::ShownAs as;
        std::string shown;
    } cases[] = {
        {"H264_AAC", TK::ShownAs::kText, "H264_AAC"},
        {"H264_AAC\xC2\xA0", TK::ShownAs::kText, "H264_AAC<no-break space>"},
        {"a\xE2\x80\xAF"
         "b",
         TK::ShownAs::kText, "a<narrow no-break space>b"},
        {"HTTP/MaxSegment\xE2\x80\x8BKB", TK::ShownAs::kName,
         "HTTP/MaxSegment<zero-width space>KB"},
        {"\xEF\xBB\xBFname", TK::ShownAs::kName, "<zero-width no-break space>name"},
        {"HTTP/LowSpeed\tSeconds", TK::ShownAs::kName, "HTTP/LowSpeed<U+0009>Seconds"},
        {"line\nnext\x7F", TK::ShownAs::kText, "line<U+000A>next<U+007F>"},
        // Letters of another script are shown in a text, named in a name.
        {"caf\xC3\xA9", TK::ShownAs::kText, "caf\xC3\xA9"},
        {"HTTP/MaxSegment\xCE\x9A"
         "B",
         TK::ShownAs::kName, "HTTP/MaxSegment<U+039A>B"},
        {"\xF0\x9F\x98\x80", TK::ShownAs::kName, "<U+1F600>"},
        // A trailing space is shown as it is: the caller quotes the text.
        {"HTTP/Referrer ", TK::ShownAs::kName, "HTTP/Referrer "},
        // A byte of no UTF-8 sequence: as it is in a text, by its value in a name.
        {"a\xFF", TK::ShownAs::kText, "a\xFF"},
        {"a\xFF", TK::ShownAs::kName, "a<byte FF>"},
        {"\xCE", TK::ShownAs::kName, "<byte CE>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TK::ShownText(c.text, c.as), c.shown);
    }
}

}  // namespace
