// A name that is no setting of the importer is refused naming the settings near it.
#include "importer/net/setting_names.h"
#include "importer/net/number_settings.h"
#include "toolkit/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SettingNames, ANameThatIsNoSettingIsToldWithThoseNearIt) {
    const struct {
        std::u16string name;
        std::string refusal;  // "": a setting
    } cases[] = {
        {u"HTTP/MaxSegmentKB", ""},
        {u"HTTP/Auth/AccessToken", ""},
        {u"HTTP/Auth/ClientID", ""},
        {u"HTTP/Referrer", ""},
        {u"Pipeline/ActiveUpdate", ""},
        // Letter case tells names apart.
        {u"HTTP/MaxSegmentKb",
         "\"HTTP/MaxSegmentKb\" is not taken: the importer has no setting of that name (near "
         "it: HTTP/MaxSegmentKB)"},
        {u"http/lowspeedsecond",
         "\"http/lowspeedsecond\" is not taken: the importer has no setting of that name (near "
         "it: HTTP/LowSpeedSeconds)"},
        {u"HTTP/Auth/Token",
         "\"HTTP/Auth/Token\" is not taken: the importer has no setting of that name (near it: "
         "HTTP/Auth/AccessToken, HTTP/Auth/ClientID, HTTP/Auth/TokenServer)"},
        {u"Pipeline/Active",
         "\"Pipeline/Active\" is not taken: the importer has no setting of that name (near it: "
         "Pipeline/ActiveUpdate)"},
        // What cannot be seen, or a letter of another script, is named.
        {u"HTTP/Referrer ",
         "\"HTTP/Referrer \" is not taken: the importer has no setting of that name (near it: "
         "HTTP/Referrer)"},
        {u"HTTP/LowSpeed\tSeconds",
         "\"HTTP/LowSpeed<U+0009>Seconds\" is not taken: the importer has no setting of that "
         "name (near it: HTTP/LowSpeedSeconds)"},
        {u"HTTP/MaxSegment\u200BKB",
         "\"HTTP/MaxSegment<zero-width space>KB\" is not taken: the importer has no setting of "
         "that name (near it: HTTP/MaxSegmentKB)"},
        {u"HTTP/MaxSegment\u039AB",
         "\"HTTP/MaxSegment<U+039A>B\" is not taken: the importer has no setting of that name "
         "(near it: HTTP/MaxSegmentKB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(HLS::IsSettingName(c.name), c.refusal.empty());
        EXPECT_EQ(HLS::UnknownSettingRefusal(c.name), c.refusal);
    }
    // Nothing near and no group of settings: all of them, none read only at the start.
    const std::string all = HLS::UnknownSettingRefusal(u"Volume");
    EXPECT_EQ(all,
              "\"Volume\" is not taken: the importer has no setting of that name (its settings: "
              "HTTP/Auth/AccessToken, HTTP/Auth/ClientID, HTTP/Auth/TokenServer, "
              "HTTP/ConnectTimeoutMS, HTTP/LowSpeedLimit, HTTP/LowSpeedSeconds, "
              "HTTP/MaxPlaylistKB, HTTP/MaxSegmentKB, HTTP/Referrer, "
              "HTTP/TransferTimeoutSeconds, Pipeline/ActiveUpdate)");
    // A long name is shown cut.
    const std::u16string long_name(200, u'z');
    EXPECT_EQ(HLS::UnknownSettingRefusal(long_name).rfind(
                  "\"" + std::string(80, 'z') + "\"... is not", 0),
              0u);
}

// The keys the importer fills from its configuration files and reads only when it starts
// are refused, naming where each is set: a script's value would never act.
TEST(SettingNames, AKeyReadOnlyAtTheStartIsRefusedNamingWhereItIsSet) {
    const struct {
        const char16_t* name;
        const char* where;
        const char* when = "once, when it starts";
    } cases[] = {
        {u"App/Code", "Application/Code of the importer's configuration file ingestor.xml"},
        {u"Cache/AppFolder",
         "WebCache/SubFolder of the importer's configuration file ingestor.xml"},
        {u"Cache/EnableExternal",
         "WebCache/ExternalCache of the importer's configuration file ingestor.xml"},
        {u"Cache/InstanceLimit",
         "WebCache/InstanceLimit of the importer's configuration file ingestor.xml"},
        {u"Cache/RootFolder",
         "WebCache/DiskFolder of the importer's configuration file ingestor.xml"},
        {u"Cache/Socket", "Cache/Socket of the cache server's configuration file stashd.xml",
         "at each open"},
        {u"HTTP/Auth/Logging",
         "Web/AuthLogLevel of the importer's configuration file ingestor.xml"},
        {u"HTTP/TLS/MinVersion",
         "Web/TLSMinLevel of the importer's configuration file ingestor.xml"},
        {u"HTTP/WorkerCount", "Web/WorkerCount of the importer's configuration file ingestor.xml"},
    };
    for (const auto& c : cases) {
        const std::string name = TK::Utf16ToUtf8(c.name);
        SCOPED_TRACE(name);
        EXPECT_FALSE(HLS::IsSettingName(c.name));
        EXPECT_EQ(HLS::UnknownSettingRefusal(c.name),
                  "\"" + name +
                      "\" is not taken: the importer reads it " + c.when + ", from " + c.where +
                      "; a script's value would not act");
    }
}

// One of another letter case is pointed to, with where it is set.
TEST(SettingNames, AStartOnlyKeyOfAnotherLetterCaseIsPointedTo) {
    EXPECT_EQ(HLS::UnknownSettingRefusal(u"Cache/Enableexternal"),
              "\"Cache/Enableexternal\" is not taken: the importer has no setting of that name; "
              "Cache/EnableExternal (of another letter case) is read once, when it starts, from "
              "WebCache/ExternalCache of the importer's configuration file ingestor.xml; a "
              "script's value would not act");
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
