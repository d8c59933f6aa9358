// The index of an ffmpeg-made clip of known shots: its statistics come from
// the job engine's picture tiling, its timecode counts from 10:00:00:00, and
// ffmpeg's scene detection gives the cuts the colour segments must split at.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "contract/sample_config.h"
#include "contract/smpte_config.h"
#include "contract/video_config.h"
#include "jobengine/shotchange/shot_change_support.h"
#include "plugins/fmp4/web/index_handler.h"
#include "plugins/fmp4/web/tests/file_outputs_test_support.h"
#include "testing/support/test_support.h"
#include "toolkit/timecode.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct ClipRate {
    const char* ffmpeg;  // the rate as ffmpeg takes it
    double fps;
    std::int32_t code;   // video frame-rate code
    std::uint32_t base;  // timecode frames per second
    bool drop;
};

class IndexClip : public webtest::FileOutputsTest {
protected:
    // The clip as raw full-range 4:2:0 frames: testsrc2 4 s, smptebars 4 s, black 2 s,
    // white 2 s and one testsrc2 picture held for 2 s.
    static std::string MakeClip(const kelix_test::TempFolder& folder, const ClipRate& rate) {
        const std::string raw = folder.Join("clip.yuv");
        const std::string s =
            "s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":r=" + rate.ffmpeg;
        const std::string graph =
            "testsrc2=" + s + ":d=4[a];smptebars=" + s + ":d=4[b];color=black:" + s +
            ":d=2[c];color=white:" + s + ":d=2[d];testsrc2=" + s +
            ",trim=start_frame=7:end_frame=8,loop=loop=-1:size=1,setpts=N/FRAME_RATE/TB,"
            "trim=duration=2[e];[a][b][c][d][e]concat=n=5,scale=out_range=full,format=yuvj420p";
        EXPECT_EQ(kelix_test::RunCommand("ffmpeg -v error -y -filter_complex " +
                                         kelix_test::Quote(graph) + " -f rawvideo " +
                                         kelix_test::Quote(raw)),
                  0);
        return raw;
    }

    // Frame numbers of ffmpeg's scene changes.
    static std::vector<int> SceneChanges(const std::string& raw, const ClipRate& rate) {
        std::string text;
        const std::string command =
            "ffmpeg -hide_banner -nostats -f rawvideo -pix_fmt yuvj420p -s " +
            std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r " + rate.ffmpeg + " -i " +
            kelix_test::Quote(raw) + " -vf scdet=threshold=10 -f null - 2>&1";
        EXPECT_EQ(kelix_test::RunCommand(command, &text), 0);
        std::vector<int> frames;
        const std::regex pattern("lavfi\\.scd\\.time: *([0-9.]+)");
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            frames.push_back(static_cast<int>(std::lround(std::stod((*it)[1].str()) * rate.fps)));
        return frames;
    }

    // Runs every frame through the tiling and the index handler.
    void WriteIndex(const std::string& raw, const ClipRate& rate, const std::string& folder) {
        const std::string bytes = kelix_test::ReadFile(raw);
        const std::size_t luma = kWidth * kHeight, chroma = luma / 4;
        const std::size_t frameSize = luma + 2 * chroma;
        frames_ = static_cast<int>(bytes.size() / frameSize);
        SHOTCHANGESUPPORT tiling;
        ASSERT_EQ(tiling.Configure(kWidth, kHeight, kWidth / 2, kHeight / 2), 0);
        VIDCONFIG::VIDEOCONFIG video;
        video.SetDimensions(kWidth, kHeight);
        video.SetMovieDimensions(kWidth, kHeight);
        video.SetPixelAspect(1, 1);
        video.SetImageAspect(4, 3);
        SMPTECONFIG::SMPTECONFIG smpte;
        smpte.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(rate.code));
        WebVtt::INDEXHANDLER handler(true);
        ASSERT_EQ(handler.Open(("file://" + folder + "/").c_str(), "clip", "",
                               "ftp://editor:pw@127.0.0.1/out/clip.m3u8?cafile=/c.pem", 16,
                               rate.code, &video, &smpte),
                  0);
        TK::Timecode timecode = TK::Timecode::Create();
        timecode.SetRate(rate.base, rate.drop);
        timecode.Set(10, 0, 0, 0);
        for (int f = 0; f < frames_; ++f) {
            const auto* y = reinterpret_cast<const std::uint8_t*>(bytes.data()) + f * frameSize;
            PlaneStatistics planes[3];
            ASSERT_EQ(tiling.Process(y, y + luma, y + luma + chroma, planes), 0);
            std::int32_t block[9];
            for (int p = 0; p < 3; ++p) {
                block[3 * p] = static_cast<std::int32_t>(planes[p].similarity);
                block[3 * p + 1] = static_cast<std::int32_t>(planes[p].mean);
                block[3 * p + 2] = static_cast<std::int32_t>(planes[p].deviation);
            }
            SAMPLECONFIG::SAMPLECONFIG picture;
            picture.SetSampleStatistics(block, sizeof block);
            picture.SetSampleTimecode(timecode.GetBCD());
            ASSERT_EQ(handler.AddPicture(&picture), 0) << f;
            timecode.Increment();
        }
        ASSERT_EQ(handler.Close(), 0);
    }

    std::string XPath(const std::string& file, const std::string& expression) {
        std::string output;
        kelix_test::RunCommand(
            "xmllint --xpath " + kelix_test::Quote(expression) + " " + kelix_test::Quote(file),
            &output, false);
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }
    // The values of the attribute nodes an expression selects, in document order.
    std::vector<int> Numbers(const std::string& file, const std::string& expression, int count) {
        const std::string text = XPath(file, expression);
        std::vector<int> out;
        const std::regex value("=\"([0-9]+)\"");
        for (std::sregex_iterator it(text.begin(), text.end(), value), end; it != end; ++it)
            out.push_back(std::stoi((*it)[1].str()));
        EXPECT_EQ(static_cast<int>(out.size()), count) << expression;
        out.resize(static_cast<std::size_t>(count));
        return out;
    }
    int Count(const std::string& file, const std::string& expression) {
        return std::stoi(XPath(file, "count(" + expression + ")"));
    }

    int frames_ = 0;
};

