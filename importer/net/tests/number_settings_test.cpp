// The importer's number settings read one way: an integer of either kind or decimal text
// (a panel script's), within the setting's range; a value that cannot be taken is named
// where it is set and read as the default.
#include <gtest/gtest.h>

#include <string>

#include "importer/net/number_settings.h"
#include "importer/net/property_bag.h"

namespace {

using HLS::NumberSetting;

// Each row stores one value under the setting's name, by the route its kind selects, and compares
// what ReadNumberSetting returns. The integers go through the same range check as text: 3000000 is
// over the 2097152 limit of kMaxPlaylistKB, so its default, 32768, comes back.
TEST(NumberSettings, IntegersAndTextAlike) {
    enum Kind { kInt, kInt2, kText };
    const struct {
        const NumberSetting* setting;
        // Selects which of the next two members is stored; the other is ignored.
        Kind kind;
        std::int32_t number;
        // Null in the integer rows. A kText row needs a real string, since it is handed to
        // SetString.
        const char16_t* text;
        std::int64_t read;
    } cases[] = {
        {&HLS::kMaxSegmentKB, kText, 0, u"1", 1},
        {&HLS::kMaxSegmentKB, kInt, 1, nullptr, 1},
        {&HLS::kMaxSegmentKB, kInt2, 7, nullptr, 7},
        {&HLS::kMaxPlaylistKB, kText, 0, u"1", 1},
        {&HLS::kMaxPlaylistKB, kText, 0, u"2097152", 2097152},
        {&HLS::kMaxPlaylistKB, kText, 0, u"2097153", 32768},  // past 2 GiB: the default
        {&HLS::kMaxPlaylistKB, kInt, 3000000, nullptr, 32768},
        {&HLS::kMaxSegmentKB, kText, 0, u"0", 262144},
        {&HLS::kMaxSegmentKB, kText, 0, u"abc", 262144},
        {&HLS::kMaxSegmentKB, kText, 0, u"-5", 262144},
        {&HLS::kMaxSegmentKB, kText, 0, u"", 262144},
        {&HLS::kLowSpeedLimit, kText, 0, u"1000", 1000},
        {&HLS::kTransferTimeoutSeconds, kText, 0, u"3", 3},
        {&HLS::kConnectTimeoutMs, kText, 0, u"1.5", 30000},
        {&HLS::kActiveUpdate, kText, 0, u"1", 1},
        {&HLS::kActiveUpdate, kText, 0, u"yes", 0},
        {&HLS::kActiveUpdate, kInt, 1, nullptr, 1},
        {&HLS::kActiveUpdate, kInt, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " " << (c.text ? "text" : "number"));
        // A fresh bag for each row: several rows share a setting, and a value left from an earlier
        // one could hide a write that failed.
        PropertyBag bag;
        if (c.kind == kText) bag.SetString(c.setting->name, c.text);
        if (c.kind == kInt) bag.SetInt(c.setting->name, c.number);
        if (c.kind == kInt2) {
            // PutInt2 is called with the bag locked, unlike the two Set calls above, and the lock
            // is given back before the setting is read.
            bag.Lock();
            bag.PutInt2(c.setting->name, c.number);
            bag.Unlock();
        }
        EXPECT_EQ(HLS::ReadNumberSetting(bag, *c.setting), c.read);
    }
    PropertyBag empty;
    // A name that was never stored reads as the default: 256 << 10 is 262144, the number the
    // refused rows above expect as well.
    EXPECT_EQ(HLS::ReadNumberSetting(empty, HLS::kMaxSegmentKB), 256 << 10);
    EXPECT_EQ(HLS::ReadNumberSetting(empty, HLS::kLowSpeedSeconds), 60);
}

// The check works on a name and a text alone, without a bag. Messages are compared whole, so
// wording, quotes and units are all fixed here. Text that is not an optional sign followed by
// digits is "no whole number"; digits beyond the range "lie outside" it, even when they are too
// long for a 64-bit integer.
TEST(NumberSettings, AValueThatCannotBeTakenIsNamed) {
    const struct {
        const char16_t* name;
        std::u16string text;
        std::string refusal;  // "": taken
    } cases[] = {
        {u"HTTP/MaxSegmentKB", u"1", ""},
        {u"HTTP/MaxSegmentKB", u"2097152", ""},
        {u"HTTP/MaxSegmentKB", u"000000000000000000000001", ""},
        {u"HTTP/MaxSegmentKB", u"abc",
         "HTTP/MaxSegmentKB=\"abc\" is not taken: it is no whole number of 1 to 2097152 KiB"},
        {u"HTTP/MaxPlaylistKB", u"0",
         "HTTP/MaxPlaylistKB=\"0\" is not taken: it lies outside 1 to 2097152 KiB"},
        {u"HTTP/LowSpeedSeconds", u"1.5",
         "HTTP/LowSpeedSeconds=\"1.5\" is not taken: it is no whole number of 1 to 100000 s"},
        {u"HTTP/TransferTimeoutSeconds", u" 5",
         "HTTP/TransferTimeoutSeconds=\" 5\" is not taken: it is no whole number of 1 to 100000 "
         "s"},
        // Whole numbers outside the range, whatever their size or sign, name the range.
        {u"HTTP/LowSpeedLimit", u"-1",
         "HTTP/LowSpeedLimit=\"-1\" is not taken: it lies outside 1 to 2147483647 bytes a second"},
        {u"HTTP/ConnectTimeoutMS", u"99999999999999999999",
         "HTTP/ConnectTimeoutMS=\"99999999999999999999\" is not taken: it lies outside 1 to "
         "2147483647 ms"},
        {u"HTTP/ConnectTimeoutMS", u"-99999999999999999999",
         "HTTP/ConnectTimeoutMS=\"-99999999999999999999\" is not taken: it lies outside 1 to "
         "2147483647 ms"},
        {u"Pipeline/ActiveUpdate", u"2",
         "Pipeline/ActiveUpdate=\"2\" is not taken: it lies outside 0 to 1"},
        {u"Pipeline/ActiveUpdate", u"-",
         "Pipeline/ActiveUpdate=\"-\" is not taken: it is no whole number of 0 to 1"},
        // Empty text is no whole number either: it does not stand for the default.
        {u"HTTP/MaxSegmentKB", u"",
         "HTTP/MaxSegmentKB=\"\" is not taken: it is no whole number of 1 to 2097152 KiB (its "
         "default: 262144)"},
        // No number setting: any text.
        {u"HTTP/Auth/AccessToken", u"abc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(HLS::NumberSettingRefusal(c.name, c.text), c.refusal);
    }
    // A long value is shown cut.
    const std::u16string long_text(100, u'x');
    // Of the 100 characters the first 40 are shown, and the dots follow the closing quote, so they
    // cannot be taken for part of the value.
    EXPECT_EQ(HLS::NumberSettingRefusal(u"HTTP/MaxSegmentKB", long_text),
              "HTTP/MaxSegmentKB=\"" + std::string(40, 'x') +
                  "\"... is not taken: it is no whole number of 1 to 2097152 KiB");
}

// Whole multiples of 1024 are written in MiB: 262144 / 1024 is 256. 1536 would be 1.5 MiB, so it
// stays in KiB rather than being rounded.
TEST(NumberSettings, KibTexts) {
    EXPECT_EQ(HLS::KibText(262144), "256 MiB");
    EXPECT_EQ(HLS::KibText(1), "1 KiB");
    EXPECT_EQ(HLS::KibText(1536), "1536 KiB");
}

}  // namespace
