/*
 * Checks the UTF-16 string buffer: decoding from UTF-8, assigning and appending, and growth.
 * Decoding is compared with a table of hand-written units and with iconv, then turned back into
 * UTF-8 through STRINGBUFFER. The buffer counts its terminator as a unit when it has one, so
 * reading it as C text depends on whether a terminating null has been added.
 */
#include "framework/core/wstringbuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/core/stringbuffer.h"
#include "framework/core/tests/iconv_tool.h"

namespace {

// Takes the length from Count, so embedded or final nulls would show up too. A null Data is
// replaced, since std::u16string must not be built from a null pointer.
std::u16string Units(const WSTRINGBUFFER& s) {
    return std::u16string(s.Data() ? s.Data() : u"", s.Count());
}

// Code points above 0xFFFF become two units. F0 9F 98 80 is 0x1F600; less 0x10000 that is 0xF600,
// whose upper ten bits 0x3D give 0xD83D and lower ten 0x200 give 0xDE00. On a bad byte the units
// decoded before it stay.
TEST(WStringBuffer, Utf8ToUtf16Table) {
    struct Case {
        std::string bytes;
        bool ok;
        std::u16string units;
    } cases[] = {
        {"abc", true, u"abc"},
        {"\xC3\xA9", true, std::u16string{0x00E9}},
        {"\xE2\x82\xAC", true, std::u16string{0x20AC}},
        {"\xF0\x9F\x98\x80", true, std::u16string{0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", true, std::u16string{0xDBFF, 0xDFFF}},
        {"\x80", false, u""},
        {"a\xBF", false, u"a"},
        // A three-byte lead with two bytes left decodes the two-byte form.
        {"\xE2\x82", true, std::u16string{0x0082}},
        // Five- and six-byte forms beyond the surrogate range are refused.
        {"\xF8\x88\x80\x80\x80", false, u""},
        {"\xFC\x84\x80\x80\x80\x80", false, u""},
    };
    for (const auto& c : cases) {
        WSTRINGBUFFER s;
        EXPECT_EQ(s.AppendUtf8(c.bytes.data(), c.bytes.size()), c.ok)
            << testing::PrintToString(c.bytes);
        EXPECT_EQ(Units(s), c.units) << testing::PrintToString(c.bytes);
    }
}

TEST(WStringBuffer, Utf8ToUtf16AgreesWithIconv) {
    std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xD0\x96 \xE2\x82\xAC \xF0\x9F\x98\x80\xF0\x9D\x84\x9E "
        "\xF4\x8F\xBF\xBF end";
    std::string reference;
    // Naming UTF-16LE keeps iconv from putting a byte order mark in front.
    ASSERT_TRUE(kelix_test::Iconv("UTF-8", "UTF-16LE", text, &reference));
    WSTRINGBUFFER s;
    ASSERT_TRUE(s.AppendUtf8Text(text.c_str()));
    EXPECT_EQ(Units(s), kelix_test::FromUtf16LeBytes(reference));

    // And back again through the narrow string.
    s.AppendNul();
    STRINGBUFFER back;
    ASSERT_TRUE(back.AssignWide(s.Data()));
    EXPECT_EQ(back.ToString(), text);
}

// Assign stores the terminator, so "ab" counts 3. The append calls do not, and CStr answers
// "{unset}" until AppendNul closes the text.
TEST(WStringBuffer, AssignAppendAndUnset) {
    WSTRINGBUFFER s;
    EXPECT_EQ(std::u16string(s.CStr()), u"{unset}");
    EXPECT_TRUE(s.Assign(u"ab"));
    EXPECT_EQ(s.Count(), 3u);
    EXPECT_EQ(std::u16string(s.CStr()), u"ab");
    EXPECT_TRUE(s.Assign(nullptr));
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_TRUE(s.Append(nullptr, 0));
    EXPECT_FALSE(s.Append(nullptr, 1));
    EXPECT_FALSE(s.AppendText(nullptr));
    EXPECT_FALSE(s.AppendUtf8Bytes(nullptr, 1));
    EXPECT_FALSE(s.AppendUtf8Text(nullptr));
    EXPECT_TRUE(s.AppendText(u"xy"));
    EXPECT_TRUE(s.AppendChar(u'z'));
    EXPECT_EQ(std::u16string(s.CStr()), u"{unset}");
    EXPECT_TRUE(s.AppendNul());
    EXPECT_EQ(std::u16string(s.CStr()), u"xyz");
}

TEST(WStringBuffer, GrowsPastInlineUnits) {
    WSTRINGBUFFER s;
    std::u16string text(300, u'\u0416');
    ASSERT_TRUE(s.Assign(text.c_str()));
    // 300 characters and the terminator make 301 units, and ToU16String leaves the terminator out.
    EXPECT_EQ(s.Capacity(), 1024u);
    EXPECT_EQ(s.ToU16String(), text);
}

}  // namespace
