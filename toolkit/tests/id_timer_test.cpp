/*
 * Checks identifiers, the microsecond timer and the time helpers. Identifier tests go from text or
 * bytes to the stored value and back, which shows the byte order and how bad text is reported.
 * Timer checks only ask for more than zero, so they do not depend on how exactly the system
 * sleeps.
 */
#include <gtest/gtest.h>

#include <thread>

#include "toolkit/id.h"
#include "toolkit/qx_time.h"
#include "toolkit/timer.h"

namespace {

std::u16string W(const TK::StringWPtr& s) {
    return TK::StringW::CStr(s);
}

TEST(Identifier, FormsOfTheFixedText) {
    auto id = TK::ID_I::Create(u"{00010203-0405-0607-0809-0A0B0C0D0E0F}");
    EXPECT_EQ(W(id->Format(2)), u"{00010203-0405-0607-0809-0A0B0C0D0E0F}");
    EXPECT_EQ(W(id->Format(3)), u"00010203-0405-0607-0809-0A0B0C0D0E0F");
    // This form prints the bytes as stored. The first three fields are kept low byte first, so
    // 00010203 reads 03020100 and 0405 reads 0504, while the last eight bytes keep their order.
    EXPECT_EQ(W(id->Format(1)),
              u"03020100050407060809"
              u"0A0B0C0D0E0F");
    EXPECT_EQ(W(id->Format(0)), u"");
    EXPECT_EQ(id->Value()[0], 0x03);
}

TEST(Identifier, ParseTable) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"{0a0b0c0d-0405-0607-0809-0a0b0c0d0e0f}", true},
        {"0a0b0c0d-0405-0607-0809-0a0b0c0d0e0f}", true},
        {"{0a0b0c0d-0405-0607-0809-0a0b0c0d0e0f", false},
        {"{0a0b0c0d-04050607-0809-0a0b0c0d0e0f}", false},
        {"{0a0b0c0g-0405-0607-0809-0a0b0c0d0e0f}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto id = TK::ID_I::Create(c.text);
        // Text that cannot be parsed gives an all-zero identifier, not a null handle. The opening
        // brace may be missing, the closing one may not.
        EXPECT_EQ(!id->IsZero(), c.ok) << c.text;
    }
    auto lower = TK::ID_I::Create("{0a0b0c0d-0405-0607-0809-0a0b0c0d0e0f}");
    EXPECT_EQ(lower->FormatNarrow(3), "0A0B0C0D-0405-0607-0809-0A0B0C0D0E0F");
}

TEST(Identifier, GeneratedIsVersionFour) {
    auto id = TK::ID_I::Generate();
    // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the variant,
    // binary 10.
    EXPECT_EQ(id->Value()[6] & 0xF0, 0x40);
    EXPECT_EQ(id->Value()[8] & 0xC0, 0x80);
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(TK::ID_I::FromBytes(bytes)->FormatNarrow(3), "04030201-0605-0807-090A-0B0C0D0E0F10");
}

TEST(Timer, NeverStartedReadsZeroAndStartedCounts) {
    TK::MicrosecondTimer t;
    EXPECT_EQ(t.Elapsed(), 0.0);
    t.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(t.Elapsed(), 0.0);
    EXPECT_GT(t.ElapsedUnits(), 0u);
}

TEST(QxTime, SleepZeroAndMakeTime) {
    QXLibrary::SleepMs(0);
    std::tm t{};
    t.tm_year = 100;
    t.tm_mon = 1;
    t.tm_mday = 29;
    t.tm_hour = 12;
    t.tm_isdst = 1;  // overridden: the library decides
    std::tm copy = t;
    // With -1 mktime works out daylight saving itself. Comparing against it keeps the test
    // independent of the machine's time zone.
    copy.tm_isdst = -1;
    EXPECT_EQ(QXLibrary::MakeTime(t), static_cast<int64_t>(std::mktime(&copy)));
}

}  // namespace
