/*
 * Checks the XML parser, the decoders built on it and the handler that runs a whole transaction. A
 * document becomes a flat list of path and value entries, and with XMLDECODER a tree as well. Most
 * expected lists are written by hand, while others come from Python's ElementTree, and error lines
 * come from xmllint. A decoder is ready to parse as soon as it is made, but a bare XMLPARSER must
 * be opened first and closed before it can be opened again.
 */
#include "framework/core/xml_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/xml_transaction.h"
#include "testing/support/test_support.h"

namespace {

using Entry = std::pair<std::string, std::optional<std::string>>;
using Entries = std::vector<Entry>;

// A decoder that keeps its diagnostic texts.
class RecordingDecoder : public XMLDECODER {
public:
    // Formats at once, because the argument list is valid only during the call. Texts longer than
    // 1023 characters are cut.
    void Report(const char* format, va_list arguments) override {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, arguments);
        reports.emplace_back(text);
    }
    std::vector<std::string> reports;
};

// Copies the texts, so the result outlives the decoder. A null value becomes nullopt, which keeps
// "no value" apart from an empty value.
Entries EntriesOf(const XMLDECODER& decoder) {
    Entries entries;
    for (std::size_t i = 0; i < decoder.Count(); ++i) {
        const XMLPATHVALUE* entry = decoder.At(i);
        entries.emplace_back(entry->pathText, entry->valueText == nullptr
                                                  ? std::nullopt
                                                  : std::optional<std::string>(entry->valueText));
    }
    return entries;
}

struct Decoded {
    bool ok;
    Entries entries;
    std::vector<std::string> reports;
};

// Collects the entries even when parsing failed, so tests can check what was recorded before the
// error.
Decoded Decode(const std::string& text) {
    RecordingDecoder decoder;
    Decoded result;
    result.ok = decoder.parse(text.data(), text.size());
    result.entries = EntriesOf(decoder);
    result.reports = decoder.reports;
    return result;
}

// Turns pairs of hex digits into bytes, "4142" into "AB". An odd last digit is dropped, and
// std::stoi throws on a pair that does not start with a hex digit.
std::string Unhex(const std::string& hex) {
    std::string text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return text;
}

// What Python's ElementTree reads from the same file, under the same rules.
bool ReadWithElementTree(const std::string& file, Entries* entries) {
    int status = -1;
    const std::string script = std::string(KELIX_TEST_SOURCE_DIR) + "/xml_elementtree_paths.py";
    const std::string output = kelix_test::CommandOutput(
        "/usr/bin/python3 " + kelix_test::Quote(script) + " " + kelix_test::Quote(file), &status);
    if (status != 0) return false;
    std::size_t start = 0;
    // Each line holds the path in hex, a space, and the value in hex or "-" for none. Hex keeps
    // spaces and line feeds in the values from breaking this split. An empty value leaves nothing
    // after the space and becomes an empty string, not nullopt.
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        const std::string value = line.substr(space + 1);
        entries->emplace_back(
            Unhex(line.substr(0, space)),
            value == "-" ? std::nullopt : std::optional<std::string>(Unhex(value)));
    }
    return true;
}

