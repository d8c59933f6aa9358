/*
 * Checks the XML transaction handler, the path helpers and the element list against sockets held
 * in memory. The reading tests give text to the handler directly or through an XSTRINGSOCKET_READ,
 * and RecordingHandler keeps the root, entries and error codes for comparison. CountingHandler
 * also keeps the texts passed to ParseString, which shows how a stream was cut into documents. The
 * writing tests attach an XSTRINGSOCKET_WRITE, set it valid so that it takes output, and compare
 * its whole text.
 */
#include "framework/core/xml_transaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/string_sockets.h"
#include "framework/core/xml_decoder.h"
#include "framework/core/xml_element_list.h"
#include "framework/core/xml_paths.h"

using QXLibrary::XSTRINGSOCKET_READ;
using QXLibrary::XSTRINGSOCKET_WRITE;

namespace {

using Entry = std::pair<std::string, std::optional<std::string>>;

// A handler that records what it is given and answers as told.
class RecordingHandler : public XMLHANDLER {
public:
    // Copies the paths and values into strings of its own, so a test can compare them after the
    // parse has returned.
    std::int32_t OnElements(const char* rootPath, XMLPATHVALUE* const* entries,
                            std::size_t count) override {
        ++calls;
        root = rootPath;
        // Only the last parse is kept here, while calls and errors add up over the handler's life.
        seen.clear();
        // A null value is stored as nullopt, which keeps it apart from an empty one when entries
        // are compared.
        for (std::size_t i = 0; i < count; ++i)
            seen.emplace_back(entries[i]->pathText,
                              entries[i]->valueText
                                  ? std::optional<std::string>(entries[i]->valueText)
                                  : std::nullopt);
        return elementsResult;
    }
    std::int32_t OnError(std::int32_t code) override {
        errors.push_back(code);
        return errorResult;
    }
    int calls = 0;
    std::string root;
    std::vector<Entry> seen;
    std::vector<std::int32_t> errors;
    std::int32_t elementsResult = 0;
    std::int32_t errorResult = 0;
};

// Counts the texts handed to ParseString.
class CountingHandler : public RecordingHandler {
public:
    // Records the text before the base class parses it, so a text that fails to parse is counted
    // too.
    std::int32_t ParseString(const char* text) override {
        texts.emplace_back(text);
        return RecordingHandler::ParseString(text);
    }
    std::vector<std::string> texts;
};

TEST(XmlTransaction, ParseStringHandsTheEntriesAfterTheRoot) {
    RecordingHandler handler;
    EXPECT_EQ(handler.ParseString("<job><input><url>a&amp;b</url></input></job>"), 0);
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(handler.root, "job");
    // An element comes after what it contains, so the root is last. Elements that hold only other
    // elements have an empty value, not a null one, and a&amp;b arrives decoded.
    const std::vector<Entry> expected = {{"job/input/url", "a&b"}, {"job/input", ""}, {"job", ""}};
    EXPECT_EQ(handler.seen, expected);
    EXPECT_TRUE(handler.errors.empty());
    // Each parse is self-contained.
    EXPECT_EQ(handler.ParseString("<r a=\"1\"/>"), 0);
    EXPECT_EQ(handler.root, "r");
    EXPECT_EQ(handler.seen, (std::vector<Entry>{{"r/a", "1"}, {"r", ""}}));
}

TEST(XmlTransaction, ParseStringFailures) {
    struct Case {
        const char* text;
        std::int32_t elementsResult;
        std::int32_t errorResult;
        std::int32_t expected;
        std::vector<std::int32_t> errors;
    };
    // An empty text is no error and reaches neither result, but blanks alone fail to parse. A
    // negative result, from the parse or from OnElements, goes to OnError once. A negative answer
    // from OnError then replaces it: -5 answered with -6 gives -6. An answer of 0 or 4 leaves the
    // first code standing. The result 7 is not negative, so it is returned without calling
    // OnError.
    const Case cases[] = {
        {"", 0, 0, 0, {}},
        {" \n \n", 0, 0, XmlResult::kParseFailed, {XmlResult::kParseFailed}},
        {"<r>", 0, 0, XmlResult::kParseFailed, {XmlResult::kParseFailed}},
        {"<r><a></r>", 0, -9, -9, {XmlResult::kParseFailed}},
        {"<r>", 0, 4, XmlResult::kParseFailed, {XmlResult::kParseFailed}},
        {"<r/>", -5, 0, -5, {-5}},
        {"<r/>", -5, -6, -6, {-5}},
        {"<r/>", 7, -6, 7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingHandler handler;
        handler.elementsResult = c.elementsResult;
        handler.errorResult = c.errorResult;
        EXPECT_EQ(handler.ParseString(c.text), c.expected);
        EXPECT_EQ(handler.errors, c.errors);
    }
}

TEST(XmlTransaction, ReadAndParse) {
    struct Case {
        std::string stream;
        std::vector<std::int32_t> results;
        int parses;
    };
    // An empty stream reports its end without a parse. Blank lines are still handed to ParseString
    // and fail there, which is why they count as one parse. After a good document the next call
    // finds the end of the stream and parses nothing more.
    const Case cases[] = {
        {"", {XmlResult::kEndOfFile}, 0},
        {"<r><a>1</a></r>\n", {0, XmlResult::kEndOfFile}, 1},
        {"  \n\n ", {XmlResult::kParseFailed}, 1},
        {"<r>", {XmlResult::kParseFailed}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        // Declared before the handler, so it outlives the handler it is attached to.
        XSTRINGSOCKET_READ source;
        source.Assign(c.stream.data(), c.stream.size());
        CountingHandler handler;
        ASSERT_TRUE(handler.AttachSocket(&source));
        for (std::int32_t expected : c.results) EXPECT_EQ(handler.ReadAndParse(), expected);
        EXPECT_EQ(static_cast<int>(handler.texts.size()), c.parses);
        EXPECT_TRUE(handler.DetachSocket(&source));
    }
}

TEST(XmlTransaction, WindowsLineEndsDecodeLikeLineFeeds) {
    const std::string unix = "<r>\n <a>one\n two</a>\n <b k=\"v\"/>\n</r>\n";
    std::string windows;
    // Each line feed gains a carriage return; the other characters are copied unchanged.
    for (char c : unix) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::vector<Entry> results[2];
    int index = 0;
    for (const std::string& stream : {unix, windows}) {
        XSTRINGSOCKET_READ source;
        source.Assign(stream.data(), stream.size());
        CountingHandler handler;
        ASSERT_TRUE(handler.AttachSocket(&source));
        EXPECT_EQ(handler.ReadAndParse(), 0);
        // The carriage returns must be gone before ParseString sees the text, not merely dropped
        // from the decoded values.
        EXPECT_EQ(handler.texts.at(0).find('\r'), std::string::npos);
        results[index++] = handler.seen;
    }
    EXPECT_EQ(results[0], results[1]);
    // The line break inside the value survives as a single line feed, with the blank after it.
    EXPECT_EQ(results[0].front(), Entry("r/a", "one\n two"));
}

TEST(XmlTransaction, ReadMessage) {
    XSTRINGSOCKET_READ source;
    // An empty line ends a message, whether its line ends are CR LF or LF. The text handed on
    // keeps the line feed of its last line but not the empty line.
    const std::string stream = "<a>1</a>\r\n\r\n<b>2</b>\n\n<c>3</c>\n";
    source.Assign(stream.data(), stream.size());
    CountingHandler handler;
    ASSERT_TRUE(handler.AttachSocket(&source));
    EXPECT_EQ(handler.ReadMessage(), 0);
    EXPECT_EQ(handler.texts.back(), "<a>1</a>\n");
    EXPECT_EQ(handler.root, "a");
    EXPECT_EQ(handler.ReadMessage(), 0);
    EXPECT_EQ(handler.texts.back(), "<b>2</b>\n");
    // The last message ends with the stream, after a line feed.
    EXPECT_EQ(handler.ReadMessage(), 0);
    EXPECT_EQ(handler.texts.back(), "<c>3</c>\n");
    EXPECT_EQ(handler.ReadMessage(), XmlResult::kEndOfFile);
    // The call that met the end of the stream handed over no text.
    EXPECT_EQ(handler.texts.size(), 3u);

    // This stream stops in the middle of a line. The read fails as a whole, so even the complete
    // first line is not parsed.
    XSTRINGSOCKET_READ cut;
    const std::string cutStream = "<a>1</a>\n<b>";
    cut.Assign(cutStream.data(), cutStream.size());
    CountingHandler other;
    ASSERT_TRUE(other.AttachSocket(&cut));
    EXPECT_EQ(other.ReadMessage(), XmlResult::kRecvFailed);
    EXPECT_TRUE(other.texts.empty());
}

TEST(XmlTransaction, WritingHelpers) {
    XSTRINGSOCKET_WRITE sink;
    sink.SetValid(true);
    RecordingHandler handler;
    ASSERT_TRUE(handler.AttachSocket(&sink));
    handler.OpenElement("m");
    EXPECT_TRUE(handler.WriteInt("n", -3));
    EXPECT_TRUE(handler.WriteText("t", "a<b"));
    // A null name or a null value is refused, and the expected text below shows that neither call
    // leaves anything in the output.
    EXPECT_FALSE(handler.WriteInt(nullptr, 1));
    EXPECT_FALSE(handler.WriteText("t", nullptr));
    handler.CloseElement("m");
    // Adds the empty line that ReadMessage takes as the end of a message, hence the two line feeds
    // closing the expected text.
    EXPECT_EQ(handler.WriteEndOfMessage(), 0);
    EXPECT_EQ(std::string(sink.Text().Data(), sink.Text().Count()),
              "<m>\n <n>-3</n>\n <t>a&lt;b</t>\n</m>\n\n");
    // A socket that takes nothing makes the end of message fail.
    sink.SetValid(false);
    EXPECT_EQ(handler.WriteEndOfMessage(), XmlResult::kSendFailed);
    ASSERT_TRUE(handler.DetachSocket(&sink));
    // Having no socket at all gives the same code as a socket that refuses the write.
    EXPECT_EQ(handler.WriteEndOfMessage(), XmlResult::kSendFailed);
}

// Entries for the path helpers.
XMLPATHVALUE* MakeEntry(std::vector<std::unique_ptr<XMLPATHVALUE>>& owner, const char* path,
                        const char* value) {
    // The entry lives on the heap, so the returned pointer stays good when the vector grows. It is
    // valid for as long as owner is.
    owner.push_back(std::make_unique<XMLPATHVALUE>());
    // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and so needs a
    // void function.
    EXPECT_TRUE(owner.back()->Set(path, value));
    return owner.back().get();
}

TEST(XmlPaths, MatchingAndConversion) {
    std::vector<std::unique_ptr<XMLPATHVALUE>> owner;
    // The paths are chosen so that "a" is the parent of "a/b" but only a textual prefix of "ab/c".
    // A plain prefix comparison would confuse the two.
    XMLPATHVALUE* ab = MakeEntry(owner, "a/b", "0x10");
    XMLPATHVALUE* abc = MakeEntry(owner, "ab/c", "010");
    XMLPATHVALUE* a = MakeEntry(owner, "a", nullptr);
    XMLPATHVALUE* empty = MakeEntry(owner, "a/e", "");

    EXPECT_TRUE(XmlIsUnder("a", ab));
    EXPECT_FALSE(XmlIsUnder("a", abc));
    // An entry is not under its own path.
    EXPECT_FALSE(XmlIsUnder("a", a));
    EXPECT_TRUE(XmlIsPath("a/b", ab));
    EXPECT_FALSE(XmlIsPath("a/b", abc));
    EXPECT_FALSE(XmlIsPath("a", ab));
    EXPECT_FALSE(XmlIsPath("", ab));
    // With two parts, the entry's path must equal both joined by a slash.
    EXPECT_TRUE(XmlIsPath("a", "b", ab));
    char follower = 'x';
    // This helper accepts a plain prefix and leaves the judgement to the caller through the next
    // character: '/' means below the path, 0 means the path itself, and 'b' means a longer name,
    // as in "ab/c".
    EXPECT_TRUE(XmlPathFollower("a", ab, &follower));
    EXPECT_EQ(follower, '/');
    EXPECT_TRUE(XmlPathFollower("a", a, &follower));
    EXPECT_EQ(follower, 0);
    EXPECT_TRUE(XmlPathFollower("a", abc, &follower));
    EXPECT_EQ(follower, 'b');
    EXPECT_FALSE(XmlPathFollower("b", ab, &follower));

    XMLPATHVALUE* list[] = {a, ab, abc, empty};
    EXPECT_EQ(XmlFindEntry("ab/c", list, 4), abc);
    // "ab" is a prefix of an entry but the path of none, so nothing is found.
    EXPECT_EQ(XmlFindEntry("ab", list, 4), nullptr);
    EXPECT_TRUE(XmlIsEmptyValue(empty));
    // A null value does not count as empty; XmlGetString below refuses it as well.
    EXPECT_FALSE(XmlIsEmptyValue(a));
    EXPECT_FALSE(XmlIsEmptyValue(ab));

    STRINGBUFFER text;
    EXPECT_TRUE(XmlGetString(ab, text));
    EXPECT_STREQ(text.CStr(), "0x10");
    EXPECT_FALSE(XmlGetString(a, text));

    // The same buffer is used three times, which shows that each call replaces the old content. A
    // null part is left out together with the slash.
    STRINGBUFFER path;
    EXPECT_TRUE(XmlMakePath(path, "p", "n"));
    EXPECT_STREQ(path.CStr(), "p/n");
    EXPECT_TRUE(XmlMakePath(path, nullptr, "n"));
    EXPECT_STREQ(path.CStr(), "n");
    EXPECT_TRUE(XmlMakePath(path, "p", nullptr));
    EXPECT_STREQ(path.CStr(), "p");
}

TEST(XmlPaths, GetUnsigned) {
    // The prefix picks the base: 0x10 is 16 and 010 is 8, so 09 fails because 9 is no octal digit.
    // Signs, leading blanks, trailing letters and a bare 0x are refused. 4294967295 is the largest
    // value accepted, and one more fails.
    const std::pair<const char*, std::optional<unsigned>> cases[] = {
        {"0x10", 16u},
        {"010", 8u},
        {"12", 12u},
        {"0", 0u},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {" 5", std::nullopt},
        {"+5", std::nullopt},
        {"0x", std::nullopt},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"09", std::nullopt},
    };
    std::vector<std::unique_ptr<XMLPATHVALUE>> owner;
    for (const auto& [text, expected] : cases) {
        // No case expects 777, so a call that reports success without storing a value is caught.
        unsigned value = 777;
        EXPECT_EQ(XmlGetUnsigned(MakeEntry(owner, "p", text), &value), expected.has_value())
            << text;
        if (expected) {
            EXPECT_EQ(value, *expected) << text;
        }
    }
    unsigned value = 0;
    EXPECT_FALSE(XmlGetUnsigned(MakeEntry(owner, "p", nullptr), &value));
}

TEST(XmlElementList, WritesElementsWithTheirAttributes) {
    XMLDECODER decoder;
    const std::string text = "<r><v>a&amp;b</v><t id=\"3\" kind=\"x\">body</t></r>";
    ASSERT_TRUE(decoder.parse(text.data(), text.size()));
    XMLELEMENT* root = decoder.Root();
    ASSERT_NE(root, nullptr);
    XMLELEMENTLIST list;
    XSTRINGSOCKET_WRITE sink;
    sink.SetValid(true);
    ASSERT_TRUE(list.AttachSocket(&sink));
    // An empty list writes nothing, not even the enclosing tags.
    EXPECT_EQ(list.WriteInElement("empty"), 0);
    EXPECT_EQ(sink.Text().Count(), 0u);
    for (std::size_t i = 0; i < root->ChildCount(); ++i) list.Add(root->ChildAt(i));
    // Has neither path nor name, which brings out the {unset} text in the output.
    XMLELEMENT unset(nullptr, nullptr);
    list.Add(&unset);
    list.WriteInElementWithTypeAndId("list", "k", 2);
    // The value decoded to a&b is escaped again on the way out. An element with attributes puts
    // its text on a line of its own, one blank deeper, while a plain one stays on a single line.
    EXPECT_EQ(std::string(sink.Text().Data(), sink.Text().Count()),
              "<list type=\"k\" id=\"2\">\n"
              " <v>a&amp;b</v>\n"
              " <t id=\"3\" kind=\"x\">\n"
              "  body\n"
              " </t>\n"
              " <{unset}>{unset}</{unset}>\n"
              "</list>\n");
}

TEST(XmlElementList, EnclosingElementVariants) {
    XMLELEMENT item("r/v", "v", "1<2");
    struct Case {
        const char* what;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        std::int32_t (*write)(XMLELEMENTLIST&);
        const char* firstLine;
    } cases[] = {
        {"plain", [](XMLELEMENTLIST& l) { return l.WriteInElement("list"); }, "<list>\n"},
        {"type", [](XMLELEMENTLIST& l) { return l.WriteInElementWithType("list", "a&b"); },
         "<list type=\"a&amp;b\">\n"},
        {"id", [](XMLELEMENTLIST& l) { return l.WriteInElementWithId("list", -4); },
         "<list id=\"-4\">\n"},
        {"type and id",
         [](XMLELEMENTLIST& l) { return l.WriteInElementWithTypeAndId("list", "t", 9); },
         "<list type=\"t\" id=\"9\">\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLELEMENTLIST list;
        XSTRINGSOCKET_WRITE sink;
        sink.SetValid(true);
        ASSERT_TRUE(list.AttachSocket(&sink));
        // Nothing at all for an empty list.
        EXPECT_EQ(c.write(list), 0);
        EXPECT_EQ(sink.Text().Count(), 0u);
        ASSERT_TRUE(list.Add(&item));
        // The null element is refused and adds no line to the expected text.
        EXPECT_FALSE(list.Add(nullptr));
        const std::string tail = " <v>1&lt;2</v>\n</list>\n";
        // The result is that of the last write: the closing tag's length.
        EXPECT_EQ(c.write(list), static_cast<std::int32_t>(std::string("</list>\n").size()));
        // The variants differ only in the opening tag, so the tail is shared.
        EXPECT_EQ(std::string(sink.Text().Data(), sink.Text().Count()), c.firstLine + tail);
        // Back at depth 0, the opening and closing tags have balanced, and a further write would
        // start without indentation.
        EXPECT_EQ(list.Depth(), 0);
        EXPECT_TRUE(list.DetachSocket(&sink));
    }
}

}  // namespace
