#include "plugins/fmp4/web/index_generator.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "plugins/fmp4/web/index_handler.h"
#include "plugins/fmp4/web/tests/web_outputs_test_support.h"

namespace {

using INDEXLIB::INDEXFRAME;
using INDEXLIB::INDEXGENERATOR;

constexpr std::int32_t kNotInitialised = static_cast<std::int32_t>(0xB0180002u);
constexpr std::int32_t kInternal = static_cast<std::int32_t>(0xB0180001u);
constexpr const char* kUrl = "file:///out/clip_index.xml";

// Frames of one flat picture: every component's similarity 100, its level
// and variation as given.
INDEXFRAME Flat(std::int32_t frame, std::int32_t level, std::int32_t variation,
                std::uint32_t timecode = 0x10000000, bool statistics = true) {
    INDEXFRAME r;
    r.frameNumber = frame;
    r.timecode = timecode;
    r.timecodeValid = true;
    r.statisticsPresent = statistics;
    for (int k = 0; k < 3; ++k) {
        r.statistics[3 * k] = 100;
        r.statistics[3 * k + 1] = level;
        r.statistics[3 * k + 2] = variation;
    }
    return r;
}

// The attributes of every element with that name, in order.
std::vector<std::string> Elements(const std::string& text, const std::string& summary) {
    std::vector<std::string> out;
    const auto from = text.find("<summary type=\"" + summary + "\">");
    const auto to = text.find("</summary>", from);
    if (from == std::string::npos || to == std::string::npos) return out;
    const std::string part = text.substr(from, to - from);
    const std::regex segment("<segment ([^>]*) />");
    for (std::sregex_iterator it(part.begin(), part.end(), segment), end; it != end; ++it)
        out.push_back((*it)[1].str());
    return out;
}

class Index : public webtest::OutputsTest {
protected:
    std::int32_t Open(std::int32_t rate = 1, const char* master = "file:///out/clip.m3u8") {
        return generator_->Open(master, kUrl, 16, rate, nullptr, nullptr);
    }
    void SetUp() override {
        OutputsTest::SetUp();
        generator_ = INDEXGENERATOR::Create();
        ASSERT_NE(generator_, nullptr);
        generator_->AddRef();
    }
    void TearDown() override {
        generator_->Release();
        OutputsTest::TearDown();
    }
    INDEXGENERATOR* generator_ = nullptr;
};

TEST_F(Index, NoPictureGivesEmptySummariesAndAUrlWithoutSecrets) {
    EXPECT_EQ(generator_->AddFrame(Flat(0, 50, 0)), kNotInitialised);
    EXPECT_EQ(generator_->Finish(), kNotInitialised);
    ASSERT_EQ(Open(2, "ftp://editor:s3cret@media.example:2121/out/clip.m3u8?cafile=/x.pem#top"), 0);
    ASSERT_EQ(generator_->Finish(), 0);
    EXPECT_FALSE(generator_->IsOpen());
    EXPECT_EQ(File(kUrl),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<index version=\"1\" url=\"ftp://media.example:2121/out/clip.m3u8\" "
              "format=\"H264\" framerate=\"29.97fps\" timecoderate=\"29.97fps\">\n"
              " <summary type=\"colour\">\n"
              " </summary>\n"
              " <summary type=\"stillmovement\">\n"
              " </summary>\n"
              " <summary type=\"monochrome\">\n"
              " </summary>\n"
              " <summary type=\"blackwhite\">\n"
              " </summary>\n"
              "</index>\n");
    EXPECT_EQ(webtest::State().files[kUrl].closes, 1);
}

TEST_F(Index, PublicUrls) {
    const char* cases[][2] = {
        {"ftp://u:p@host/a/b.m3u8", "ftp://host/a/b.m3u8"},
        {"ftps://u@host:990/x.m3u8?cafile=c", "ftps://host:990/x.m3u8"},
        {"file:///out/x.m3u8", "file:///out/x.m3u8"},
        {"http://host/a@b/x.m3u8", "http://host/a@b/x.m3u8"},
        {"ftp://u:p%40q@host", "ftp://host"},
        {"ftp://a@b@host/x", "ftp://host/x"},
        {"plain/path.m3u8?q", "plain/path.m3u8"},
        // The path as a URI: a name's '#' and space encoded, escapes kept.
        {"file:///out/take#1 b.m3u8", "file:///out/take%231%20b.m3u8"},
        {"file:///out/50%25/x.m3u8?y=1", "file:///out/50%25/x.m3u8"},
        {"ftp://u:p@host/a b/x.m3u8", "ftp://host/a%20b/x.m3u8"},
        {"plain dir/x#.m3u8", "plain%20dir/x%23.m3u8"},
    };
    for (const auto& c : cases) EXPECT_EQ(INDEXLIB::PublicUrl(c[0]), c[1]) << c[0];
    EXPECT_EQ(INDEXLIB::PublicUrl(nullptr), "{unset}");
}

TEST_F(Index, PicturesWithoutStatisticsGiveOneNormalRunEach) {
    ASSERT_EQ(Open(), 0);
    for (int f = 0; f < 40; ++f)
        ASSERT_EQ(generator_->AddFrame(Flat(f, 50, 0, 0x10000000u + f, false)), 0);
    // Frame numbers follow on without gaps.
    EXPECT_EQ(generator_->AddFrame(Flat(41, 50, 0)), kInternal);
    ASSERT_EQ(generator_->Finish(), 0);
    const std::string text = File(kUrl);
    EXPECT_TRUE(Elements(text, "colour").empty()) << text;
    for (const char* summary : {"stillmovement", "monochrome", "blackwhite"}) {
        const auto runs = Elements(text, summary);
        ASSERT_EQ(runs.size(), 1u) << text;
        EXPECT_EQ(runs[0],
                  "timecode=\"10:00:00:00\" framenumber=\"0\" duration=\"40\" state=\"normal\"");
    }
}

// A cut at frame 60 between two flat pictures, with every fifth picture
// carrying no statistics: the segments still split at frame 60 with that
// picture's timecode, and the pictures without statistics are left out of
// the means.
TEST_F(Index, DecisionsFindTheirPictureByFrameNumber) {
    ASSERT_EQ(Open(2), 0);
    for (int f = 0; f < 120; ++f) {
        INDEXFRAME r =
            Flat(f, f < 60 ? 20 : 80, f < 60 ? 4 : 6,
                 0x10000000u + ((f / 30) << 8) + (f % 30 / 10 << 4) + f % 10, f % 5 != 4);
        if (!r.statisticsPresent) r.statistics[1] = r.statistics[4] = r.statistics[7] = 1000;
        if (f == 60)
            for (int k = 0; k < 3; ++k) r.statistics[3 * k] = 0;
        ASSERT_EQ(generator_->AddFrame(r), 0) << f;
    }
    ASSERT_EQ(generator_->Finish(), 0);
    const std::string text = File(kUrl);
    const auto segments = Elements(text, "colour");
    ASSERT_EQ(segments.size(), 2u) << text;
    EXPECT_EQ(segments[0],
              "timecode=\"10:00:00;00\" framenumber=\"0\" duration=\"60\" colmean=\"20/20/20\" "
              "colsd=\"0/0/0\" varmean=\"4/4/4\" varsd=\"0/0/0\"");
    EXPECT_EQ(segments[1],
              "timecode=\"10:00:02;00\" framenumber=\"60\" duration=\"60\" colmean=\"80/80/80\" "
              "colsd=\"0/0/0\" varmean=\"6/6/6\" varsd=\"0/0/0\"");
}

TEST_F(Index, LongSumsAndInvalidTimecodes) {
    ASSERT_EQ(Open(), 0);
    // Levels 0 and 70000 in turn: each squared deviation passes 2^30, so
    // 32-bit sums would wrap after four pictures.
    for (int f = 0; f < 1000; ++f) {
        INDEXFRAME r = Flat(f, f % 2 ? 70000 : 0, 10);
        r.timecodeValid = false;
        ASSERT_EQ(generator_->AddFrame(r), 0);
    }
    ASSERT_EQ(generator_->Finish(), 0);
    const auto segments = Elements(File(kUrl), "colour");
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0],
              "framenumber=\"0\" duration=\"1000\" colmean=\"35000/35000/35000\" "
              "colsd=\"35000/35000/35000\" varmean=\"10/10/10\" varsd=\"0/0/0\"");
}

