// Exports from the installation (build/install: egressor and its plug-in
// folder with the six modules) through exporthost: a 60 s 1920x1080p25
// sequence with stereo sound, timecode 10:00:00:00 and pop-on captions, to
// HLS-MP4 on file:// and delivered by FTPS to pyftpdlib, and to MXF
// delivered to the media-server stand-in. Every output is read back by
// ffprobe, mediainfo or xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "exporter/tests/anc_track.h"
#include "testing/peers/fake_media_server.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace {

constexpr int kFrames = 1500;             // 60 s at 25 fps
constexpr long long kTenOClock = 900000;  // 10:00:00:00 in frames
const char* kSequence = " --size 1920x1080 --rate 25/1 --set ZELRDDScaleFactor=0";

std::string Host(const std::string& args, const std::string& env = "") {
    std::string out;
    const int status =
        kelix_test::RunCommand(env + " " + EXPORTHOST_PROGRAM + kSequence + " --timecode " +
                                   std::to_string(kTenOClock) + " " + args,
                               &out, true);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("export: 0x00000000"), std::string::npos) << out;
    return out;
}

std::string Probe(const std::string& args, const std::string& path) {
    return kelix_test::CommandOutput("ffprobe -v error " + args + " " + kelix_test::Quote(path));
}

std::string X264Settings(const std::string& path) {
    return kelix_test::CommandOutput("mediainfo --Inform='Video;%Encoded_Library_Settings%' " +
                                     kelix_test::Quote(path));
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every file of the HLS-MP4 presentation read back: playlists and segments
// through ffmpeg, the WebVTT tracks and JPEG sheets by ffprobe, the XML
// files by xmllint. `frames` pictures were exported.
void CheckPresentation(const std::string& folder, int frames) {
    SCOPED_TRACE(folder);
    const std::string master = folder + "/clip.m3u8";
    std::string errors;
    EXPECT_EQ(kelix_test::RunCommand("ffmpeg -v error -i " + kelix_test::Quote(master) +
                                         " -map 0 -c copy -f null - 2>&1",
                                     &errors),
              0);
    EXPECT_EQ(errors, "");
    const std::string streams = Probe(
        "-count_packets -show_entries stream=codec_name,width,height,nb_read_packets -of csv=p=0",
        master);
    EXPECT_NE(streams.find("h264,1920,1080," + std::to_string(frames)), std::string::npos)
        << streams;
    EXPECT_NE(streams.find("aac,"), std::string::npos) << streams;
    const std::string text = kelix_test::ReadFile(master);
    EXPECT_NE(text.find("RESOLUTION=1920x1080,FRAME-RATE=25.000"), std::string::npos) << text;

    EXPECT_EQ(Probe("-show_entries stream=codec_name -of csv=p=0", folder + "/clip_subtitle.vtt"),
              "webvtt\n");
    EXPECT_NE(kelix_test::ReadFile(folder + "/clip_subtitle.vtt").find("CAPTION 1"),
              std::string::npos);
    EXPECT_EQ(Probe("-show_entries stream=codec_name -of csv=p=0", folder + "/clip_thumbnail.vtt"),
              "webvtt\n");
    // Sheets of 5 x 5 tiles of the size the cues name.
    std::smatch tile;
    const std::string cues = kelix_test::ReadFile(folder + "/clip_thumbnail.vtt");
    ASSERT_TRUE(std::regex_search(cues, tile, std::regex("#xywh=0,0,([0-9]+),([0-9]+)\""))) << cues;
    const std::string sheet = "mjpeg," + std::to_string(5 * std::stoi(tile[1])) + "," +
                              std::to_string(5 * std::stoi(tile[2])) + "\n";
    int sheets = 0;
    for (const std::string& name : FilesIn(folder)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) {
            ++sheets;
            EXPECT_EQ(Probe("-show_entries stream=codec_name,width,height -of csv=p=0",
                            folder + "/" + name),
                      sheet)
                << name;
        }
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
            EXPECT_EQ(
                kelix_test::RunCommand("xmllint --noout " + kelix_test::Quote(folder + "/" + name)),
                0)
                << name;
    }
    EXPECT_GE(sheets, 1);
    for (const char* xml :
         {"clip_index.xml", "clip_metadata_initial.xml", "clip_metadata_complete.xml"})
        EXPECT_TRUE(std::filesystem::exists(folder + "/" + xml)) << xml;
    EXPECT_EQ(kelix_test::CommandOutput("xmllint --xpath 'string(//@timecodestart)' " +
                                        kelix_test::Quote(folder + "/clip_metadata_complete.xml")),
              "10:00:00:00\n");
}

// No file below the folder and no text of the run holds the secret.
void ExpectNoSecret(const std::string& folder, const std::string& output,
                    const std::string& secret) {
    EXPECT_EQ(output.find(secret), std::string::npos);
    std::string found;
    kelix_test::RunCommand(
        "grep -rl -- " + kelix_test::Quote(secret) + " " + kelix_test::Quote(folder), &found);
    EXPECT_EQ(found, "");
}

