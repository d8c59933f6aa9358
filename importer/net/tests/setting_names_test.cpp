// A name that is no setting of the importer is refused naming the settings near it.
#include "importer/net/setting_names.h"
#include "importer/net/number_settings.h"
#include "toolkit/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SettingNames, ANameThatIsNoSettingIsToldWithThoseNearIt) {
    const struct {
        const char16_t* name;
        const char* refusal;  // "": a setting
    } cases[] = {
        {u"HTTP/MaxSegmentKB", ""},
        {u"HTTP/Auth/AccessToken", ""},
        {u"Pipeline/ActiveUpdate", ""},
        {u"Cache/InstanceLimit", ""},
        // Letter case tells names apart.
        {u"HTTP/MaxSegmentKb",
         "HTTP/MaxSegmentKb is not taken: the importer has no setting of that name (near it: "
         "HTTP/MaxSegmentKB)"},
        {u"http/lowspeedsecond",
         "http/lowspeedsecond is not taken: the importer has no setting of that name (near it: "
         "HTTP/LowSpeedSeconds)"},
        {u"HTTP/Auth/Token",
         "HTTP/Auth/Token is not taken: the importer has no setting of that name (near it: "
         "HTTP/Auth/AccessToken, HTTP/Auth/ClientID, HTTP/Auth/Logging, "
         "HTTP/Auth/TokenServer)"},
        {u"Pipeline/Active",
         "Pipeline/Active is not taken: the importer has no setting of that name (near it: "
         "Pipeline/ActiveUpdate)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(HLS::IsSettingName(c.name), *c.refusal == 0);
        EXPECT_EQ(HLS::UnknownSettingRefusal(c.name), c.refusal);
    }
    // Nothing near and no group of settings: all of them.
    const std::string all = HLS::UnknownSettingRefusal(u"Volume");
    EXPECT_EQ(all.rfind("Volume is not taken: the importer has no setting of that name (its "
                        "settings: App/Code, ",
                        0),
              0u)
        << all;
    EXPECT_NE(all.find("HTTP/WorkerCount, Pipeline/ActiveUpdate)"), std::string::npos) << all;
    // A long name is shown cut.
    const std::u16string long_name(200, u'z');
    EXPECT_EQ(HLS::UnknownSettingRefusal(long_name).rfind(std::string(80, 'z') + "... is not", 0),
              0u);
}

}  // namespace

// The number settings are read by name too: each is a setting the panel script may set.
TEST(SettingNames, EveryNumberSettingIsASettingName) {
    for (const HLS::NumberSetting* setting :
         {&HLS::kLowSpeedSeconds, &HLS::kLowSpeedLimit, &HLS::kTransferTimeoutSeconds,
          &HLS::kConnectTimeoutMs, &HLS::kMaxSegmentKB, &HLS::kMaxPlaylistKB,
          &HLS::kActiveUpdate})
        EXPECT_TRUE(HLS::IsSettingName(setting->name)) << TK::Utf16ToUtf8(setting->name);
}