TEST_F(Index, AFailedWriteIsReported) {
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(generator_->AddFrame(Flat(0, 50, 0)), 0);
    webtest::State().failSends = true;
    EXPECT_EQ(generator_->Finish(), static_cast<std::int32_t>(0xB0010003u));
    webtest::State().failSends = false;
    webtest::State().failFactory = true;
    EXPECT_EQ(Open(), static_cast<std::int32_t>(0xB0030008u));
    EXPECT_FALSE(generator_->IsOpen());
}

TEST_F(Index, HandlerReadsTheConfigurationAndFinishesOnClose) {
    WebVtt::INDEXHANDLER handler(true);
    VIDCONFIG::VIDEOCONFIG video;
    video.SetDimensions(1280, 720);
    video.SetImageAspect(16, 9);
    SMPTECONFIG::SMPTECONFIG smpte;
    smpte.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(2));
    ASSERT_EQ(handler.Open("file:///out/", "clip", "?k=v", "file:///out/clip.m3u8", 16, 1, &video,
                           &smpte),
              0);
    SAMPLECONFIG::SAMPLECONFIG picture;
    picture.SetSampleTimecode(0x01000002);
    std::int32_t block[9] = {100, 16, 2, 100, 50, 0, 100, 50, 0};
    picture.SetSampleStatistics(block, sizeof block);
    ASSERT_EQ(handler.AddPicture(&picture), 0);
    picture.SetSampleStatistics(block, 35);  // not a statistics block
    ASSERT_EQ(handler.AddPicture(&picture), 0);
    EXPECT_EQ(handler.PictureCount(), 2);
    ASSERT_EQ(handler.Close(), 0);
    const std::string text = File("file:///out/clip_index.xml?k=v");
    EXPECT_NE(text.find("<index version=\"1\" url=\"file:///out/clip.m3u8\" format=\"H264\" "
                        "framerate=\"25fps\" timecoderate=\"29.97fps\" "
                        "videodimensions=\"1280x720\" imageaspectratio=\"16/9\">"),
              std::string::npos)
        << text;
    // The second picture has no statistics, so it is not in the means.
    EXPECT_NE(text.find("<segment timecode=\"01:00:00;02\" framenumber=\"0\" duration=\"2\" "
                        "colmean=\"16/50/50\" colsd=\"0/0/0\" varmean=\"2/0/0\""),
              std::string::npos)
        << text;

    WebVtt::INDEXHANDLER disabled(false);
    const int fabricated = webtest::State().fabricated;
    ASSERT_EQ(disabled.Open("file:///out/", "off", "", "", 16, 1, nullptr, nullptr), 0);
    EXPECT_TRUE(disabled.IsOpen());
    EXPECT_FALSE(disabled.HasGenerator());
    EXPECT_EQ(disabled.AddPicture(&picture), 0);
    EXPECT_EQ(webtest::State().fabricated, fabricated);
}

}  // namespace
