/*
 * Tests the printf-style writer used for playlists and other text outputs, from opening a URL
 * through writing and counting to closing it. One handler can be opened on several URLs in turn
 * and keeps its socket between them. The other tests cover its error codes, the application tags,
 * the XML writer that sends through a wrapped socket, and the clean-up of quoted attribute text.
 */
#include "plugins/fmp4/web/hls_socket_handler.h"

#include <gtest/gtest.h>

#include "plugins/fmp4/web/kelix_socket_xml.h"
#include "plugins/fmp4/web/tests/web_outputs_test_support.h"

namespace {

using webtest::OutputsTest;
using webtest::State;

class SocketHandler : public OutputsTest {};

TEST_F(SocketHandler, WritesWholeLinesOfAnyLengthAndCounts) {
    HLSSOCKETHANDLER handler;
    ASSERT_EQ(handler.Open("file:///out/a.m3u8", true), 0);
    // Long enough to show that formatted text is not cut to a small buffer. The total is 5000
    // characters plus '#' and the line break, 5002.
    std::string longText(5000, 'x');
    ASSERT_EQ(handler.Printf("#%s\n", longText.c_str()), 0);
    EXPECT_EQ(File("file:///out/a.m3u8"), "#" + longText + "\n");
    EXPECT_EQ(handler.GetTotal(), 5002);
    // A second URL reuses the socket and counts from 0.
    ASSERT_EQ(handler.Open("file:///out/b.m3u8", true), 0);
    EXPECT_EQ(handler.GetTotal(), 0);
    ASSERT_EQ(handler.Printf("%d\n", 7), 0);
    EXPECT_EQ(File("file:///out/b.m3u8"), "7\n");
    EXPECT_EQ(State().fabricated, 1);
    // Nothing here closed the first file explicitly; opening the second URL did.
    EXPECT_EQ(State().files["file:///out/a.m3u8"].closes, 1);
    EXPECT_EQ(handler.Reopen(), 0);
    EXPECT_EQ(handler.Flush(), 0);
    EXPECT_EQ(State().files["file:///out/b.m3u8"].reopens, 1);
    EXPECT_EQ(State().files["file:///out/b.m3u8"].flushes, 1);
    EXPECT_EQ(handler.Close(), 0);
    EXPECT_EQ(handler.GetSocket(), nullptr);
}

TEST_F(SocketHandler, StatesAndFailures) {
    HLSSOCKETHANDLER handler;
    constexpr std::int32_t kNotOpen = static_cast<std::int32_t>(0xB00E0021u);
    EXPECT_EQ(handler.Printf("x"), kNotOpen);
    EXPECT_EQ(handler.Reopen(), kNotOpen);
    EXPECT_EQ(handler.Flush(), kNotOpen);
    EXPECT_EQ(handler.Close(), kNotOpen);
    // Before an open the total is the error code too, not 0, so a caller must check the sign
    // before using it as a count.
    EXPECT_EQ(handler.GetTotal(), kNotOpen);

    // Without writing: everything succeeds, nothing is made.
    ASSERT_EQ(handler.Open("file:///out/none.vtt", false), 0);
    EXPECT_EQ(handler.Printf("WEBVTT\n"), 0);
    // The text was accepted but not counted, because nothing was written.
    EXPECT_EQ(handler.GetTotal(), 0);
    EXPECT_EQ(State().fabricated, 0);
    EXPECT_EQ(handler.Close(), 0);

    State().failSends = true;
    // Opening succeeds even though sends fail; the error comes with the first write.
    ASSERT_EQ(handler.Open("file:///out/dead.vtt", true), 0);
    EXPECT_EQ(handler.Printf("x"), static_cast<std::int32_t>(0xB0010003u));
    State().failSends = false;

    // A new handler is needed: the one above already has a socket and would reuse it without
    // asking the factory.
    HLSSOCKETHANDLER unmade;
    State().failFactory = true;
    EXPECT_EQ(unmade.Open("file:///out/c.vtt", true), static_cast<std::int32_t>(0xB0030008u));
    EXPECT_FALSE(unmade.IsOpen());
}

TEST_F(SocketHandler, ApplicationTagsNameTheHostOrFail) {
    HLSSOCKETHANDLER handler;
    ASSERT_EQ(handler.Open("file:///out/tags.m3u8", true), 0);
    ASSERT_EQ(handler.WriteApplicationTags(), 0);
    ApplicationTexts texts;
    ASSERT_TRUE(texts.Fetch());
    EXPECT_EQ(File("file:///out/tags.m3u8"), "#ZEL-APPLICATION-EXECUTABLE:" + texts.executable +
                                                 "\n#ZEL-APPLICATION-VERSION:" + texts.version +
                                                 "\n#ZEL-DATETIME-LOCAL:" + texts.local +
                                                 "\n#ZEL-DATETIME-UTC:" + texts.utc + "\n");
    // If a text could not be found, both sides of the comparison above would hold "{unset}" and
    // still match, so this is checked on its own.
    EXPECT_NE(texts.executable, "{unset}");
    EXPECT_NE(texts.utc, "{unset}");

    // Without a plug-in list the tags cannot be made. The call then fails before it writes
    // anything, so the file stays empty rather than holding some of the four lines.
    KelixDLL::SetPluginList(nullptr);
    ASSERT_EQ(handler.Open("file:///out/tags2.m3u8", true), 0);
    EXPECT_EQ(handler.WriteApplicationTags(), static_cast<std::int32_t>(0xB00E000Cu));
    EXPECT_EQ(File("file:///out/tags2.m3u8"), "");
}

TEST_F(SocketHandler, XmlSocketWritesThroughTheWrappedSocket) {
    KELIXSOCKET_XML xml;
    EXPECT_EQ(xml.Send("x", 1), -1);  // no socket yet
    ASSERT_EQ(xml.OpenSocket("file:///out/x.xml"), 0);
    xml.BeginStartTag("a");
    xml.WriteAttribute("v", "%d", 1);
    xml.EndStartTag(true);
    // The qualified name calls the base class's version directly, even if the XML class has its
    // own. It closes the wrapped socket, as the count of 1 shows.
    EXPECT_EQ(xml.KELIXSOCKET_SEND::CloseSocket(), 0);
    EXPECT_EQ(File("file:///out/x.xml"), "<a v=\"1\" />\n");
    EXPECT_EQ(State().files["file:///out/x.xml"].closes, 1);
}

TEST(QuotedAttribute, DropsQuotesCommasAndLineBreaks) {
    // The characters are removed, not escaped: of the seven in the input, "enxy" is left. A null
    // text gives an empty string.
    EXPECT_EQ(QuotedAttributeText("en\",x\r\ny"), "enxy");
    EXPECT_EQ(QuotedAttributeText(nullptr), "");
}

}  // namespace