// A document added here needs no expected entries, since ElementTree supplies them. It must be one
// that the decoder accepts, because the test requires parsing to succeed.
const char* const kComparedDocuments[] = {
    // A job-like document: attributes, nesting, entities, CDATA, comments,
    // mixed content, text over several lines, non-ASCII text.
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<job version=\"2\" name=\"Caf\xc3\xa9 &amp; more\">\n"
    "  <input type=\"mxf\">\n"
    "    <url>http://h/a?x=1&amp;y=2</url>\n"
    "    <title>AT&amp;T &lt;live&gt; &#x41;&#233;</title>\n"
    "    <note>first line\n      second   line</note>\n"
    "    <raw><![CDATA[a <b> & c]]> tail</raw>\n"
    "  </input>\n"
    "  <!-- a comment -->\n"
    "  <output id=\"1\">before <sub>in</sub> after<!-- c -->wards <e/> end</output>\n"
    "  <empty/>\n"
    "  <blank>   \n\t  </blank>\n"
    "</job>\n",
    // Variables defined by processing instructions, before and inside the root.
    "<?xml version=\"1.0\"?>\n"
    "<?define root = \"/media\"?>\n"
    "<?define name=\"clip\"?>\n"
    "<job dir=\"$(root)/in\">\n"
    "  <file>$(root)/$(name).mxf</file>\n"
    "  <?define name = \"other\" ?>\n"
    "  <file>$(root)/$(name).mxf</file>\n"
    "  <?define full = \"$(root)/$(name)\"?>\n"
    "  <out a=\"$(full)\">x$(full)y</out>\n"
    "</job>\n",
    // The plug-in folder description.
    "<plugins>\n  <plugin>\n    <file>a.so</file>\n  </plugin>\n"
    "  <plugin><file> b.so </file></plugin>\n</plugins>\n",
    // Only one empty element.
    "<r/>",
    // Windows line ends and a character reference for a line feed.
    "<r a=\"1\">\r\n <v>one&#10;two</v>\r\n <w>x &#9; y</w>\r\n</r>\r\n",
    // Deep nesting and many siblings (past the inline lists).
    "<a><b><c><d><e><f><g><h><i><j>deep</j></i></h></g></f></e></d></c></b></a>",
    "<l><i>0</i><i>1</i><i>2</i><i>3</i><i>4</i><i>5</i><i>6</i><i>7</i><i>8</i><i>9</i>"
    "<i>10</i></l>",
};

// Both readers get the same bytes, one from a file and one from memory, and must give equal
// entries in equal order.
TEST(XmlDecoder, AgreesWithElementTree) {
    kelix_test::TempFolder folder;
    int index = 0;
    for (const char* document : kComparedDocuments) {
        SCOPED_TRACE(document);
        const std::string file =
            folder.WriteFile("doc" + std::to_string(index++) + ".xml", document);
        Entries reference;
        ASSERT_TRUE(ReadWithElementTree(file, &reference));
        const Decoded decoded = Decode(document);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.entries, reference);
    }
}

// An entity can split the text into pieces, and "AT", "&" and "T" must come out as "AT&T". White
// space is trimmed at the ends of the whole text, not at each piece, so " a&lt;b &gt; c " keeps
// its inner spaces and becomes "a<b > c".
TEST(XmlDecoder, EntityPiecesJoinWithoutSeparator) {
    const Decoded decoded = Decode(
        "<job><company>AT&amp;T</company>"
        "<url>ftp://u:p@h/x?a=1&amp;b=2</url><t> a&lt;b &gt; c </t></job>");
    ASSERT_TRUE(decoded.ok);
    // The root is listed twice: once without a value when it starts and once with its text when it
    // ends. Other elements are listed at their end only, so children come before their parent.
    const Entries expected = {{"job", std::nullopt},
                              {"job/company", "AT&T"},
                              {"job/url", "ftp://u:p@h/x?a=1&b=2"},
                              {"job/t", "a<b > c"},
                              {"job", ""}};
    EXPECT_EQ(decoded.entries, expected);
}

