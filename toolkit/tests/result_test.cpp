/*
 * Checks how a failure flag, a category and a code are packed into 32 bits, which text belongs to
 * such a value, and how copies of a result share their texts. BuiltInTexts expects the fallback
 * text for category 4757, which a later test registers, so the tests have to run in the order they
 * stand in.
 */
#include "toolkit/result.h"

#include <gtest/gtest.h>

namespace {

using TK::ResultT;

std::u16string Message(uint32_t value) {
    return TK::StringW::CStr(ResultT::GetMessage(value));
}

TEST(Result, MakeAndFields) {
    // 4757 is 0x1295 and goes into the upper half. With 0x20000000, which is set in each made
    // value, and 0x80000000 for failure, the upper half becomes 0xB295.
    EXPECT_EQ(ResultT::Make(4757, 2, true), 0xB2950002u);
    EXPECT_EQ(ResultT::Make(0, 0, false), 0x20000000u);
    EXPECT_EQ(ResultT::Category(0x20000000u), 0u);
    EXPECT_EQ(ResultT::Code(0x20000000u), 0u);
    EXPECT_EQ(ResultT::Category(0x8007000Eu), 7u);
    EXPECT_EQ(ResultT::Code(0x8007000Eu), 14u);
    // Oversized fields are cut instead of spilling over: the category keeps 13 bits, 0x1FFF, and
    // the code 16 bits, 0x2345.
    EXPECT_EQ(ResultT::Make(0xFFFF, 0x12345, false), 0x3FFF2345u);
}

TEST(Result, BuiltInTexts) {
    struct Case {
        uint32_t value;
        const char16_t* text;
    } cases[] = {
        {0x8007000Eu, u"Out of memory"},
        {0xB1032EF5u, u"SOCKERR_CONNRESET"},
        {0xB1032EE0u, u"SOCKERR_SOCKETERR"},
        {0x31032EE0u, u"SOCKERR_SOCKETERR"},  // the failure flag plays no part
        {0xB1040201u, u"XML_PARSE_ERROR"},
        {0xB1040203u, u"XML_ATTRIBUTE_NOT_EXPECTED"},
        // The exporter front's table is not registered yet.
        {0xB2950001u, u"Unknown category 4757 error 1"},
        {0xB1032EF6u, u"Unknown category 4355 error 12022"},
    };
    for (const auto& c : cases) EXPECT_EQ(Message(c.value), c.text);
}

TEST(Result, RegisteredTableAndFallback) {
    static const TK::ErrorTextEntry table[] = {{1, u"Server name not set"},
                                               {2, u"Server folder not set"}};
    TK::ErrorText::RegisterCategory(4757, 2, table);
    EXPECT_EQ(Message(ResultT::Make(4757, 2, true)), u"Server folder not set");
    EXPECT_EQ(Message(0xB2950003u), u"Unknown category 4757 error 3");
    // Registering again keeps the texts.
    TK::ErrorText::RegisterCategory(4757, 2, table);
    EXPECT_EQ(Message(0xB2950001u), u"Server name not set");
    static const TK::ErrorTextEntry none[] = {{5, u"never"}};
    // The count decides, not the array: with 0 entries announced, code 5 is not found.
    TK::ErrorText::RegisterCategory(4758, 0, none);
    EXPECT_EQ(TK::ErrorText::Find(ResultT::Make(4758, 5, true)), nullptr);
}

TEST(Result, SharedTextRecord) {
    ResultT a(0xB2490001u);
    a.SetTexts(u"message", u"detail");
    ResultT b = a;
    // Only a lets go of the shared record. Its text then reads as an empty string and not as null,
    // while b keeps both texts.
    a.ReleaseTexts();
    EXPECT_EQ(std::u16string(a.MessageText()), u"");
    EXPECT_EQ(std::u16string(b.MessageText()), u"message");
    EXPECT_EQ(std::u16string(b.DetailText()), u"detail");
    EXPECT_TRUE(b.Failed());
}

}  // namespace
