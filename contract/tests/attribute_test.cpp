/*
 * Pins down how attributes turn a text into a number and back, for plain and bounded numbers, free
 * text, enumerations and the timecode source with its qualifier. The table-driven tests first give
 * the attribute a valid value and then the case text, so a refusal must also show that the earlier
 * value is gone. An attribute without a value reads as "{unset}" and 0. The last tests follow the
 * qualified text through setting by number and reading back.
 */
#include "contract/attribute.h"

#include <gtest/gtest.h>

#include "framework/media/parameter_tables.h"

namespace {

// One input text and its expected outcome; value is compared only when the text is accepted.
struct Case {
    const char* text;
    bool accepted;
    std::int32_t value;
};

void Check(IKelixAttribute& attribute, const Case& c) {
    // A refused value also wipes what the attribute held before.
    attribute.SetNumeric(1);
    EXPECT_EQ(attribute.SetString(c.text), c.accepted) << (c.text ? c.text : "null");
    EXPECT_EQ(attribute.IsDefined(), c.accepted);
    if (c.accepted) {
        // Accepted text comes back as it was given: "0x1F" stays "0x1F" while its number is 31.
        EXPECT_STREQ(attribute.GetString(), c.text);
        EXPECT_EQ(attribute.GetNumeric(), c.value) << c.text;
    } else {
        EXPECT_STREQ(attribute.GetString(), "{unset}");
        EXPECT_EQ(attribute.GetNumeric(), 0);
    }
}

TEST(Attribute, NumberTexts) {
    KelixAttributeNumeric number("N");
    // The prefix picks the base: "010" is octal 8, and "08" fails because 8 is no octal digit. A
    // leading blank passes, a trailing one does not. Numbers too large for 32 bits end up as -1,
    // the same as 4294967295, while 2147483648 keeps its bit pattern and turns into INT32_MIN.
    const Case cases[] = {
        {"08", false, 0},
        {"010", true, 8},
        {"12 ", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
        {"0x1F", true, 31},
        {"-1", true, -1},
        {" 42", true, 42},
        {"+7", true, 7},
        {"4294967296", true, -1},
        {"99999999999999999999999", true, -1},
        {"4294967295", true, -1},
        {"- 1", false, 0},
        {"--1", false, 0},
        {"abc", false, 0},
        {"12abc", false, 0},
        {"2147483648", true, INT32_MIN},
    };
    for (const Case& c : cases) Check(number, c);
}

TEST(Attribute, RangeIncludesBothBounds) {
    KelixAttributeNumericRange range("R", 0, 10);
    const Case cases[] = {
        {"0", true, 0}, {"10", true, 10}, {"0x0A", true, 10}, {"11", false, 0}, {"-1", false, 0},
    };
    for (const Case& c : cases) Check(range, c);
    EXPECT_TRUE(range.SetNumeric(10));
    EXPECT_FALSE(range.SetNumeric(11));
    // The refused 11 must have wiped the 10 accepted just before it.
    EXPECT_FALSE(range.IsDefined());
    EXPECT_FALSE(range.SetNumeric(-1));
}

TEST(Attribute, FreeTextTakesAnyTextAndItsNumericPrefix) {
    KelixAttributeString text("T");
    // "abc" and "" are accepted with number 0, so a 0 here does not mean unset; null is the one
    // refused input.
    const Case cases[] = {
        {"12abc", true, 12}, {"abc", true, 0},    {"", true, 0},
        {"0x10", true, 16},  {nullptr, false, 0},
    };
    for (const Case& c : cases) Check(text, c);
    EXPECT_TRUE(text.SetNumeric(-5));
    EXPECT_STREQ(text.GetString(), "-5");
    EXPECT_EQ(text.GetNumeric(), -5);
}

TEST(Attribute, EnumerationIsCaseSensitiveAndNumbersPickTheFirstName) {
    KelixAttributeEnumerated coding("VIDCODING", ParameterTables::kVidCoding,
                                    ParameterTables::Count(ParameterTables::kVidCoding));
    EXPECT_FALSE(coding.SetString("H264"));
    EXPECT_TRUE(coding.SetString("h264"));
    EXPECT_EQ(coding.GetNumeric(), 5);
    EXPECT_TRUE(coding.SetString("vc1"));
    EXPECT_EQ(coding.GetNumeric(), 7);
    EXPECT_STREQ(coding.GetString(), "vc1");
    // "vc1" and "wmv" share the number 7. Set by text, the attribute keeps the name it was given;
    // set by number, it takes the entry that comes first in the table.
    EXPECT_TRUE(coding.SetNumeric(7));
    EXPECT_STREQ(coding.GetString(), "wmv");
    EXPECT_FALSE(coding.SetNumeric(0));
    EXPECT_FALSE(coding.IsDefined());
    EXPECT_FALSE(coding.SetString(nullptr));
}

TEST(Attribute, NamesAndReset) {
    KelixAttributeNumeric number("OUTPUTWIDTH");
    EXPECT_TRUE(number.NameEquals("OUTPUTWIDTH"));
    EXPECT_FALSE(number.NameEquals("outputwidth"));
    EXPECT_FALSE(number.NameEquals("OUTPUTWIDT"));
    EXPECT_FALSE(number.NameEquals(nullptr));
    EXPECT_STREQ(number.GetString(), "{unset}");
    EXPECT_EQ(number.GetNumeric(), 0);
    number.SetString("9");
    number.Reset();
    EXPECT_FALSE(number.IsDefined());
    EXPECT_STREQ(number.GetString(), "{unset}");
    number.MarkDefined();
    EXPECT_TRUE(number.IsDefined());
}

TEST(TimecodeSource, QualifiedStartTimecodes) {
    struct TcCase {
        const char* text;
        bool accepted;
        std::int32_t value;
        std::int32_t qualified;
    };
    // The digits after the colon fill hexadecimal places, so "internal:10000000" gives 0x10000000,
    // yet the letters in "12ab" are refused. One to eight digits fit; none or nine do not.
    // "wrapper" and "vbi" take no qualifier, and the 2 in "wrapper2" is part of the name.
    const TcCase cases[] = {
        {"internal:10000000", true, 2, 0x10000000},
        {"internal:1", true, 2, 1},
        {"internal:01000000", true, 2, 0x01000000},
        {"wrapper2", true, 7, 0},
        {"internal", true, 2, 0},
        {"internal:", false, 0, 0},
        {"internal:123456789", false, 0, 0},
        {"internal:12ab", false, 0, 0},
        {"wrapper:10000000", false, 0, 0},
        {"vbi:1", false, 0, 0},
        {"Internal:1", false, 0, 0},
        {"userdata ", false, 0, 0},
    };
    for (const TcCase& c : cases) {
        KelixAttributeTimecodeSource source;
        // Leaves a qualifier of 2 behind, so the plain "internal" and "wrapper2" cases prove that
        // it goes back to 0.
        source.SetString("internal:2");
        EXPECT_EQ(source.SetString(c.text), c.accepted) << c.text;
        EXPECT_EQ(source.GetNumeric(), c.value) << c.text;
        EXPECT_EQ(source.GetQualifiedNumeric(), c.qualified) << c.text;
        if (c.accepted) {
            EXPECT_STREQ(source.GetQualifiedString(), c.text);
        } else {
            EXPECT_STREQ(source.GetQualifiedString(), "{unset}");
            EXPECT_STREQ(source.GetString(), "{unset}");
        }
    }
    KelixAttributeTimecodeSource source;
    source.SetString("internal:10000000");
    EXPECT_STREQ(source.GetString(), "internal");
    EXPECT_STREQ(source.GetName(), "TIMECODESOURCE");
}

// Set by number, the qualified text is the entry's name, so that the text a
// writer or a copy hands on is one the reader accepts.
TEST(TimecodeSource, SetByNumberHasItsNameAsQualifiedText) {
    KelixAttributeTimecodeSource source;
    source.SetString("internal:10000000");
    // The number is the same 2 as before, but setting it must still drop the old qualifier.
    EXPECT_TRUE(source.SetNumeric(2));
    EXPECT_STREQ(source.GetString(), "internal");
    EXPECT_STREQ(source.GetQualifiedString(), "internal");
    EXPECT_EQ(source.GetQualifiedNumeric(), 0);

    KelixAttributeTimecodeSource reader;
    EXPECT_TRUE(reader.SetString(source.GetQualifiedString()));
    EXPECT_EQ(reader.GetNumeric(), 2);

    EXPECT_FALSE(source.SetNumeric(8));
    EXPECT_STREQ(source.GetQualifiedString(), "{unset}");
}

}  // namespace
