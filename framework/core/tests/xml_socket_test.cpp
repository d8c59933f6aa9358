/*
 * Tests the two layers that write to a socket: IOSOCKET, which passes bytes to and from one
 * attached socket, and XMLSOCKET, which writes indented, escaped XML. A socket that blocks inside
 * Recv lets the IOSOCKET tests hold a read open while they try to attach and detach. The XMLSOCKET
 * tests mostly write to memory and compare exact text; the last one writes a file and reads it
 * back through both xmllint and XMLDECODER. In each case a socket is attached before output is
 * expected and detached before it goes away.
 */
#include "framework/core/xml_socket.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/core/basesocket.h"
#include "framework/core/string_sockets.h"
#include "framework/core/xml_decoder.h"
#include "framework/core/xml_diagnostics.h"
#include "testing/support/test_support.h"

using QXLibrary::XSTRINGSOCKET_READ;
using QXLibrary::XSTRINGSOCKET_WRITE;

namespace {

// An XML writer whose output collects in memory.
class MemoryWriter {
public:
    MemoryWriter() {
        sink_.SetValid(true);
        EXPECT_TRUE(xml.AttachSocket(&sink_));
    }
    // Members are destroyed in reverse order, so `sink_` goes before `xml`. Detaching here keeps
    // the writer from holding a pointer to a dead socket.
    ~MemoryWriter() { xml.DetachSocket(&sink_); }
    std::string Text() {
        // Data() is replaced by "" when it is null, because a std::string must not be built from a
        // null pointer.
        return std::string(sink_.Text().Data() ? sink_.Text().Data() : "", sink_.Text().Count());
    }
    XMLSOCKET xml;

private:
    XSTRINGSOCKET_WRITE sink_;
};

// A socket whose Recv waits until the test lets it go.
class GatedSocket : public QXLibrary::BASESOCKET {
public:
    bool Open(const char*) override { return false; }
    std::int32_t Recv(void* buffer, std::uint64_t count) override {
        // The wait below gives up the mutex while it blocks; otherwise WaitUntilInside and Release
        // could never take it.
        std::unique_lock<std::mutex> hold(mutex_);
        inside_ = true;
        changed_.notify_all();
        // The flag is never set back, so once Release has run, later calls pass straight through,
        // and a Release that comes before the read is not lost.
        changed_.wait(hold, [&] { return released_; });
        inside_ = false;
        if (count > 0) static_cast<char*>(buffer)[0] = 'x';
        return count > 0 ? 1 : 0;
    }
    std::int32_t Send(const void*, std::uint64_t count) override {
        return static_cast<std::int32_t>(count);
    }
    // Answers false on purpose, so a test can tell whether CloseSocket passes this result on.
    bool Close() override {
        ++closes;
        return false;
    }
    // Returns only when the reader is blocked in Recv. Tests call it before they check claims, so
    // the outcome does not depend on thread timing.
    void WaitUntilInside() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return inside_; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int closes = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
};

TEST(IoSocket, AttachAndDetachWaitForClaims) {
    IOSOCKET io;
    GatedSocket gated;
    GatedSocket other;
    ASSERT_TRUE(io.Attach(&gated));
    EXPECT_FALSE(io.Attach(&other));  // one socket at a time
    std::thread reader([&] {
        char byte = 0;
        EXPECT_EQ(io.Read(&byte, 1), 1);
    });
    gated.WaitUntilInside();
    // The blocked read holds one claim, and while it does Detach answers false at once instead of
    // waiting.
    EXPECT_EQ(io.ClaimCount(), 1);
    EXPECT_FALSE(io.Detach(&gated));
    gated.Release();
    // The claim is given up as Read returns, so the count is sure to be 0 only after the join.
    reader.join();
    EXPECT_EQ(io.ClaimCount(), 0);
    EXPECT_FALSE(io.Detach(&other));  // not the attached one
    EXPECT_TRUE(io.Detach(&gated));
    EXPECT_TRUE(io.Attach(&other));
    EXPECT_EQ(io.AttachedSocket(), &other);
}

TEST(IoSocket, AttachIsRefusedWhileAReadIsInProgress) {
    IOSOCKET io;
    GatedSocket gated;
    XSTRINGSOCKET_WRITE next;
    ASSERT_TRUE(io.Attach(&gated));
    // GetChar must hold the attached socket just as Read does.
    std::thread reader([&] { io.GetChar(); });
    gated.WaitUntilInside();
    // A detach of the gated socket is refused, so nothing can take its place.
    EXPECT_FALSE(io.Detach(&gated));
    EXPECT_FALSE(io.Attach(&next));
    gated.Release();
    reader.join();
    EXPECT_TRUE(io.Detach(&gated));
    EXPECT_TRUE(io.Attach(&next));
}

TEST(IoSocket, CloseSocketKeepsTheSocketAttached) {
    IOSOCKET io;
    // With nothing attached there is nothing to close, and the answer is false.
    EXPECT_FALSE(io.CloseSocket());
    GatedSocket gated;
    ASSERT_TRUE(io.Attach(&gated));
    EXPECT_TRUE(io.CloseSocket());  // whatever Close answered
    EXPECT_EQ(gated.closes, 1);
    EXPECT_EQ(io.AttachedSocket(), &gated);
}

TEST(IoSocket, NoSocketAttached) {
    IOSOCKET io;
    char buffer[4];
    // Without a socket the calls that return a count give 0, while the single-character calls give
    // -1, which cannot be mistaken for a byte.
    EXPECT_EQ(io.Read(buffer, 4), 0);
    EXPECT_EQ(io.Write("abc", 3), 0);
    EXPECT_EQ(io.GetChar(), -1);
    EXPECT_EQ(io.PutChar('a'), -1);
    EXPECT_EQ(io.PutString("abc"), 0);
    EXPECT_EQ(io.Printf("%d", 5), 0);
    EXPECT_FALSE(io.GetLine(buffer, 4));
}

// The size includes the terminator: with size 5, "abcd" just fits and "abcde" fails. A carriage
// return before the line feed is removed, an empty line succeeds, and text at the end of the
// stream without a line feed, such as "last", answers false.
TEST(IoSocket, GetLine) {
    struct Case {
        std::string stream;
        std::size_t size;
        std::vector<std::optional<std::string>> lines;  // nullopt: false
    };
    const Case cases[] = {
        {"abcd\n", 5, {"abcd", std::nullopt}},
        {"abcde\n", 5, {std::nullopt}},
        {"ab\r\ncd\r\n\r\nlast", 5, {"ab", "cd", "", std::nullopt}},
        {"", 5, {std::nullopt}},
        {"\n", 1, {"", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        XSTRINGSOCKET_READ source;
        source.Assign(c.stream.data(), c.stream.size());
        IOSOCKET io;
        ASSERT_TRUE(io.Attach(&source));
        for (const auto& expected : c.lines) {
            char buffer[16];
            // The filler makes a missing terminator visible, since the comparison would then run
            // on into the Z bytes.
            std::memset(buffer, 'Z', sizeof buffer);
            // Passes the case's own size, not the 16 bytes of the buffer, so the limit under test
            // is the smaller one.
            const bool ok = io.GetLine(buffer, c.size);
            EXPECT_EQ(ok, expected.has_value());
            if (ok && expected) {
                EXPECT_STREQ(buffer, expected->c_str());
            }
        }
    }
}

TEST(IoSocket, ByteAndFormattedOutput) {
    XSTRINGSOCKET_WRITE sink;
    sink.SetValid(true);
    IOSOCKET io;
    ASSERT_TRUE(io.Attach(&sink));
    // PutChar returns the character, the other two the bytes written: "42-x" is 4, and 5,000
    // letters with two brackets are 5,002.
    EXPECT_EQ(io.PutChar('<'), '<');
    EXPECT_EQ(io.PutString("ab"), 2);
    EXPECT_EQ(io.Printf("%d-%s", 42, "x"), 4);
    // A formatted text far beyond a line buffer is written whole.
    const std::string longText(5000, 'q');
    EXPECT_EQ(io.Printf("[%s]", longText.c_str()), 5002);
    EXPECT_EQ(std::string(sink.Text().Data(), sink.Text().Count()), "<ab42-x[" + longText + "]");
}

TEST(XmlSocket, EscapeTable) {
    // Pairs of input and expected output. The invalid cases cover a cut sequence, a lone
    // continuation byte, an overlong form (c0 80), a surrogate (ed a0 80) and a value above
    // U+10FFFF (f4 90 80 80). These give one replacement per byte, whereas U+FFFE and U+FFFF,
    // being complete sequences, give one for three bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"<a> \"b\" 'c' & d", "&lt;a&gt; &quot;b&quot; &apos;c&apos; &amp; d"},
        {"tab\there", "tab&#x09;here"},
        {"line\nfeed\r", "line&#x0a;feed&#x0d;"},
        {"\x7f", "&#x7f;"},
        // Valid UTF-8 stays as it is.
        {"Caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         "Caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},
        // Each byte that does not start valid UTF-8 becomes U+FFFD.
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xc3", "\xef\xbf\xbd"},
        {"\xc3(", "\xef\xbf\xbd("},
        {"\x80x", "\xef\xbf\xbdx"},
        {"\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
        // The non-characters U+FFFE and U+FFFF are not XML characters either.
        {"\xef\xbf\xbe\xef\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"", ""},
    };
    XMLSOCKET xml;
    for (const auto& [text, escaped] : cases) EXPECT_EQ(xml.Escape(text.c_str()), escaped) << text;
    // Replaced bytes do not count as omitted; only control characters that are left out do.
    EXPECT_EQ(xml.OmittedTexts(), 0u);
}

namespace {
// The sink is a plain function with no state of its own, so the messages collect in a global that
// a test must clear first.
std::vector<std::string> g_diagnostics;
void CollectDiagnostic(const char* message) {
    g_diagnostics.emplace_back(message);
}
}  // namespace

// Control bytes other than tab, line feed and carriage return cannot appear in
// XML 1.0 even as references: they are left out, and each writer says so once.
TEST(XmlSocket, ControlBytesAreLeftOutAndReportedOnce) {
    g_diagnostics.clear();
    SetXmlDiagnosticSink(&CollectDiagnostic);
    XMLSOCKET xml;
    // The literal is split because a hex escape takes in every hex digit after it: "\x01b" would
    // be the single byte 1b.
    EXPECT_STREQ(xml.Escape("a\x01"
                            "b\x1f"
                            "c\x08"),
                 "abc");
    EXPECT_STREQ(xml.Escape("\x02\tx"), "&#x09;x");
    // Counts texts, not bytes: the first lost three bytes and the second one, which makes 2.
    EXPECT_EQ(xml.OmittedTexts(), 2u);
    XMLSOCKET other;
    EXPECT_STREQ(other.Escape("\x1b[0m"), "[0m");
    // Reset before the ASSERT below, which leaves the test on failure and would otherwise keep the
    // sink installed for later tests.
    SetXmlDiagnosticSink(nullptr);
    // Three texts lost bytes but two writers handled them, so there are two messages.
    ASSERT_EQ(g_diagnostics.size(), 2u);
    EXPECT_NE(g_diagnostics[0].find("control characters"), std::string::npos);
}

// Whatever bytes a text holds, what the writer makes of it is a document that
// expat reads, and it reads back as valid UTF-8.
TEST(XmlSocket, EveryByteGivesWellFormedXml) {
    // The text below holds control bytes, so the writer reports; this sink discards the message.
    SetXmlDiagnosticSink([](const char*) {});
    std::string all;
    // Starts at 1 because a zero byte would end the C string handed to WriteElement.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    MemoryWriter w;
    w.xml.WriteElement("v", "%s", all.c_str());
    SetXmlDiagnosticSink(nullptr);
    const std::string text = w.Text();
    XMLDECODER decoder;
    ASSERT_TRUE(decoder.parse(text.data(), text.size())) << text;
    // The decoder gives two nodes for this document; the one at index 1 holds the element's text.
    ASSERT_EQ(decoder.Count(), 2u);
    const std::string value = decoder.At(1)->valueText;
    EXPECT_EQ(value.find('\x01'), std::string::npos);
    EXPECT_EQ(value.rfind("!\"#$", 0), 0u);  // tab, line feed, return and blank trimmed
    EXPECT_NE(text.find("&#x09;&#x0a;&#x0d;"), std::string::npos);
    // 7f goes out as a reference and comes back as the byte itself, while 80, the next one, cannot
    // start a UTF-8 sequence and becomes U+FFFD.
    EXPECT_NE(value.find("~\x7f\xef\xbf\xbd"), std::string::npos);
}

TEST(XmlSocket, ElementLines) {
    MemoryWriter w;
    w.xml.BeginStartTag("attribute");
    w.xml.WriteAttribute("name", "%s", "WIDTH");
    w.xml.WriteAttribute("value", "%d", 1920);
    w.xml.EndStartTag(true);
    // EndStartTag(true) ends the tag with " />" and takes back the level that BeginStartTag added.
    EXPECT_EQ(w.xml.Depth(), 0);
    // From here each open level indents by one blank, so the expected text below also checks the
    // depth at every call.
    w.xml.OpenElementWithTypeAndId("track", "vi<deo", 3);
    w.xml.OpenElementWithCode("error", 0xB0010001u);
    w.xml.WriteElement("text", "%s", "<a>\"b\"'c'&");
    w.xml.CloseElement("error");
    w.xml.OpenElementWithId("n", -7);
    w.xml.OpenElementWithName("p", "x&y");
    w.xml.BeginStartTag("t");
    // Writes the text on a line of its own, one level deeper than the tag, and closes the element
    // too, so no CloseElement("t") follows.
    w.xml.EndStartTagWithText("t", "%s %d", "inner", 5);
    w.xml.CloseElement("p");
    w.xml.CloseElement("n");
    w.xml.WriteEmptyElement("e");
    w.xml.WriteComment("note %d <", 1);
    // An open comment counts as a level: `c` inside it is indented one blank more than the comment
    // mark.
    w.xml.OpenComment();
    w.xml.OpenElementWithType("c", "k");
    w.xml.CloseElement("c");
    w.xml.CloseComment();
    // Times are written in UTC: 1741165623 is 20,152 whole days and 32,823 seconds, which is
    // 09:07:03. The short form leaves out the number in brackets.
    w.xml.WriteDateElement("date", 1741165623);
    w.xml.WriteDateElementShort("short", 951782400);
    w.xml.CloseElement("track");
    EXPECT_EQ(w.xml.Depth(), 0);
    EXPECT_EQ(w.Text(),
              "<attribute name=\"WIDTH\" value=\"1920\" />\n"
              "<track type=\"vi&lt;deo\" id=\"3\">\n"
              " <error code=\"0xb0010001\">\n"
              "  <text>&lt;a&gt;&quot;b&quot;&apos;c&apos;&amp;</text>\n"
              " </error>\n"
              " <n id=\"-7\">\n"
              "  <p name=\"x&amp;y\">\n"
              "   <t>\n"
              "    inner 5\n"
              "   </t>\n"
              "  </p>\n"
              " </n>\n"
              " <e />\n"
              " <!-- note 1 &lt; -->\n"
              " <!--\n"
              "  <c type=\"k\">\n"
              "  </c>\n"
              " -->\n"
              " <date>05-Mar-2025@09:07:03 (1741165623)</date>\n"
              " <short>29-Feb-2000@00:00:00</short>\n"
              "</track>\n");
}

TEST(XmlSocket, ResultIsTheLastWrite) {
    MemoryWriter w;
    EXPECT_EQ(w.xml.OpenElement("ab"), 5);
    // "<x>12</x>" and its line feed are 10 bytes; the one blank of indent goes out in an earlier
    // write and is not counted. The same count gives 5 for "<ab>" and 6 for "</ab>".
    EXPECT_EQ(w.xml.WriteElement("x", "%d", 12), 10);  // after the indent
    EXPECT_EQ(w.xml.CloseElement("ab"), 6);
    // A time of -1 is answered with -1 instead of a byte count.
    EXPECT_EQ(w.xml.WriteDateElement("d", -1), -1);
}

TEST(XmlSocket, WithoutSocketWritesNothingButCountsDepth) {
    XMLSOCKET xml;
    EXPECT_EQ(xml.OpenElement("a"), 0);
    EXPECT_EQ(xml.BeginStartTag("b"), 0);
    EXPECT_EQ(xml.Depth(), 2);
    EXPECT_EQ(xml.EndStartTag(true), 0);
    EXPECT_EQ(xml.OpenComment(), 0);
    // Still 2: ending the empty tag `b` took the depth to 1 and the open comment raised it again.
    // Depth follows the calls even when nothing can be written, so they must stay paired.
    EXPECT_EQ(xml.Depth(), 2);
    EXPECT_EQ(xml.CloseComment(), 0);
    EXPECT_EQ(xml.WriteElement("c", "%s", "v"), 0);
    EXPECT_EQ(xml.CloseElement("a"), 0);
    EXPECT_EQ(xml.Depth(), 0);
}

TEST(XmlSocket, AttachAndDetachResetTheDepth) {
    XMLSOCKET xml;
    XSTRINGSOCKET_WRITE sink;
    sink.SetValid(true);
    // Raises the depth to 1 with no socket attached, so the 0 after the attach shows a real reset.
    xml.OpenElement("a");
    ASSERT_TRUE(xml.AttachSocket(&sink));
    EXPECT_EQ(xml.Depth(), 0);
    xml.OpenElement("b");
    XSTRINGSOCKET_WRITE other;
    EXPECT_FALSE(xml.AttachSocket(&other));
    // A refused attach must leave the depth alone, or the document in progress would lose its
    // indent.
    EXPECT_EQ(xml.Depth(), 1);
    // Element `b` is still open here; detaching drops its level without writing an end tag.
    ASSERT_TRUE(xml.DetachSocket(&sink));
    EXPECT_EQ(xml.Depth(), 0);
}

TEST(XmlSocket, LongTextIsWrittenWhole) {
    MemoryWriter w;
    std::string text;
    // Each item has a character to escape and a two-byte character, at offsets that shift as the
    // numbers grow, so a cut at any fixed buffer size is likely to show.
    for (int i = 0; text.size() < 30000; ++i) text += "item " + std::to_string(i) + " & \xc3\xa9; ";
    w.xml.WriteElement("long", "%s", text.c_str());
    // Called without BeginStartTag, it simply writes a blank, the name and the quoted value, which
    // is why the expected text has it after the element's line.
    w.xml.WriteAttribute("a", "%s", text.c_str());
    std::string escaped;
    // Only `&` needs escaping in this text, so the expected form can be built without calling
    // Escape.
    for (char c : text) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
    EXPECT_EQ(w.Text(), "<long>" + escaped + "</long>\n a=\"" + escaped + "\"");
}

// A document with every element kind, written to a file through a file stream
// socket, must be well-formed to xmllint and read back unchanged.
TEST(XmlSocket, DocumentPassesXmllintAndReadsBack) {
    // The break before "e" keeps that letter out of the hex escape \x9f.
    const std::string nonAscii =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x8e\xac "
        "\xd0\x96\xd1\x83\xd0\xba";
    const std::string special = "a<b & c>\"d\" 'e'\tf";
    kelix_test::TempFolder folder;
    const std::string file = folder.Join("every.xml");
    std::FILE* stream = std::fopen(file.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    QXLibrary::FPSOCKET socket;
    socket.AttachWriter(stream);
    XMLSOCKET xml;
    ASSERT_TRUE(xml.AttachSocket(&socket));
    // PutString does not escape, so the declaration goes out as it stands.
    xml.PutString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    xml.OpenElementWithType("doc", nonAscii.c_str());
    xml.BeginStartTag("attribute");
    xml.WriteAttribute("name", "%s", "TITLE");
    xml.WriteAttribute("value", "%s", nonAscii.c_str());
    xml.EndStartTag(true);
    xml.BeginStartTag("tagged");
    xml.WriteAttribute("k", "%s", special.c_str());
    // With false the element stays open for children and needs the matching
    // CloseElement("tagged").
    xml.EndStartTag(false);
    xml.WriteElement("text", "%s", nonAscii.c_str());
    xml.CloseElement("tagged");
    xml.BeginStartTag("withtext");
    xml.EndStartTagWithText("withtext", "%s", special.c_str());
    xml.OpenElement("plain");
    xml.OpenElementWithId("id", 12);
    xml.OpenElementWithName("named", nonAscii.c_str());
    xml.OpenElementWithCode("coded", 0xB0100003u);
    xml.OpenElementWithTypeAndId("both", "t", 1);
    xml.WriteEmptyElement("empty");
    xml.CloseElement("both");
    xml.CloseElement("coded");
    xml.CloseElement("named");
    xml.CloseElement("id");
    xml.CloseElement("plain");
    xml.WriteComment("a comment with %s", nonAscii.c_str());
    xml.OpenComment();
    xml.WriteElement("commented", "out");
    xml.CloseComment();
    xml.WriteDateElement("date", 1741165623);
    xml.WriteDateElementShort("dateshort", 0);
    xml.CloseElement("doc");
    ASSERT_TRUE(xml.DetachSocket(&socket));
    // The test opened the stream and closes it, after the detach. The close also flushes it, which
    // must happen before xmllint, a separate process, reads the file.
    std::fclose(stream);

    int status = -1;
    const std::string lint =
        kelix_test::CommandOutput("xmllint --noout " + kelix_test::Quote(file) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << lint << kelix_test::ReadFile(file);
    // xmllint's own serialisation keeps the non-ASCII text as it is.
    std::string canonical = kelix_test::CommandOutput(
        "xmllint --xpath 'string(/doc/tagged/text)' " + kelix_test::Quote(file));
    // Drops the line end that xmllint may print after the value.
    if (!canonical.empty() && canonical.back() == '\n') canonical.pop_back();
    EXPECT_EQ(canonical, nonAscii);

    const std::string document = kelix_test::ReadFile(file);
    XMLDECODER decoder;
    ASSERT_TRUE(decoder.parse(document.data(), document.size()));
    // Returns the value of the first node with this path; attributes are found like child
    // elements, as in "doc/type". A path that is absent or has no value gives "<missing>", which
    // matches none of the expected texts and so shows up in the failure.
    auto valueOf = [&](const char* path) -> std::string {
        for (std::size_t i = 0; i < decoder.Count(); ++i) {
            if (std::strcmp(decoder.At(i)->pathText, path) == 0 && decoder.At(i)->valueText)
                return decoder.At(i)->valueText;
        }
        return "<missing>";
    };
    EXPECT_EQ(valueOf("doc/type"), nonAscii);
    EXPECT_EQ(valueOf("doc/attribute/value"), nonAscii);
    // The tab went out as a character reference, which attribute normalisation keeps.
    EXPECT_EQ(valueOf("doc/tagged/k"), special);
    EXPECT_EQ(valueOf("doc/tagged/text"), nonAscii);
    // The writer put this text on an indented line of its own; the decoder trims the blanks and
    // line feeds around it but keeps the tab inside.
    EXPECT_EQ(valueOf("doc/withtext"), special);
    EXPECT_EQ(valueOf("doc/plain/id/named/name"), nonAscii);
    // The path passes through all the elements that were open at that point, so it also checks the
    // nesting.
    EXPECT_EQ(valueOf("doc/plain/id/named/coded/code"), "0xb0100003");
    EXPECT_EQ(valueOf("doc/date"), "05-Mar-2025@09:07:03 (1741165623)");
    // Time 0 is a valid date, the start of the epoch, and not treated as unset.
    EXPECT_EQ(valueOf("doc/dateshort"), "01-Jan-1970@00:00:00");
}

}  // namespace
