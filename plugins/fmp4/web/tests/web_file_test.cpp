/*
 * Checks timestamp formatting and the WebVTT and XML side files through to their bytes. The
 * fixture installs recording sockets, so what a writer sends lands in a map keyed by full URL,
 * where the tests read it back. The count of sockets made shows when an open stopped early, wrote
 * nothing or reused its socket.
 */
#include "plugins/fmp4/web/web_file.h"

#include <gtest/gtest.h>

#include "plugins/fmp4/web/tests/web_outputs_test_support.h"

namespace {

using webtest::OutputsTest;
using webtest::State;

TEST(WebVttTime, Formats) {
    // In the second case each field has its own value, so swapped fields would show. 9999 ticks of
    // 100 ns fall just short of one millisecond and must truncate, not round.
    struct Case {
        std::int64_t t;
        const char* text;
    } cases[] = {
        {0, "00:00:00.000"},        {37230040000LL, "01:02:03.004"},
        {9999, "00:00:00.000"},     {3600000000000LL, "00:00:00.000"},  // 100 hours keep two digits
        {10000000, "00:00:01.000"},
    };
    for (const auto& c : cases) {
        // Stale text in the buffer proves that the call replaces its content, despite the word
        // Append in its name.
        std::string text = "junk";
        EXPECT_EQ(WebVtt::AppendTimestamp(c.t, &text), 0);
        EXPECT_EQ(text, c.text) << c.t;
    }
}

class WebFiles : public OutputsTest {};

TEST_F(WebFiles, VttNamesHeaderAndCues) {
    WebVtt::WEBVTTFILE file(1);
    ASSERT_EQ(file.Open("file:///out/", "clip", "_subtitle", ""), 0);
    EXPECT_STREQ(file.FileName(), "clip_subtitle.vtt");
    EXPECT_STREQ(file.Url(), "file:///out/clip_subtitle.vtt");
    // Null settings must leave no space after the end time; the second cue gets one before its
    // settings.
    ASSERT_EQ(file.WriteCue(0, 10000000, nullptr), 0);
    ASSERT_EQ(file.Writer().Printf("hello\n"), 0);
    ASSERT_EQ(file.WriteCue(10000000, 20000000, "align:start"), 0);
    file.CloseFile();
    EXPECT_EQ(file.FileName(), nullptr);
    EXPECT_EQ(File("file:///out/clip_subtitle.vtt"),
              "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nhello\n"
              "\n00:00:01.000 --> 00:00:02.000 align:start\n");
}

TEST_F(WebFiles, NullPartsAndClearWriteFlag) {
    WebVtt::WEBVTTFILE file(1);
    // The null suffix is caught while the names are built, before the writer opens, so no socket
    // is made.
    EXPECT_EQ(file.Open("file:///out/", "clip", "_subtitle", nullptr),
              static_cast<std::int32_t>(0xB00E0008u));
    EXPECT_EQ(State().fabricated, 0);

    WebVtt::WEBVTTFILE silent(0);
    EXPECT_EQ(silent.Open("file:///out/", "clip", "_subtitle", ""), 0);
    EXPECT_EQ(silent.WriteCue(0, 1, "x"), 0);
    WebVtt::WEBXMLFILE xml(0);
    EXPECT_EQ(xml.Open("file:///out/", "clip", "_metadata_initial", ""), 0);
    xml.OpenElement("metadata");
    xml.CloseElement("metadata");
    xml.CloseFile();
    silent.CloseFile();
    EXPECT_EQ(State().fabricated, 0);
    EXPECT_TRUE(State().files.empty());
}

TEST_F(WebFiles, XmlDeclarationAndElementsReachTheFile) {
    WebVtt::WEBXMLFILE xml(1);
    ASSERT_EQ(xml.Open("file:///out/", "clip", "_metadata_initial", "?k=v"), 0);
    EXPECT_STREQ(xml.FileName(), "clip_metadata_initial.xml");
    EXPECT_STREQ(xml.Url(), "file:///out/clip_metadata_initial.xml?k=v");
    xml.BeginStartTag("metadata");
    xml.WriteAttribute("version", "%d", 1);
    xml.EndStartTag(false);
    // The less-than sign must arrive as an entity, or the text would break the markup.
    xml.WriteElement("executable", "%s", "a<b");
    xml.CloseElement("metadata");
    xml.CloseFile();
    EXPECT_EQ(File("file:///out/clip_metadata_initial.xml?k=v"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<metadata version=\"1\">\n"
              " <executable>a&lt;b</executable>\n</metadata>\n");
    // Opened again under another name: the same socket, a new file.
    ASSERT_EQ(xml.Open("file:///out/", "clip", "_metadata_complete", ""), 0);
    xml.CloseFile();
    EXPECT_EQ(File("file:///out/clip_metadata_complete.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    EXPECT_EQ(State().fabricated, 1);
}

}  // namespace