// The CEA-608 text of the first field carried by an MXF's ANC track: ffmpeg
// copies the track's packets out; in each caption data packet (0x96 0x69)
// the cc_data section (0x72, then the count) holds triples, and each one
// marked 0xFC gives one pair, read without its parity bits. Control codes
// and padding are left out.
std::string AncCaptionText(const std::string& mxf) {
    const std::string data = exporttest::AncTrackBytes(mxf);
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    std::string text;
    for (std::size_t i = 0; i + 10 < data.size(); ++i) {
        if (at(i) != 0x96 || at(i + 1) != 0x69 || at(i + 7) != 0x72) continue;
        const std::size_t count = at(i + 8) & 0x1F;
        for (std::size_t t = 0; t < count && i + 11 + 3 * t < data.size(); ++t) {
            const std::size_t triple = i + 9 + 3 * t;
            // A first byte below 0x20 starts a control code.
            if (at(triple) != 0xFC || (at(triple + 1) & 0x7F) < 0x20) continue;
            for (const std::size_t k : {triple + 1, triple + 2}) {
                const char c = static_cast<char>(at(k) & 0x7F);
                if (c >= 0x20 && c < 0x7F) text.push_back(c);
            }
        }
    }
    return text;
}

TEST(ExportInstalled, HlsMp4AndMxfFromTheInstallation) {
    kelix_test::TempFolder folder("export_installed_hls");
    // (a) HLS-MP4 on file://.
    const std::string out = Host("--format 1 --length " + std::to_string(kFrames) +
                                 " --caption-script 10 --export " + folder.Join("clip.m3u8"));
    CheckPresentation(folder.Path(), kFrames);
    const std::string hlsSettings = X264Settings(folder.Join("clip_video.mp4"));
    ASSERT_NE(hlsSettings.find("keyint="), std::string::npos) << hlsSettings;

    // (b) MXF delivered to the media-server stand-in.
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    Host("--format 0 --length " + std::to_string(kFrames) +
         " --caption-script 10 --set ZELRDDEnableServer=1 --set ZELRDDServerAddress=127.0.0.1:" +
         std::to_string(server.Port()) + " --set ZELRDDServerFolder=news --export /o/take.mxf");
    const std::string mxf = folder.WriteFile("take.mxf", server.ReadFile("news/take"));
    const std::string probe = Probe(
        "-show_entries stream=codec_type,codec_name,width,height:format=format_name,duration:"
        "format_tags=timecode -of flat",
        mxf);
    for (const char* want : {"format.format_name=\"mxf\"", "codec_name=\"h264\"", "width=1920",
                             "height=1080", "codec_name=\"aac\"", "format.duration=\"60.000000\"",
                             "format.tags.timecode=\"10:00:00:00\"", "codec_type=\"data\""})
        EXPECT_NE(probe.find(want), std::string::npos) << want << "\n" << probe;
    const std::string info = kelix_test::CommandOutput("mediainfo " + kelix_test::Quote(mxf));
    EXPECT_NE(info.find("10:00:00:00"), std::string::npos) << info;
    EXPECT_EQ(X264Settings(mxf), hlsSettings);
    const std::string captions = AncCaptionText(mxf);
    EXPECT_NE(captions.find("CAPTION 1CAPTION 2CAPTION 3CAPTION 4CAPTION 5CAPTION 6"),
              std::string::npos)
        << captions;
}

TEST(ExportInstalled, MxfAncTrackCarriesTheCaptions) {
    kelix_test::TempFolder folder("export_installed_anc");
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    // 5 s with a pop-on caption every 2 s: "CAPTION 1" to "CAPTION 3".
    Host(
        "--format 0 --length 125 --caption-script 2 --set ZELRDDEnableServer=1 --set "
        "ZELRDDServerAddress=127.0.0.1:" +
        std::to_string(server.Port()) + " --set ZELRDDServerFolder=news --export /o/cc.mxf");
    const std::string mxf = folder.WriteFile("cc.mxf", server.ReadFile("news/cc"));
    EXPECT_NE(Probe("-show_entries stream=codec_type -of csv=p=0", mxf).find("data"),
              std::string::npos);
    const std::string text = AncCaptionText(mxf);
    EXPECT_NE(text.find("CAPTION 1CAPTION 2CAPTION 3"), std::string::npos) << text;
}

TEST(ExportInstalled, HlsMp4DeliveredByFtpsTrustsTheConfiguredCa) {
    auto ftps = testpeers::Peer::Start("ftps");
    ASSERT_TRUE(ftps) << testpeers::Peer::LastError();
    const std::string password = ftps->Get("password");
    const std::string out = Host(
        "--format 1 --length 250 --caption-script 4 --set ZELMp4FtpEnable=1 --set "
        "ZELMp4FtpsEnable=1 --set ZELMp4FtpUser=" +
            ftps->Get("user") + " --set ZELMp4FtpPswd=" + password +
            " --set ZELMp4FTPServerAddress=127.0.0.1:" + ftps->Get("port") +
            " --set ZELMp4FTPServerFolder=hls --export /exports/clip.m3u8",
        "KELIX_TLS_CA_FILE=" + kelix_test::Quote(ftps->Get("ca")));
    const std::string root = ftps->Get("root") + "/hls";
    CheckPresentation(root, 250);
    ExpectNoSecret(root, out, password);
    ExpectNoSecret(ftps->Dir(), "", "tester:" + password);
}

}  // namespace