TEST_F(IndexClip, SegmentsRunsAndAttributesAt25And2997) {
    const ClipRate rates[] = {{"25", 25.0, 1, 25, false},
                              {"30000/1001", 30000.0 / 1001.0, 2, 30, true}};
    for (const ClipRate& rate : rates) {
        SCOPED_TRACE(rate.ffmpeg);
        kelix_test::TempFolder folder("kelix_index");
        const std::string raw = MakeClip(folder, rate);
        WriteIndex(raw, rate, folder.Path());
        const std::string file = folder.Join("clip_index.xml");
        std::string lint;
        ASSERT_EQ(kelix_test::RunCommand("xmllint --noout " + kelix_test::Quote(file), &lint, true),
                  0)
            << lint;
        const bool ntsc = rate.code == 2;
        EXPECT_EQ(XPath(file, "string(/index/@url)"), "ftp://127.0.0.1/out/clip.m3u8");
        EXPECT_EQ(XPath(file, "string(/index/@format)"), "H264");
        EXPECT_EQ(XPath(file, "string(/index/@framerate)"), ntsc ? "29.97fps" : "25fps");
        EXPECT_EQ(XPath(file, "string(/index/@timecoderate)"), ntsc ? "29.97fps" : "25fps");
        EXPECT_EQ(XPath(file, "string(/index/@videodimensions)"), "320x240");
        EXPECT_EQ(XPath(file, "string(/index/@moviedimensions)"), "320x240");
        EXPECT_EQ(XPath(file, "string(/index/@pixelaspectratio)"), "1/1");
        EXPECT_EQ(XPath(file, "string(/index/@imageaspectratio)"), "4/3");

        // Colour segments: the first at frame 0, the others at ffmpeg's cuts.
        const std::string colour = "/index/summary[@type='colour']/segment";
        const std::vector<int> cuts = SceneChanges(raw, rate);
        ASSERT_EQ(cuts.size(), 4u);
        const int segments = Count(file, colour);
        ASSERT_EQ(segments, 5);
        const std::vector<int> starts = Numbers(file, colour + "/@framenumber", segments);
        const std::vector<int> lengths = Numbers(file, colour + "/@duration", segments);
        EXPECT_EQ(starts[0], 0);
        for (int i = 1; i < segments; ++i) {
            EXPECT_LE(std::abs(starts[i] - cuts[i - 1]), 1) << starts[i] << " / " << cuts[i - 1];
            EXPECT_EQ(starts[i - 1] + lengths[i - 1], starts[i]);
        }
        EXPECT_EQ(starts.back() + lengths.back(), frames_);
        const std::string first = XPath(file, "string((" + colour + ")[1]/@timecode)");
        EXPECT_EQ(first, ntsc ? "10:00:00;00" : "10:00:00:00");
        EXPECT_TRUE(
            std::regex_match(XPath(file, "string((" + colour + ")[2]/@timecode)"),
                             std::regex(ntsc ? "10:00:0[0-9];[0-9]{2}" : "10:00:0[0-9]:[0-9]{2}")));
        // The black segment's level is low, the white one's high.
        const std::string black = XPath(file, "string((" + colour + ")[3]/@colmean)");
        const std::string white = XPath(file, "string((" + colour + ")[4]/@colmean)");
        EXPECT_LE(std::stoi(black), 8) << black;
        EXPECT_GE(std::stoi(white), 90) << white;

        // Runs: black, then white, where ffmpeg cut; still on the held picture.
        const std::string bw = "/index/summary[@type='blackwhite']/segment";
        const std::string blackRun = bw + "[@state='black']";
        const std::string whiteRun = bw + "[@state='white']";
        ASSERT_EQ(Count(file, blackRun), 1) << kelix_test::ReadFile(file);
        ASSERT_EQ(Count(file, whiteRun), 1) << kelix_test::ReadFile(file);
        EXPECT_LE(std::abs(Numbers(file, blackRun + "/@framenumber", 1)[0] - cuts[1]), 3);
        EXPECT_LE(std::abs(Numbers(file, whiteRun + "/@framenumber", 1)[0] - cuts[2]), 3);
        const std::string still = "/index/summary[@type='stillmovement']/segment[@state='still']";
        const int stills = Count(file, still);
        ASSERT_GE(stills, 1);
        const int lastStill = Numbers(file, still + "/@framenumber", stills).back();
        const int lastLength = Numbers(file, still + "/@duration", stills).back();
        EXPECT_LE(lastStill, cuts[3] + 12);
        // The stream's end closes the run on the last picture.
        EXPECT_GE(lastStill + lastLength, frames_ - 1);
        // The runs of every timeline follow each other inside the clip (a
        // repeated state moves a run's start on, so they need not touch).
        for (const char* type : {"stillmovement", "monochrome", "blackwhite"}) {
            const std::string runs = std::string("/index/summary[@type='") + type + "']/segment";
            const int n = Count(file, runs);
            ASSERT_GE(n, 1) << type;
            const auto from = Numbers(file, runs + "/@framenumber", n);
            const auto length = Numbers(file, runs + "/@duration", n);
            for (int i = 1; i < n; ++i) EXPECT_LE(from[i - 1] + length[i - 1], from[i]) << type;
            EXPECT_EQ(from.back() + length.back(), frames_) << type;
        }
    }
}

}  // namespace
