/*
 * Checks how a URI's text is escaped and split into parts, and how the reference counts beneath
 * such objects end. Construct escapes the bytes its flags select; parsing then finds scheme,
 * authority, name and query as positions in that text. The last test follows counted objects from
 * creation to their final release.
 */
#include "importer/net/uri.h"

#include <gtest/gtest.h>

namespace {

TEST(Uri, ConstructEscapesAsTheFlagsSay) {
    // Each flag bit selects its own bytes: 2 the control byte 01, 4 the byte 7F. 7 sets all three
    // bits and 0 leaves the text alone.
    struct Case {
        std::string text;
        std::uint32_t flags;
        std::string expected;
    } cases[] = {
        {"a b", 7, "a%20b"},  {"\xC3\xA9", 7, "%C3%A9"}, {"a b\xC3\xA9\x7F", 0, "a b\xC3\xA9\x7F"},
        {"a b", 2, "a b"},    {"x\x01y", 1, "x\x01y"},   {"x\x01y", 2, "x%01y"},
        {"d\x7F", 4, "d%7F"}, {"d\x7F", 3, "d\x7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HLS::URI_Impl::Construct(c.text, c.flags)->Text(), c.expected)
            << c.text << " flags " << c.flags;
    }
    EXPECT_EQ(HLS::URI_Impl::Construct(u"http://h/\u00e9 x.ts", 7)->Text(),
              "http://h/%C3%A9%20x.ts");
}

TEST(Uri, ParseFindsSchemeAuthorityNameAndQuery) {
    auto uri = HLS::MakeURI("http://host.example/dir/seg.ts?x=1");
    EXPECT_TRUE(uri->IsAbsolute());
    EXPECT_EQ(uri->SchemeLength(), 4u);
    EXPECT_EQ(uri->Scheme(), "http");
    EXPECT_EQ(uri->ColonEnd(), 5u);
    EXPECT_EQ(uri->SlashCount(), 2u);
    // The scheme's 4 characters, the colon and two slashes put the authority at 7.
    EXPECT_EQ(uri->AuthorityStart(), 7u);
    EXPECT_EQ(uri->Name(), "seg.ts");
    EXPECT_EQ(uri->Query(), "x=1");
    EXPECT_EQ(uri->State(), HLS::URI_Impl::kQuery);
    EXPECT_EQ(uri->RefCount(), 1);
}

TEST(Uri, ParseResultTellsWhetherThereIsAName) {
    // A text ending in a slash has no name. Escaped delimiters do not split the path, and a slash
    // after the question mark belongs to the query.
    struct Case {
        std::string text;
        bool named;
        std::uint64_t scheme;
        std::string name;
    } cases[] = {
        {"seg/1.ts", true, 0, "1.ts"},
        {"http://host/dir/", false, 4, ""},
        {"file:///tmp/a.m3u8", true, 4, "a.m3u8"},
        {"a%2Fb/c%3Fd", true, 0, "c%3Fd"},
        {"x?y/z", true, 0, "x"},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        auto uri = HLS::MakeURI(c.text);
        EXPECT_EQ(uri->Parse(), c.named) << c.text;
        EXPECT_EQ(uri->SchemeLength(), c.scheme) << c.text;
        EXPECT_EQ(uri->Name(), c.name) << c.text;
    }
}

TEST(Uri, BackslashesBecomeSlashes) {
    auto uri = HLS::MakeURI("http:\\\\host\\dir\\seg.ts");
    EXPECT_EQ(uri->Text(), "http://host/dir/seg.ts");
    EXPECT_EQ(uri->Name(), "seg.ts");
    EXPECT_EQ(uri->AuthorityStart(), 7u);
}

TEST(Counted, TheLastReleaseDeletesAndReleaseCountedClearsTheHolder) {
    static int deleted = 0;
    struct Probe : HLS::Counted<int> {
        ~Probe() override { ++deleted; }
    };
    auto* raw = new Probe();
    EXPECT_EQ(raw->RefCount(), 0);
    raw->AddRef();
    raw->AddRef();
    Probe* holder = raw;
    HLS::ReleaseCounted(holder);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(deleted, 0);
    HLS::ReleaseCounted(holder);  // an empty holder is left alone
    // Adopt takes over the one reference left without adding its own; only the copy raises the
    // count to 2.
    auto ref = HLS::CountedRef<Probe>::Adopt(raw);
    auto copy = ref;
    EXPECT_EQ(raw->RefCount(), 2);
    ref.Reset();
    copy.Reset();
    EXPECT_EQ(deleted, 1);

    auto* payload = new std::uint8_t[16];
    HLS::CountedBuffer* block = HLS::CountedBuffer::Create(payload, 16);
    block->AddRef();
    HLS::CountedBuffer* second = block;
    HLS::CountedBuffer::Release(block);
    EXPECT_EQ(block, nullptr);
    // Create starts the count at 1, so AddRef made it 2 and this release leaves 1.
    EXPECT_EQ(second->Count(), 1);
    HLS::CountedBuffer::Release(second);
    EXPECT_EQ(second, nullptr);
}

}  // namespace
