// Deeply nested XML: the toolkit's reader ends a document nested deeper than its
// limit at the first element beyond, with the line, and a tree deeper than the stack
// (made in code) is copied, written and freed without running the stack out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "toolkit/xml_config.h"

namespace {

constexpr int kLimit = static_cast<int>(TK::XMLNodeTree_I<char>::kMaxDepth);

// The root and `depth` - 1 elements "<a>" inside it, one a line, each closed when
// asked; the deepest has the attribute k="deep".
std::string Nested(int depth, bool closed = true) {
    std::string text = "<r>\n";
    for (int i = 1; i < depth; ++i) text += i + 1 == depth ? "<a k=\"deep\">\n" : "<a>\n";
    if (closed) {
        for (int i = 1; i < depth; ++i) text += "</a>\n";
        text += "</r>\n";
    }
    return text;
}

// The path "/a/a/.../a" of `depth` components.
template <class Ch>
std::basic_string<Ch> DeepPath(int depth) {
    std::basic_string<Ch> path;
    for (int i = 0; i < depth; ++i) {
        path.push_back(Ch('/'));
        path.push_back(Ch('a'));
    }
    return path;
}

template <class Ch>
std::basic_string<Ch> Wide(const char* text) {
    std::basic_string<Ch> out;
    for (; *text; ++text) out.push_back(static_cast<Ch>(*text));
    return out;
}

// Counts what a write walks, writing nothing.
template <class Ch>
class CountingFormatter : public TK::XMLNodeTree_I<Ch>::XMLNodeTreeFormatter {
public:
    using Text = std::basic_string<Ch>;
    void WriteHeader(std::ostream&, size_t) override {}
    void OpenElement(std::ostream&, const Text&, size_t) override {
        ++opened;
        if (++depth_ > deepest) deepest = depth_;
    }
    void WriteParameter(std::ostream&, const Text&, const Text& value) override {
        if (value == Wide<Ch>("7")) valueDepth = depth_;
    }
    void WriteText(std::ostream&, const Text&) override {}
    void CloseElement(std::ostream&, const Text&, size_t) override {
        ++closed;
        --depth_;
    }
    void WriteEmptyTemplate(std::ostream&, size_t) override {}

    long opened = 0;
    long closed = 0;
    int deepest = 0;
    int valueDepth = -1;

private:
    int depth_ = 0;
};

template <class Ch>
class XmlDepth : public ::testing::Test {};
using Widths = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(XmlDepth, Widths);

// A settings file of 200,000 open elements (600 KB, as one found in the field) and
// one just past the limit are refused with the line of the first element too deep;
// the document keeps what it held. The limit itself reads.
TYPED_TEST(XmlDepth, NestingPastTheLimitIsRefusedWithItsLine) {
    using Ch = TypeParam;
    const int limit = kLimit;
    TK::ConfigFile_Env<Ch> document;
    document.SetString(Wide<Ch>("Keep").c_str(), Wide<Ch>("K").c_str(), Wide<Ch>("v").c_str());
    for (const std::string& text : {Nested(200000, false), Nested(limit + 1)}) {
        std::istringstream in(text);
        EXPECT_EQ(document.ReadDocument(in), TK::kXmlParseError);
        EXPECT_EQ(document.ReadError(),
                  "line " + std::to_string(limit + 1) + ": elements nest deeper than 256 levels");
        EXPECT_EQ(std::basic_string<Ch>(
                      document.GetString(Wide<Ch>("Keep").c_str(), Wide<Ch>("K").c_str(), nullptr)),
                  Wide<Ch>("v"));
    }
    std::istringstream in(Nested(limit));
    ASSERT_EQ(document.ReadDocument(in), 0x20000000u) << document.ReadError();
    EXPECT_EQ(document.ReadError(), "");
    TK::ConfigFile_I<Ch>& doc = *document.Instance();
    typename TK::ConfigFile_I<Ch>::Node* node = nullptr;
    ASSERT_TRUE(doc.FindPath(DeepPath<Ch>(limit - 1).c_str(), node, false));
    EXPECT_EQ(std::basic_string<Ch>(doc.FindValueText(node, Wide<Ch>("k"))), Wide<Ch>("deep"));
    // What is written at the limit reads back (the value as a Parameter element one
    // level deeper, which is no node).
    std::ostringstream written;
    document.WriteDocument(written);
    TK::ConfigFile_Env<Ch> again;
    std::istringstream back(written.str());
    EXPECT_EQ(again.ReadDocument(back), 0x20000000u) << again.ReadError();
}

// The same limit where a sidecar or configuration is read with the document class.
TYPED_TEST(XmlDepth, TheDocumentReaderStopsAtTheLimitToo) {
    using Ch = TypeParam;
    TK::BasicXMLFile_I<Ch> tree;
    std::istringstream in(Nested(100000, false));
    EXPECT_EQ(tree.Read(in), TK::kXmlParseError);
    EXPECT_EQ(tree.ReadError(), "line 257: elements nest deeper than 256 levels");
    // The next read counts from the top again.
    std::istringstream good(Nested(kLimit));
    EXPECT_EQ(tree.Read(good), 0x20000000u) << tree.ReadError();
    EXPECT_EQ(tree.ReadError(), "");
}

// A tree far deeper than the stack allows for recursion, made through paths: copied
// (copy on write), written and freed.
TYPED_TEST(XmlDepth, ATreeDeeperThanTheStackIsCopiedWrittenAndFreed) {
    using Ch = TypeParam;
    const int depth = 200000;
    {
        TK::ConfigFile_Env<Ch> document;
        document.SetPathNumber(DeepPath<Ch>(depth).c_str(), Wide<Ch>("n").c_str(), 7);
        TK::ConfigFile_Env<Ch> copy;
        copy.DocumentHandle() = document.DocumentHandle();
        copy.SetString(Wide<Ch>("S").c_str(), Wide<Ch>("K").c_str(), Wide<Ch>("x").c_str());
        ASSERT_NE(copy.DocumentHandle().Get(), document.DocumentHandle().Get());
        EXPECT_EQ(copy.GetPathNumber(DeepPath<Ch>(depth).c_str(), Wide<Ch>("n").c_str(), 0, 9), 7u);
        CountingFormatter<Ch> formatter;
        std::ostringstream out;
        copy.Instance()->Write(out, formatter);
        // The root, its section S and the chain of a's.
        EXPECT_EQ(formatter.opened, depth + 2);
        EXPECT_EQ(formatter.closed, depth + 2);
        EXPECT_EQ(formatter.deepest, depth + 1);
        EXPECT_EQ(formatter.valueDepth, depth + 1);
    }
    SUCCEED();  // both documents are gone
}

}  // namespace
