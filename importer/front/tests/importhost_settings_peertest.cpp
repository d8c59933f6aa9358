// Settings as a panel script gives them (`importhost --set NAME=VALUE`, text): the size
// limits hold as the time-outs do, a value the importer cannot take is refused naming the
// setting, the value and why, a download past a limit is told with the limit and its
// setting, and bodies that inflate without end are refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hostile_server.h"

namespace {

namespace fs = std::filesystem;

using importhosttest::ErrorEvent;
using importhosttest::ImportHostHls;

const char kTooLarge[] = "Curl file size exceeded: a download was larger than its size limit, ";

// The size-limit text for the limits in KiB.
std::string SizeLimitText(const std::string& segment, const std::string& playlist) {
    return kTooLarge +
           ("HTTP/MaxSegmentKB (" + segment + ") for a segment or HTTP/MaxPlaylistKB (" + playlist +
            ") for a playlist");
}

class ImportHostSettings : public ImportHostHls {
protected:
    // The "ts" presentation, its picture playlist grown past 4 KiB by a comment.
    std::string ServeLongPlaylist() {
        const std::string dir = Serve("ts");
        const std::string playlist = dir + "/stream_0.m3u8";
        kelix_test::WriteFile(
            playlist, std::regex_replace(hlstest::FileText(playlist), std::regex("#EXT-X-ENDLIST"),
                                         "# " + std::string(6000, 'x') + "\n#EXT-X-ENDLIST"));
        return dir;
    }
};

// Each size limit set as text holds: the download past it fails the open with a text
// naming the limit and its setting; the same limits well above the presentation open it.
TEST_F(ImportHostSettings, SizeLimitsGivenAsTextHold) {
    ServeLongPlaylist();
    const struct {
        std::string options, text;
    } cases[] = {
        {"--set HTTP/MaxPlaylistKB=1 ", SizeLimitText("256 MiB", "1 KiB")},
        {"--set HTTP/MaxSegmentKB=1 ", SizeLimitText("1 KiB", "32 MiB")},
        {"--set HTTP/MaxSegmentKB=2048 --set HTTP/MaxPlaylistKB=3 ",
         SizeLimitText("2 MiB", "3 KiB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        int status = 0;
        const std::string out =
            Host(c.options + "open '" + Url("ts/master.m3u8") + "' --frames 2", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_EQ(out.find("info "), std::string::npos) << out;
        EXPECT_NE(out.find(ErrorEvent(c.text)), std::string::npos) << out;
    }
    int status = 0;
    const std::string out =
        Host("--set HTTP/MaxPlaylistKB=64 --set HTTP/MaxSegmentKB=65536 open '" +
                 Url("ts/master.m3u8") + "' --frames 2",
             &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info "), std::string::npos) << out;
}

// A value a number setting cannot take, or a name that is no setting, is refused before
// anything is opened, naming the setting, the value (quoted) and why, or the names near a
// misspelt one (the panel script is told the same).
TEST_F(ImportHostSettings, AValueThatCannotBeTakenIsNamed) {
    const std::string twenty(20, '9');
    const std::string kHttp =
        "HTTP/ConnectTimeoutMS, HTTP/LowSpeedLimit, HTTP/LowSpeedSeconds, HTTP/MaxPlaylistKB, "
        "HTTP/MaxSegmentKB, HTTP/Referrer, HTTP/TransferTimeoutSeconds";
    const struct {
        std::string set, told;
    } cases[] = {
        {"HTTP/MaxSegmentKB=abc",
         "HTTP/MaxSegmentKB=\"abc\" is not taken: it is no whole number of 1 to 2097152 KiB"},
        {"HTTP/MaxPlaylistKB=0",
         "HTTP/MaxPlaylistKB=\"0\" is not taken: it lies outside 1 to 2097152 KiB"},
        {"HTTP/MaxPlaylistKB=4194304",
         "HTTP/MaxPlaylistKB=\"4194304\" is not taken: it lies outside 1 to 2097152 KiB"},
        {"HTTP/LowSpeedSeconds=5s",
         "HTTP/LowSpeedSeconds=\"5s\" is not taken: it is no whole number of 1 to 100000 s"},
        {"HTTP/TransferTimeoutSeconds=-1",
         "HTTP/TransferTimeoutSeconds=\"-1\" is not taken: it lies outside 1 to 100000 s"},
        {"HTTP/LowSpeedSeconds=" + twenty,
         "HTTP/LowSpeedSeconds=\"" + twenty + "\" is not taken: it lies outside 1 to 100000 s"},
        {"HTTP/LowSpeedSeconds=",
         "HTTP/LowSpeedSeconds=\"\" is not taken: it is no whole number of 1 to 100000 s (its "
         "default: 60)"},
        {"HTTP/LowSpeedLimit=1.5",
         "HTTP/LowSpeedLimit=\"1.5\" is not taken: it is no whole number of 1 to 2147483647 "
         "bytes a second"},
        {"Pipeline/ActiveUpdate=yes",
         "Pipeline/ActiveUpdate=\"yes\" is not taken: it is no whole number of 0 to 1"},
        {"HTTP/MaxSegmentKb=1024",
         "\"HTTP/MaxSegmentKb\" is not taken: the importer has no setting of that name (near it: "
         "HTTP/MaxSegmentKB)"},
        {"HTTP/NoSuchSetting=5",
         "\"HTTP/NoSuchSetting\" is not taken: the importer has no setting of that name (near "
         "it: " +
             kHttp + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        int status = 0;
        const std::string out =
            Host("--set '" + c.set + "' open '" + Url("ts/master.m3u8") + "' --frames 2", &status);
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find("importhost: --set " + c.told + "\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("open "), std::string::npos) << out;
        EXPECT_EQ(out.find("info "), std::string::npos) << out;
    }
    // The value given with a misspelt name is never told: it may be a token.
    int status = 0;
    const std::string out = Host(
        "--set HTTP/Auth/AccesToken=secret-value open '" + Url("ts/master.m3u8") + "' --frames 2",
        &status);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(
        out.find("importhost: --set \"HTTP/Auth/AccesToken\" is not taken: the importer has no "
                 "setting of that name (near it: HTTP/Auth/AccessToken)"),
        std::string::npos)
        << out;
    EXPECT_EQ(out.find("secret-value"), std::string::npos) << out;
}

// Each name the importer takes from a script acts: HTTP/Referrer reaches the server from the
// next download, and --clear gives a number setting back its default. A key the importer
// reads only when it starts, from its configuration files, is refused before the open,
// naming where it is set; so is a misspelt name given for later (--after), and a name with
// a character that cannot be seen, or one of another script, is shown with it named.
TEST_F(ImportHostSettings, EachNameTakenActsAndOneThatWouldNotIsRefused) {
    Serve("ts");
    int status = 0;
    std::string out = Host("--set HTTP/Referrer=http://panel.test/page open '" +
                               Url("ts/master.m3u8") + "' --frames 2",
                           &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("script at=0s set HTTP/Referrer\n"), std::string::npos) << out;
    std::size_t requests = 0, referred = 0;
    {
        std::istringstream lines(kelix_test::ReadFile(peer_->Get("ranges_log")));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("/ts/", 0) != 0) continue;
            ++requests;
            if (line.find("\"http://panel.test/page\"") != std::string::npos) ++referred;
        }
    }
    EXPECT_GT(requests, 2u);
    EXPECT_EQ(referred, requests) << kelix_test::ReadFile(peer_->Get("ranges_log"));

    // A segment limit of 1 KiB fails the open (SizeLimitsGivenAsTextHold); cleared, the
    // limit is its default again and the clip opens.
    out = Host("--set HTTP/MaxSegmentKB=1 --clear HTTP/MaxSegmentKB open '" +
                   Url("ts/master.m3u8") + "' --frames 2",
               &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("script at=0s clear HTTP/MaxSegmentKB\n"), std::string::npos) << out;
    EXPECT_NE(out.find("info "), std::string::npos) << out;
    EXPECT_EQ(out.find("size exceeded"), std::string::npos) << out;

    // A key read only when the importer starts, and where it is set.
    const auto atStart = [](const std::string& name, const std::string& where,
                            const std::string& when = "once, when it starts") {
        return "\"" + name + "\" is not taken: the importer reads it " + when + ", from " +
               where + "; a script's value would not act";
    };
    const std::string ingestor = " of the importer's configuration file ingestor.xml";
    const std::string stashd = "Cache/Socket of the cache server's configuration file stashd.xml";
    const struct {
        std::string options, told;
    } cases[] = {
        {"--set Cache/EnableExternal=0",
         atStart("Cache/EnableExternal", "WebCache/ExternalCache" + ingestor)},
        {"--set Cache/Socket=/nonexistent/s.socket", atStart("Cache/Socket", stashd, "at each open")},
        {"--set HTTP/WorkerCount=1", atStart("HTTP/WorkerCount", "Web/WorkerCount" + ingestor)},
        {"--set Cache/RootFolder=/tmp/x",
         atStart("Cache/RootFolder", "WebCache/DiskFolder" + ingestor)},
        {"--set Cache/AppFolder=x", atStart("Cache/AppFolder", "WebCache/SubFolder" + ingestor)},
        {"--set Cache/InstanceLimit=3",
         atStart("Cache/InstanceLimit", "WebCache/InstanceLimit" + ingestor)},
        {"--set HTTP/TLS/MinVersion=1.3",
         atStart("HTTP/TLS/MinVersion", "Web/TLSMinLevel" + ingestor)},
        {"--set HTTP/Auth/Logging=2", atStart("HTTP/Auth/Logging", "Web/AuthLogLevel" + ingestor)},
        {"--set App/Code=Adobe_AME", atStart("App/Code", "Application/Code" + ingestor)},
        {"--clear Cache/Socket", atStart("Cache/Socket", stashd, "at each open")},
        // Given for later, checked before the open as well.
        {"--after 1 --set HTTP/LowSpeedSecnds=5",
         "\"HTTP/LowSpeedSecnds\" is not taken: the importer has no setting of that name (near "
         "it: HTTP/LowSpeedSeconds)"},
        {"--after 0.5 --set HTTP/LowSpeedSeconds=0",
         "HTTP/LowSpeedSeconds=\"0\" is not taken: it lies outside 1 to 100000 s"},
        {"--set 'HTTP/MaxSegment\xCE\x9A"
         "B=1024'",
         "\"HTTP/MaxSegment<U+039A>B\" is not taken: the importer has no setting of that name "
         "(near it: HTTP/MaxSegmentKB)"},
        {"--set 'HTTP/LowSpeedSeconds\t=5'",
         "\"HTTP/LowSpeedSeconds<U+0009>\" is not taken: the importer has no setting of that "
         "name (near it: HTTP/LowSpeedSeconds)"},
        {"--set 'HTTP/LowSpeedSeconds =5'",
         "\"HTTP/LowSpeedSeconds \" is not taken: the importer has no setting of that name (near "
         "it: HTTP/LowSpeedSeconds)"},
        {"--set 'HTTP/MaxSegment\xE2\x80\x8B"
         "KB=1024'",
         "\"HTTP/MaxSegment<zero-width space>KB\" is not taken: the importer has no setting of "
         "that name (near it: HTTP/MaxSegmentKB)"},
        {"--set 'HTTP/LowSpeedSeconds= 64'",
         "HTTP/LowSpeedSeconds=\" 64\" is not taken: it is no whole number of 1 to 100000 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        out = Host(c.options + " open '" + Url("ts/master.m3u8") + "' --frames 2", &status);
        EXPECT_EQ(status, 2) << out;
        // The options up to the last one's name: "--set", "--after 1 --set".
        const std::string option = c.options.substr(0, c.options.find(' ', c.options.rfind("--")));
        EXPECT_NE(out.find("importhost: " + option + " " + c.told + "\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("script at="), std::string::npos) << out;
        EXPECT_EQ(out.find("info "), std::string::npos) << out;
    }
}

// --clear gives a setting back the value the importer's configuration file gives it: a
// Referrer set in ingestor.xml is sent again after a script's own was cleared; without one in
// the file, the built-in one is.
TEST_F(ImportHostSettings, ClearGivesBackTheConfigurationFilesValue) {
    Serve("ts");
    const std::string configured =
        ConfiguredModule(
        "<Web><Parameter name=\"HttpReferrer\" value=\"http://file.test/page\"/></Web>");
    const struct {
        const char* name;
        std::string plugin;
        std::string referer;  // as the server's log shows it (a pattern)
    } cases[] = {
        {"file's Referrer", "--plugin " + configured + " ", "\"http://file.test/page\""},
        {"no Referrer in the file", "", "\"http://ingestor.zel.local/\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t seen = kelix_test::ReadFile(peer_->Get("ranges_log")).size();
        int status = 0;
        const std::string out =
            Host(c.plugin + "--set HTTP/Referrer=http://panel.test/page --clear HTTP/Referrer open '" +
                     Url("ts/master.m3u8") + "' --frames 2",
                 &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("script at=0s clear HTTP/Referrer\n"), std::string::npos) << out;
        std::size_t requests = 0, referred = 0;
        std::istringstream lines(kelix_test::ReadFile(peer_->Get("ranges_log")).substr(seen));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("/ts/", 0) != 0) continue;
            ++requests;
            if (std::regex_search(line, std::regex("connection=[0-9]+ " + c.referer))) ++referred;
            EXPECT_EQ(line.find("panel.test"), std::string::npos) << line;
        }
        EXPECT_GT(requests, 2u);
        EXPECT_EQ(referred, requests) << kelix_test::ReadFile(peer_->Get("ranges_log"));
    }
}

// Bodies sent gzip that inflate far past the limits: a playlist past HTTP/MaxPlaylistKB, a
// segment past HTTP/MaxSegmentKB (given as text), each refused with the text naming it.
TEST_F(ImportHostSettings, InflatingBodiesAreRefused) {
    webtest::HostileServer hostile(folder_.Join("hostile.log"));
    ASSERT_TRUE(hostile) << hostile.Error();
    // The picture segments of a served presentation at the hostile server.
    const std::string dir = Serve("ts");
    const std::string playlist = dir + "/stream_0.m3u8";
    kelix_test::WriteFile(
        playlist, std::regex_replace(hlstest::FileText(playlist), std::regex("\n([^#\n][^\n]*)"),
                                     "\n" + hostile.Url("/inflate/96/$1")));
    ASSERT_NE(hlstest::FileText(playlist).find("/inflate/96/"), std::string::npos);
    const struct {
        std::string options, url, text;
    } cases[] = {
        {"", hostile.Url("/inflate/64/bomb.m3u8"), SizeLimitText("256 MiB", "32 MiB")},
        {"--set HTTP/MaxSegmentKB=16384 ", Url("ts/master.m3u8"),
         SizeLimitText("16 MiB", "32 MiB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        int status = 0;
        const std::string out = Host(c.options + "open '" + c.url + "' --frames 2", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_EQ(out.find("info "), std::string::npos) << out;
        EXPECT_NE(out.find(ErrorEvent(c.text)), std::string::npos) << out;
    }
    EXPECT_NE(hostile.Log().find("/inflate/96/"), std::string::npos) << hostile.Log();
}

}  // namespace
