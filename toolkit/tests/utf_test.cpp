/*
 * Tests the conversions between UTF-8 and UTF-16, the UTF-8 validity check and the conversions
 * that go through a locale. Fixed tables pin down what malformed input turns into, and random
 * well-formed text is compared with the iconv program in both directions. That comparison passes
 * its input through files in a temporary directory and needs iconv to be installed.
 */
#include "toolkit/utf.h"

#include <gtest/gtest.h>

#include <random>

#include "toolkit/tests/test_support.h"

namespace {

// Takes ints because values such as 0xC3 would be a narrowing error in a list of signed chars; the
// cast keeps the bit pattern.
std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

struct Utf16Case {
    std::u16string in;
    std::string out;
};

TEST(Utf, Utf16ToUtf8Cases) {
    // The pair D83D DE00 stands for U+1F600, which takes four bytes. Unpaired halves are treated
    // differently: a high one is dropped, a low one is encoded as three bytes like any other unit.
    const Utf16Case cases[] = {
        {u"A", "A"},
        {{0x00E9}, Bytes({0xC3, 0xA9})},
        {{0x20AC}, Bytes({0xE2, 0x82, 0xAC})},
        {{0xD83D, 0xDE00}, Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {{0xD83D}, ""},                         // high surrogate at the end
        {{0xDC00}, Bytes({0xED, 0xB0, 0x80})},  // lone low surrogate
        {{0xD83D, 0x0041}, "A"},                // high surrogate without its low half
        {{0x0041, 0xD83D, 0xDE00, 0x0042}, Bytes({0x41, 0xF0, 0x9F, 0x98, 0x80, 0x42})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TK::Utf16ToUtf8(c.in), c.out);
    }
}

struct Utf8Case {
    std::string in;
    std::u16string out;
};

TEST(Utf, Utf8ToUtf16Cases) {
    // In C3 41 A9 the lead byte lacks its continuation and is dropped, 41 is then read afresh as
    // "A", and A9 is left as a stray continuation and dropped too.
    const Utf8Case cases[] = {
        {Bytes({0xF0, 0x9F, 0x98, 0x80, 0x41}), {0xD83D, 0xDE00, 0x0041}},
        {Bytes({0xF0, 0x9F, 0x98, 0x80}), {0xD83D, 0xDE00}},  // a pair at the very end
        {Bytes({0xC3, 0xA9}), {0x00E9}},
        {Bytes({0x80}), {}},                    // lone continuation byte
        {Bytes({0xE2, 0x82}), {}},              // cut off
        {Bytes({0xC3, 0x41, 0xA9}), {0x0041}},  // broken sequence keeps the ASCII byte
        {Bytes({0xFF, 0x41}), {0x0041}},
        {Bytes({0xE2, 0x82, 0xAC, 0x20}), {0x20AC, 0x0020}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TK::Utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
    }
}

TEST(Utf, ValidUtf8Check) {
    EXPECT_TRUE(TK::IsValidUtf8("abc", 3));
    const std::string good = Bytes({0xF0, 0x9F, 0x98, 0x80, 0xC3, 0xA9});
    EXPECT_TRUE(TK::IsValidUtf8(good.data(), good.size()));
    // In order: an overlong form of U+0000, an encoded surrogate (U+D800), a value past U+10FFFF
    // (0x110000), a sequence cut short, and a stray continuation byte.
    for (const std::string& bad :
         {Bytes({0xC0, 0x80}), Bytes({0xED, 0xA0, 0x80}), Bytes({0xF4, 0x90, 0x80, 0x80}),
          Bytes({0xE2, 0x82}), Bytes({0x80})}) {
        EXPECT_FALSE(TK::IsValidUtf8(bad.data(), bad.size()));
    }
}

std::u16string RandomText(std::mt19937& rng, size_t length) {
    // Kinds 3 and 4 both reach the default branch, so two in five characters need a surrogate
    // pair. The length counts characters, and the result can hold up to twice as many units.
    std::uniform_int_distribution<int> kind(0, 4);
    std::u16string out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t cp;
        switch (kind(rng)) {
            case 0:
                cp = std::uniform_int_distribution<uint32_t>(0x20, 0x7E)(rng);
                break;
            case 1:
                cp = std::uniform_int_distribution<uint32_t>(0x80, 0x7FF)(rng);
                break;
            case 2:
                // Surrogate values are drawn again, because on their own they are not valid text
                // and iconv would reject them.
                do {
                    cp = std::uniform_int_distribution<uint32_t>(0x800, 0xFFFD)(rng);
                } while (cp >= 0xD800 && cp <= 0xDFFF);
                break;
            default:
                cp = std::uniform_int_distribution<uint32_t>(0x10000, 0x10FFFF)(rng);
                break;
        }
        if (cp >= 0x10000) {
            // For U+1F600 the remainder is 0xF600: its upper bits 0x3D give D83D, its low ten bits
            // 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Writes the low byte first whatever the host's byte order, to match the UTF-16LE named to iconv,
// which adds no byte-order mark.
std::string LittleEndian(const std::u16string& text) {
    std::string bytes;
    for (char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

TEST(Utf, AgreesWithIconvOnRandomValidText) {
    tktest::TempDir dir;
    std::mt19937 rng(20261213);
    for (int round = 0; round < 20; ++round) {
        // Lengths run from 1 to 704 characters in steps of 37.
        const std::u16string text = RandomText(rng, 1 + round * 37);
        tktest::WriteFile(dir / "in16", LittleEndian(text));
        std::string iconvUtf8;
        ASSERT_EQ(
            tktest::Run("iconv -f UTF-16LE -t UTF-8 " + tktest::Quote(dir / "in16"), &iconvUtf8),
            0);
        const std::string ours = TK::Utf16ToUtf8(text);
        EXPECT_EQ(ours, iconvUtf8);

        tktest::WriteFile(dir / "in8", ours);
        std::string iconvUtf16;
        ASSERT_EQ(
            tktest::Run("iconv -f UTF-8 -t UTF-16LE " + tktest::Quote(dir / "in8"), &iconvUtf16),
            0);
        EXPECT_EQ(LittleEndian(TK::Utf8ToUtf16(ours)), iconvUtf16);
        EXPECT_TRUE(TK::IsValidUtf8(ours.data(), ours.size()));
    }
}

TEST(Utf, LocaleConversionsUseTheLocalesCodePage) {
    std::locale latin1;
    try {
        latin1 = std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    // The locale held here is C.UTF-8, so the result must equal the plain UTF-8 conversion,
    // including the surrogate pair.
    const std::u16string text = {u'a', 0x00E9, 0xD83D, 0xDE00};
    const std::string narrow = TK::NarrowWithLocale(text.data(), text.size(), latin1);
    EXPECT_EQ(narrow, TK::Utf16ToUtf8(text));
    std::u16string back;
    TK::WidenWithLocale(narrow.data(), narrow.size(), back, latin1);
    EXPECT_EQ(back, text);
    // In the "C" locale only ASCII converts; the output ends where it failed.
    const std::string cut = TK::NarrowWithLocale(text.data(), text.size(), std::locale::classic());
    EXPECT_EQ(cut, "a");
}

}  // namespace