// Covers the entry order, attributes, variables and processing instructions. An attribute is
// listed like a child, so k on r becomes "r/k", and names keep their namespace prefix as written.
TEST(XmlDecoder, PartEdgeCases) {
    struct Case {
        const char* text;
        bool ok;
        Entries entries;
    };
    // Without any definition a '$' is plain text, so "$(x)" passes unchanged. Once one variable is
    // defined, each '$' must start "$(name)" with a known name; "$x", "$(y)", "$(x" and "cost $"
    // then fail. Values are put in as the text is read, so a later definition changes only what
    // follows it: a gets 1 and b gets 3. Instructions other than a well-formed define fail, while
    // the XML declaration is accepted.
    const Case cases[] = {
        {"<r/>", true, {{"r", std::nullopt}, {"r", ""}}},
        {"<r k=\"v\"/>", true, {{"r", std::nullopt}, {"r/k", "v"}, {"r", ""}}},
        {"<r>\n  \n </r>", true, {{"r", std::nullopt}, {"r", ""}}},
        {"<r> a  b </r>", true, {{"r", std::nullopt}, {"r", "a  b"}}},
        {"<plugins><plugin><file>a.dll</file></plugin></plugins>",
         true,
         {{"plugins", std::nullopt},
          {"plugins/plugin/file", "a.dll"},
          {"plugins/plugin", ""},
          {"plugins", ""}}},
        {"<?define x=\"1\"?><r a=\"$(x)2\"/>",
         true,
         {{"r", std::nullopt}, {"r/a", "12"}, {"r", ""}}},
        {"<?define x=\"1\"?><r a=\"$x\"/>", false, {{"r", std::nullopt}}},
        {"<r a=\"$(x)\">$(y)</r>", true, {{"r", std::nullopt}, {"r/a", "$(x)"}, {"r", "$(y)"}}},
        {"<?define x=\"1\"?><?define x=\"2\"?><r>$(x)</r>",
         true,
         {{"r", std::nullopt}, {"r", "2"}}},
        {"<?define x=\"1\"?><r><a>$(x)</a><?define x=\"3\"?><b>$(x)</b></r>",
         true,
         {{"r", std::nullopt}, {"r/a", "1"}, {"r/b", "3"}, {"r", ""}}},
        {"<?define x=\"1\"?><r>$(y)</r>", false, {{"r", std::nullopt}}},
        {"<?define x=\"1\"?><r>$(x</r>", false, {{"r", std::nullopt}}},
        {"<?define x=\"1\"?><r>$(x-y)</r>", false, {{"r", std::nullopt}}},
        {"<?define x=\"1\"?><r>cost $</r>", false, {{"r", std::nullopt}}},
        {"<?xml-stylesheet href=\"a.xsl\"?><r/>", false, {}},
        {"<?define x=\"1\" junk?><r/>", false, {}},
        {"<?define x = 1?><r/>", false, {}},
        {"<?define 1a-b=\"1\"?><r/>", false, {}},
        {"<?xml version=\"1.0\"?><r/>", true, {{"r", std::nullopt}, {"r", ""}}},
        {"<ns:r xmlns:ns=\"urn:x\"><ns:a>1</ns:a></ns:r>",
         true,
         {{"ns:r", std::nullopt}, {"ns:r/xmlns:ns", "urn:x"}, {"ns:r/ns:a", "1"}, {"ns:r", ""}}},
        // A hook failure keeps what came before it.
        {"<r><a>1</a><?bad?><b>2</b></r>", false, {{"r", std::nullopt}, {"r/a", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Decoded decoded = Decode(c.text);
        EXPECT_EQ(decoded.ok, c.ok);
        // Compared for failing documents too. A bad attribute on the root still leaves the root's
        // first entry, while a bad instruction before the root leaves an empty list.
        EXPECT_EQ(decoded.entries, c.entries);
    }
}

// Attributes become child nodes ahead of the child elements, each group in document order. The
// root therefore has four children: k, m, b and a.
TEST(XmlDecoder, BuildsTheTree) {
    RecordingDecoder decoder;
    const std::string text = "<r k=\"v\" m=\"w\"><b>2</b><a x=\"1\">1</a></r>";
    ASSERT_TRUE(decoder.parse(text.data(), text.size()));
    const XMLELEMENT* root = decoder.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "r");
    ASSERT_EQ(root->ChildCount(), 4u);
    EXPECT_STREQ(root->ChildAt(0)->Name(), "k");
    EXPECT_STREQ(root->ChildAt(0)->Value(), "v");
    EXPECT_STREQ(root->ChildAt(0)->Path(), "r/k");
    EXPECT_STREQ(root->ChildAt(1)->Name(), "m");
    EXPECT_STREQ(root->ChildAt(2)->Name(), "b");
    EXPECT_STREQ(root->ChildAt(2)->Value(), "2");
    const XMLELEMENT* a = root->ChildAt(3);
    EXPECT_STREQ(a->Path(), "r/a");
    ASSERT_EQ(a->ChildCount(), 1u);
    EXPECT_STREQ(a->ChildAt(0)->Path(), "r/a/x");
    // Index 4 is one past the last child and gives null.
    EXPECT_EQ(root->ChildAt(4), nullptr);
}

// The base class keeps a root but hangs neither the attribute nor the child element under it, and
// the root's value is an empty string, not null.
TEST(XmlDecoder, BaseDecoderBuildsNoTree) {
    XMLDECODERBASE decoder;
    const std::string text = "<r k=\"v\"><a>1</a></r>";
    ASSERT_TRUE(decoder.parse(text.data(), text.size()));
    ASSERT_NE(decoder.Root(), nullptr);
    EXPECT_EQ(decoder.Root()->ChildCount(), 0u);
    EXPECT_STREQ(decoder.Root()->Value(), "");
}

// Names are case-sensitive, and an unknown name gives null.
TEST(XmlDecoder, FindVariableTakesTheLatestDefinition) {
    RecordingDecoder decoder;
    const std::string text = "<?define v=\"1\"?><?define w=\"a\"?><?define v=\"2\"?><r/>";
    ASSERT_TRUE(decoder.parse(text.data(), text.size()));
    EXPECT_STREQ(decoder.FindVariable("v"), "2");
    EXPECT_STREQ(decoder.FindVariable("w"), "a");
    EXPECT_EQ(decoder.FindVariable("V"), nullptr);
    EXPECT_EQ(decoder.FindVariable("x"), nullptr);
}

// The text is long enough to arrive in several pieces. A 'y' at every 97th place breaks the
// uniform run, so a lost or swapped piece is likely to show and not just a wrong length.
TEST(XmlDecoder, LongTextIsKeptWhole) {
    std::string longText(100000, 'x');
    for (std::size_t i = 0; i < longText.size(); i += 97) longText[i] = 'y';
    const Decoded decoded = Decode("<r><t>" + longText + "</t></r>");
    ASSERT_TRUE(decoded.ok);
    // The entries are the root's start, r/t and the root's end, which puts the long text at index
    // 1.
    ASSERT_EQ(decoded.entries.size(), 3u);
    EXPECT_EQ(decoded.entries[1].second, longText);
}

// xmllint writes "file:line: message" to standard error, hence the redirection. The number is read
// after the first colon, so the file's path must not contain one. Without a colon the result is
// -1, and atoi gives 0 where no number follows; the caller's check for a line above 0 catches
// both.
int XmllintErrorLine(const std::string& file) {
    const std::string output =
        kelix_test::CommandOutput("xmllint --noout " + kelix_test::Quote(file) + " 2>&1");
    const std::size_t colon = output.find(':');
    if (colon == std::string::npos) return -1;
    return std::atoi(output.c_str() + colon + 1);
}

TEST(XmlParser, BrokenDocumentReportsTheLineXmllintReports) {
    const char* const documents[] = {
        "<r>\n  <a>1</a>\n  <b>2</c>\n</r>\n",
        "<r>\n<a>\n<b x=1/>\n</a>\n</r>\n",
        "<r>\n\n\n  <a>&nosuch;</a>\n</r>\n",
        "<r>\n  <a>x</a>\n  <a y=\"1\" y=\"2\"/>\n</r>\n",
    };
    kelix_test::TempFolder folder;
    int index = 0;
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        const std::string file =
            folder.WriteFile("broken" + std::to_string(index++) + ".xml", document);
        const int line = XmllintErrorLine(file);
        ASSERT_GT(line, 0);
        const Decoded decoded = Decode(document);
        EXPECT_FALSE(decoded.ok);
        // One broken document must give exactly one report, with no further messages following
        // from the first error.
        ASSERT_EQ(decoded.reports.size(), 1u);
        const std::string prefix = "XMLPARSER::parse: error at line " + std::to_string(line) + ": ";
        EXPECT_EQ(decoded.reports[0].substr(0, prefix.size()), prefix) << decoded.reports[0];
        // The report must go on after the prefix, that is, name a reason and not just the line.
        EXPECT_GT(decoded.reports[0].size(), prefix.size());
    }
}

// Walks one parser through wrong calls, a parse stopped by a hook, closing and reuse. The hooks
// write down each name with its depth, where the root has depth 1.
TEST(XmlParser, OpenParseCloseProtocol) {
    class Counting : public XMLPARSER {
    public:
        void Report(const char* format, va_list arguments) override {
            char text[256];
            std::vsnprintf(text, sizeof text, format, arguments);
            reports.emplace_back(text);
        }
        bool OnStartElement(std::int32_t depth, const char* name, const char**) override {
            starts.push_back(std::string(name) + "@" + std::to_string(depth));
            // Returning false for "stop" ends the parse. The name is stored before the return, so
            // it appears in starts but never in ends.
            return std::strcmp(name, "stop") != 0;
        }
        bool OnEndElement(std::int32_t depth, const char* name) override {
            ends.push_back(std::string(name) + "@" + std::to_string(depth));
            return true;
        }
        std::vector<std::string> reports, starts, ends;
    };
    Counting parser;
    // Parsing before open fails with a report and does not open the parser, as the failing close
    // after it shows.
    EXPECT_FALSE(parser.parse("<r/>", 4));
    EXPECT_FALSE(parser.close());
    ASSERT_TRUE(parser.open());
    // The second open is refused but leaves the parser open, since the next parse runs its hooks.
    EXPECT_FALSE(parser.open());
    const std::string text = "<r><a/><stop/><b/></r>";
    EXPECT_FALSE(parser.parse(text.data(), text.size()));
    // The b element after "stop" never starts, and the open r gets no end call.
    EXPECT_EQ(parser.starts, (std::vector<std::string>{"r@1", "a@2", "stop@2"}));
    EXPECT_EQ(parser.ends, (std::vector<std::string>{"a@2"}));
    // The failure stays on the parser until close clears it and sets the depth back to 0.
    EXPECT_FALSE(parser.IsOk());
    EXPECT_TRUE(parser.close());
    EXPECT_TRUE(parser.IsOk());
    EXPECT_EQ(parser.Depth(), 0);
    // Only the three calls made in the wrong state are reported. A hook that returns false adds no
    // message of its own.
    EXPECT_EQ(parser.reports,
              (std::vector<std::string>{"XMLPARSER::parse: not open", "XMLPARSER::close: not open",
                                        "XMLPARSER::open: already open"}));
    // Opened again, it parses a new document.
    ASSERT_TRUE(parser.open());
    // The lists belong to the test class and are not emptied by open or close.
    parser.starts.clear();
    EXPECT_TRUE(parser.parse("<x/>", 4));
    EXPECT_EQ(parser.starts, (std::vector<std::string>{"x@1"}));
}

// White space alone holds no root element, so it is a parse error with a line number, not an empty
// success.
TEST(XmlParser, WhiteSpaceOnlyTextFails) {
    const Decoded decoded = Decode("\n  \n");
    EXPECT_FALSE(decoded.ok);
    EXPECT_TRUE(decoded.entries.empty());
    ASSERT_EQ(decoded.reports.size(), 1u);
    EXPECT_NE(decoded.reports[0].find("error at line"), std::string::npos);
}

// Nested(2, "x") gives "<e><e>x</e></e>", so levels is also the greatest depth reached.
std::string Nested(int levels, const std::string& inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<e>";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "</e>";
    return text;
}

// Nesting is bounded so that the paths each level keeps cannot grow memory
// with the square of the depth; the limit itself still reads.
TEST(XmlParser, NestingDeeperThanTheLimitIsRefused) {
    const Decoded deepest = Decode(Nested(XMLPARSER::kMaxDepth, "x"));
    EXPECT_TRUE(deepest.ok);
    EXPECT_TRUE(deepest.reports.empty());
    const Decoded beyond = Decode(Nested(XMLPARSER::kMaxDepth + 1, "x"));
    EXPECT_FALSE(beyond.ok);
    ASSERT_EQ(beyond.reports.size(), 1u);
    EXPECT_NE(beyond.reports[0].find("nested deeper than 256"), std::string::npos);
    // Far deeper: refused at the first level beyond, without reading on.
    const Decoded huge = Decode(Nested(16000, ""));
    // Despite 16000 levels there is one report, not one for each level past the limit.
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.reports.size(), 1u);
}

// Follows the depth failure up through XMLHANDLER, which turns it into a result code. The element
// callback must not run for a document that failed to parse, not even with the entries read before
// the error.
TEST(XmlTransaction, DeepDocumentGivesTheParseErrorCode) {
    class Handler : public XMLHANDLER {
    public:
        std::int32_t OnElements(const char*, XMLPATHVALUE* const*, std::size_t) override {
            ++calls;
            return 0;
        }
        // Passes the code through unchanged, so the value ParseString returns is the code it
        // reported.
        std::int32_t OnError(std::int32_t code) override { return code; }
        int calls = 0;
    };
    Handler handler;
    EXPECT_EQ(handler.ParseString(Nested(XMLPARSER::kMaxDepth + 1, "x").c_str()),
              XmlResult::kParseFailed);
    EXPECT_EQ(handler.calls, 0);
    EXPECT_EQ(handler.ParseString(Nested(3, "x").c_str()), 0);
    // One call for the whole document, although it has three nested elements.
    EXPECT_EQ(handler.calls, 1);
}

}  // namespace
