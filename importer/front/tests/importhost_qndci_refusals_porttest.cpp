// The import host program with the installed importer module against the
// media-server stand-in, on ffmpeg-made MXF files the road reads in part or
// not at all: H.264 without sound opens video only; H.264 with stereo PCM
// gives its pictures as ffmpeg decodes them and its sound as silence, and the
// sound read ends; a picture that is not H.264 is refused at open with a text
// that names it; an IPv6 server address is refused as such, not as a server that is not
// there.

#include <gtest/gtest.h>

#include <string>

#include "importer/front/tests/importhost_run.h"
#include "importer/mediaserver/tests/server_media.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/test_support.h"

namespace {

class ImportHostQndciRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        importhosttest::UsePrivateFolders(folder_.Path());
        ASSERT_TRUE(server_.Start()) << server_.Error();
    }
    // An ffmpeg-made 4 s MXF file of 320x240p25 pictures, with a 1 kHz sine as
    // input 1 for the options to map, placed in the stand-in's folder as media/NAME.mxf.
    std::string Place(const std::string& name, const std::string& options) {
        const std::string file = folder_.Join(name + ".mxf");
        const std::string command =
            "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
            "testsrc2=size=320x240:rate=25 -f lavfi -i "
            "sine=frequency=1000:sample_rate=48000 -t 4 -map 0:v " +
            options + " -f mxf " + kelix_test::Quote(file);
        EXPECT_EQ(kelix_test::RunCommand(command), 0) << command;
        servertest::PlaceFile(server_, "media/" + name + ".mxf", file,
                              servertest::FrameTable(file));
        return file;
    }
    std::string Host(const std::string& arguments, int* status) {
        return importhosttest::RunHost({folder_.Path(), KELIX_INGESTOR_MODULE, true}, arguments,
                                       status);
    }
    // Every frame the host wrote equals ffmpeg's decode of the file.
    void ExpectFramesOf(const std::string& file, const std::string& dump, size_t frames) {
        const std::string expected = importhosttest::Ffmpeg(
            "-i " + kelix_test::Quote(file) + " -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        const size_t bytes = 320 * 240 * 4;
        ASSERT_EQ(expected.size(), frames * bytes);
        ASSERT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(dump), expected,
                                                importhosttest::FirstFrames(int(frames)), bytes));
    }

    kelix_test::TempFolder folder_{"importhost_qndci_refusals"};
    qxtest::FakeMediaServer server_;
};

const std::string kH264 = "-c:v libx264 -bf 0 -g 25 -preset ultrafast -pix_fmt yuv420p ";

TEST_F(ImportHostQndciRefusals, H264WithoutSoundOpensVideoOnly) {
    const std::string file = Place("silent", kH264);
    const std::string video = folder_.Join("v.bgra");
    int status = 1;
    const std::string out =
        Host("open '" + server_.Url("media/silent.mxf") + "' --frames 100 --dump-video " + video,
             &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=320 height=240 rate=25/1 frames=100 audio_rate=0 "),
              std::string::npos)
        << out;
    ExpectFramesOf(file, video, 100);
}

TEST_F(ImportHostQndciRefusals, StereoPcmReadsAsSilenceAndTheReadEnds) {
    const std::string file = Place("stereo", kH264 + "-map 1:a -c:a pcm_s16le -ac 2");
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    int status = 1;
    const std::string out =
        Host("open '" + server_.Url("media/stereo.mxf") + "' --frames 100 --dump-video " + video +
                 " --dump-audio " + audio,
             &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("audio_rate=48000 channels=2 "), std::string::npos) << out;
    EXPECT_EQ(out.find("is not allocated"), std::string::npos) << out;
    ExpectFramesOf(file, video, 100);
    const std::string floats = kelix_test::ReadFile(audio);
    ASSERT_GE(floats.size(), 4u * 48000 * 2 * 4);
    EXPECT_EQ(floats, std::string(floats.size(), '\0'));
}

TEST_F(ImportHostQndciRefusals, APictureThatIsNotH264IsRefusedByName) {
    const struct {
        std::string name, options, text;
    } cases[] = {
        {"mpeg2", "-map 1:a -c:v mpeg2video -c:a pcm_s16le",
         "MXF picture is MPEG-2 video: only H.264 video is read"},
        {"jpeg2000", "-map 1:a -c:v jpeg2000 -c:a pcm_s16le",
         "MXF picture is JPEG 2000: only H.264 video is read"},
        {"jpeg2000_silent", "-c:v jpeg2000", "MXF picture is JPEG 2000: only H.264 video is read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Place(c.name, c.options);
        int status = 0;
        const std::string out =
            Host("open '" + server_.Url("media/" + c.name + ".mxf") + "' --frames 1", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find("text=\"ZEL Importer returned an error [" + c.text + "]\""),
                  std::string::npos)
            << out;
    }
}

// The stand-in listens on 127.0.0.1 only: a closed port and a bracketed IPv6 address both
// fail, each with its own cause.
TEST_F(ImportHostQndciRefusals, AnIpv6AddressIsRefusedByName) {
    Place("clip", kH264);
    const std::string url = server_.Url("media/clip.mxf");
    const std::string ipv6 = "qndci://[::1]" + url.substr(url.rfind(':'));
    const struct {
        std::string url, text;
    } cases[] = {
        {ipv6,
         "The media server address is an IPv6 address: the media server is reached over IPv4 "
         "only"},
        {"qndci://127.0.0.1:1/media/clip.mxf", "URL is invalid (cannot contact server)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        int status = 0;
        const std::string out = Host("open '" + c.url + "' --frames 1", &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("text=\"ZEL Importer returned an error [" + c.text), std::string::npos)
            << out;
    }
}

}  // namespace
