/*
 * Pins down the exact bytes that STRINGBUFFER and the small text helpers next to it produce. Most
 * tests fill a fresh buffer with one kind of operation and compare the whole content, stored
 * terminators included. Conversions and number formats run through tables of inputs and expected
 * bytes, and wide text is also compared with what iconv makes of it. The remaining tests follow
 * the state of a buffer: whether it is set, how its capacity grows and where the next read starts.
 */
#include "framework/core/stringbuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/tests/iconv_tool.h"

namespace {

// Goes by Count and not by the first zero byte, so embedded and trailing terminators take part in
// the comparison. A buffer without storage gives an empty string.
std::string Bytes(const STRINGBUFFER& s) {
    return std::string(s.Data() ? s.Data() : "", s.Count());
}

TEST(StringBuffer, CountedTerminatorAndUnset) {
    STRINGBUFFER never;
    EXPECT_STREQ(never.CStr(), "{unset}");
    EXPECT_FALSE(never.IsSet());

    STRINGBUFFER empty;
    EXPECT_TRUE(empty.Assign(""));
    // An empty text still stores its terminator, and that one byte sets it apart from a buffer
    // that was never assigned.
    EXPECT_EQ(empty.Count(), 1u);
    EXPECT_STREQ(empty.CStr(), "");
    EXPECT_TRUE(empty.IsSet());

    STRINGBUFFER null;
    EXPECT_TRUE(null.Assign("x"));
    // Assigning null succeeds and turns a set buffer back into an unset one.
    EXPECT_TRUE(null.Assign(nullptr));
    EXPECT_STREQ(null.CStr(), "{unset}");

    STRINGBUFFER built;
    EXPECT_TRUE(built.AppendText("abc"));
    // Text without a terminator cannot be handed out as a C string, so it reads as unset until
    // AppendNul has run.
    EXPECT_STREQ(built.CStr(), "{unset}");
    EXPECT_TRUE(built.AppendNul());
    EXPECT_STREQ(built.CStr(), "abc");
    EXPECT_EQ(built.Count(), 4u);

    // Appending behind a terminated text keeps the first terminator.
    built.AppendText("de");
    built.AppendNul();
    // The length 7 has to be given, because a std::string made from the bare literal would stop at
    // the first zero byte.
    EXPECT_EQ(Bytes(built), std::string("abc\0de\0", 7));
    EXPECT_STREQ(built.CStr(), "abc");
}

TEST(StringBuffer, NullSources) {
    STRINGBUFFER s;
    EXPECT_TRUE(s.Append(nullptr, 0));
    EXPECT_FALSE(s.Append(nullptr, 2));
    // There is no single rule for null: AppendText refuses it, while AssignWide and
    // AppendPercentEncoded succeed and leave the buffer empty.
    EXPECT_FALSE(s.AppendText(nullptr));
    EXPECT_FALSE(s.AssignBytes(nullptr, 2));
    EXPECT_TRUE(s.AssignWide(nullptr));
    EXPECT_STREQ(s.CStr(), "{unset}");
    EXPECT_TRUE(s.AppendPercentEncoded(nullptr));
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_TRUE(s.AssignBytes("ab", 2));
    // AssignBytes stores just the two bytes, without the terminator that Assign would add.
    EXPECT_EQ(Bytes(s), "ab");
}

TEST(StringBuffer, HeapGrowthInStepsOf1024) {
    STRINGBUFFER s;
    std::string big(257, 'q');
    // A running alphabet, unlike a single repeated letter, shows bytes that were shifted or lost
    // when the storage moved.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(s.Append(big.data(), 256));
    // 256 bytes fill the first storage exactly. Byte 257 forces the step to 1024, and the old
    // content has to survive it.
    EXPECT_EQ(s.Capacity(), 256u);
    ASSERT_TRUE(s.AppendChar(big[256]));
    EXPECT_EQ(s.Capacity(), 1024u);
    EXPECT_EQ(Bytes(s), big);
    // 257 + 767 = 1024 bytes fill the storage to its last byte without growth, so the single
    // character after that must bring the step to 2048.
    std::string fill(1024 - 257, 'z');
    ASSERT_TRUE(s.AppendReserved(fill.data(), fill.size()));
    EXPECT_EQ(s.Capacity(), 1024u);
    ASSERT_TRUE(s.AppendChar('!'));
    EXPECT_EQ(s.Capacity(), 2048u);
    EXPECT_EQ(Bytes(s), big + fill + "!");
}

TEST(StringBuffer, Utf16ToUtf8Table) {
    // A surrogate pair becomes one 4-byte sequence: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. Lone or reversed surrogates are not refused; each one is written as a 3-byte
    // sequence of its own, D83D as ED A0 BD.
    struct Case {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"A", "A"},
        {std::u16string{0x00E9}, "\xC3\xA9"},
        {std::u16string{0x0416}, "\xD0\x96"},
        {std::u16string{0x20AC}, "\xE2\x82\xAC"},
        {std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {std::u16string{0xD83D}, "\xED\xA0\xBD"},
        {std::u16string{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},
        {std::u16string{0xD83D, u'x'}, "\xED\xA0\xBDx"},
    };
    for (const auto& c : cases) {
        STRINGBUFFER s;
        ASSERT_TRUE(s.AppendWide(c.units.data(), c.units.size()));
        EXPECT_EQ(Bytes(s), c.utf8) << testing::PrintToString(c.units);
    }
}

TEST(StringBuffer, AssignWideAgreesWithIconv) {
    std::u16string text = u"Gr\u00FC\u00DFe \u0416 \u20AC ";
    // Only complete pairs appear here, up to the last code point 0x10FFFF (DBFF DFFF), because
    // iconv rejects the lone surrogates that AppendWide accepts.
    text += std::u16string{0xD83D, 0xDE00, 0xD834, 0xDD1E, 0xDBFF, 0xDFFF};
    text += u" end";
    STRINGBUFFER s;
    ASSERT_TRUE(s.AssignWide(text.c_str()));
    std::string expected;
    ASSERT_TRUE(kelix_test::Iconv("UTF-16LE", "UTF-8", kelix_test::Utf16LeBytes(text), &expected));
    EXPECT_EQ(s.ToString(), expected);
    // The extra byte is the terminator that AssignWide stores.
    EXPECT_EQ(s.Count(), expected.size() + 1);
}

TEST(StringBuffer, CodePointForms) {
    // The rows sit at the edges of the ranges where the sequence gets longer. Values above
    // Unicode's limit of 0x10FFFF are still encoded, in up to 6 bytes for 31 bits; from 0x80000000
    // on the call fails and appends nothing.
    struct Case {
        std::uint32_t cp;
        std::string utf8;
        bool ok;
    } cases[] = {
        {0x7F, "\x7F", true},
        {0x80, "\xC2\x80", true},
        {0x7FF, "\xDF\xBF", true},
        {0xFFFF, "\xEF\xBF\xBF", true},
        {0x10000, "\xF0\x90\x80\x80", true},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF", true},
        {0x200000, "\xF8\x88\x80\x80\x80", true},
        {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF", true},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80", true},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF", true},
        {0x80000000u, "", false},
    };
    for (const auto& c : cases) {
        STRINGBUFFER s;
        EXPECT_EQ(s.AppendCodePoint(c.cp), c.ok) << std::hex << c.cp;
        EXPECT_EQ(Bytes(s), c.utf8) << std::hex << c.cp;
    }
}

TEST(StringBuffer, PercentEncoding) {
    STRINGBUFFER s;
    ASSERT_TRUE(s.AppendPercentEncoded("a b/c~"));
    s.AppendNul();
    EXPECT_STREQ(s.CStr(), "a%20b%2fc~");
    STRINGBUFFER t;
    ASSERT_TRUE(t.AppendPercentEncodedChar(0xC3));
    EXPECT_EQ(Bytes(t), "%c3");
    STRINGBUFFER u;
    // The plus sign is escaped as well as the percent sign. The last byte, 0xff, is negative where
    // char is signed, so it must be handled as an unsigned byte to come out as %ff.
    ASSERT_TRUE(u.AppendPercentEncoded("AZaz09-._~%+\xff"));
    EXPECT_EQ(Bytes(u), "AZaz09-._~%25%2b%ff");
}

TEST(StringBuffer, PercentDecodingTable) {
    // A bad or cut-off escape makes the call fail, but the bytes decoded before it stay, without a
    // terminator: "100%" leaves the 3 bytes "100". Success adds the terminator. A plus sign stays
    // a plus sign and does not become a space.
    struct Case {
        const char* text;
        bool ok;
        std::string bytes;  // content afterwards
    } cases[] = {
        {"a%2Fb%2fc", true, std::string("a/b/c\0", 6)},
        {"a+b", true, std::string("a+b\0", 4)},
        {"%41%6a", true, std::string("Aj\0", 3)},
        {"100%", false, "100"},
        {"%zz", false, ""},
        {"x%4", false, "x"},
        {"%4g", false, ""},
        {"", true, std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        STRINGBUFFER s;
        EXPECT_EQ(s.AssignPercentDecoded(c.text), c.ok) << c.text;
        EXPECT_EQ(Bytes(s), c.bytes) << c.text;
    }
    STRINGBUFFER null;
    // Null counts as empty text here and leaves a lone terminator, whereas Assign(nullptr) unsets
    // the buffer.
    EXPECT_TRUE(null.AssignPercentDecoded(nullptr));
    EXPECT_EQ(null.Count(), 1u);
    EXPECT_STREQ(null.CStr(), "");
}

TEST(StringBuffer, DecimalFormatting) {
    // The width of AppendUnsignedPadded also cuts: 123 in 2 digits leaves the low ones, "23", yet
    // 5 in 0 digits still writes "5". INT32_MIN has its own row because its magnitude does not fit
    // a 32-bit int. The value 123456789012 cut to 32 bits would be 3197704724, which ends in 24
    // and not in 12.
    struct Case {
        const char* what;
        std::function<bool(STRINGBUFFER&)> op;
        std::string bytes;
    } cases[] = {
        {"unsigned 0", [](STRINGBUFFER& s) { return s.AppendUnsigned(0); }, "0"},
        {"unsigned max", [](STRINGBUFFER& s) { return s.AppendUnsigned(4294967295u); },
         "4294967295"},
        {"padded 7/2", [](STRINGBUFFER& s) { return s.AppendUnsignedPadded(7, 2); }, "07"},
        {"padded 123/2", [](STRINGBUFFER& s) { return s.AppendUnsignedPadded(123, 2); }, "23"},
        {"padded 5/0", [](STRINGBUFFER& s) { return s.AppendUnsignedPadded(5, 0); }, "5"},
        {"padded 45/1", [](STRINGBUFFER& s) { return s.AppendUnsignedPadded(45, 1); }, "5"},
        {"int -45", [](STRINGBUFFER& s) { return s.AppendInt(-45); }, "-45"},
        {"int min", [](STRINGBUFFER& s) { return s.AppendInt(INT32_MIN); }, "-2147483648"},
        {"int 0", [](STRINGBUFFER& s) { return s.AppendInt(0); }, "0"},
        {"digits 2024", [](STRINGBUFFER& s) { return s.AppendDigits(2024); }, "2024"},
        {"decimal 7/3", [](STRINGBUFFER& s) { return s.AppendDecimalPadded(7, 3); }, "007"},
        {"decimal 2024/4", [](STRINGBUFFER& s) { return s.AppendDecimalPadded(2024, 4); }, "2024"},
        {"decimal big/2", [](STRINGBUFFER& s) { return s.AppendDecimalPadded(123456789012LL, 2); },
         "12"},
    };
    for (const auto& c : cases) {
        STRINGBUFFER s;
        EXPECT_TRUE(c.op(s)) << c.what;
        EXPECT_EQ(Bytes(s), c.bytes) << c.what;
    }
}

TEST(StringBuffer, ReadFollowsThePositionAndResetsOnAssign) {
    STRINGBUFFER s;
    char buffer[8];
    EXPECT_EQ(s.Read(buffer, 4), -1);
    s.Assign("hello");
    // A refused read does not move the position, as the next one still starts at the "h".
    EXPECT_EQ(s.Read(nullptr, 4), -1);
    EXPECT_EQ(s.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "hell");
    // "hello" is stored as 6 bytes, so after 4 of them 2 are left, and the terminator is read like
    // any other byte. After that, 0 marks the end, while -1 means that nothing could be read at
    // all.
    EXPECT_EQ(s.Read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), std::string("o\0", 2));
    EXPECT_EQ(s.Read(buffer, 8), 0);
    s.Assign("ab");
    EXPECT_EQ(s.Read(buffer, 8), 3);
    // Clear and Destroy restart reading too; Destroy also drops the storage.
    struct Case {
        const char* what;
        void (*reset)(STRINGBUFFER&);
    } cases[] = {
        {"clear", [](STRINGBUFFER& t) { t.Clear(); }},
        {"destroy", [](STRINGBUFFER& t) { t.Destroy(); }},
        {"construct", [](STRINGBUFFER& t) { t.Construct(); }},
    };
    for (const Case& c : cases) {
        STRINGBUFFER t;
        t.Assign(std::string(300, 'x').c_str());  // on the heap
        EXPECT_EQ(t.Read(buffer, 8), 8) << c.what;
        c.reset(t);
        EXPECT_EQ(t.Read(buffer, 8), -1) << c.what;  // no storage left
        EXPECT_EQ(t.Count(), 0u) << c.what;
        EXPECT_EQ(t.Capacity(), 0u) << c.what;
        EXPECT_STREQ(t.CStr(), "{unset}") << c.what;
        t.Assign("abc");
        // 8 bytes were read before the reset. Had that position been kept, these 4 bytes would lie
        // before it and the read would not return them.
        EXPECT_EQ(t.Read(buffer, 8), 4) << c.what;
        EXPECT_EQ(std::string(buffer, 3), "abc") << c.what;
    }
}

TEST(TextUtil, ParseByteCountTable) {
    // The suffixes are powers of 1024, so 12k is 12 * 1024 = 12288, and they count only when the
    // flag allows them. The digits of 17592186044416M fit 64 bits, but 2^44 * 2^20 = 2^64 does
    // not, so the multiplication needs an overflow check too.
    struct Case {
        const char* text;
        bool suffix;
        bool ok;
        std::uint64_t value;
    } cases[] = {
        {"64", true, true, 64},
        {"2M", true, true, 2097152},
        {"12k", true, true, 12288},
        {"3K", true, true, 3072},
        {"2M", false, false, 0},
        {"2KB", true, false, 0},
        {"", true, false, 0},
        {nullptr, true, false, 0},
        {"x", true, false, 0},
        {"18446744073709551615", false, true, UINT64_MAX},
        {"18446744073709551616", false, false, 0},
        {"17592186044416M", true, false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t v = 0;
        EXPECT_EQ(ParseByteCount(c.text, &v, c.suffix), c.ok) << (c.text ? c.text : "null");
        // The value is compared only after a success; what a failed call leaves in it is not
        // pinned down.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(TextUtil, LengthsAndLittleEndian) {
    EXPECT_EQ(TextLength(nullptr), 0u);
    EXPECT_EQ(TextLength("abc"), 3u);
    EXPECT_EQ(WideTextLength(u"abcd"), 4u);
    EXPECT_EQ(WideTextLength(nullptr), 0u);
    const unsigned char bytes[] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Starting one byte into the array keeps the helpers from relying on an aligned address, and
    // the leading 0xFF would show up in a read that began too early.
    EXPECT_EQ(ReadLE32(bytes + 1), 0x04030201u);
    EXPECT_EQ(ReadLE64(bytes + 1), 0x0807060504030201ull);
}

}  // namespace
