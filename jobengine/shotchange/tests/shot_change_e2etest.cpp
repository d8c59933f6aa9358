// Shot-change marks on ffmpeg-made pictures against ffmpeg's own scene-change
// and black detection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "jobengine/shotchange/shot_change_handler.h"
#include "jobengine/shotchange/shot_change_support.h"
#include "testing/support/test_support.h"

using namespace ShotChangeLibrary;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kRate = 25.0;

// Frame numbers of every time `key` (a number in seconds) in ffmpeg's output.
std::vector<int> FramesOf(const std::string& text, const std::string& key) {
    std::vector<int> frames;
    const std::regex pattern(key + "[:=] *([0-9.]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        frames.push_back(static_cast<int>(std::lround(std::stod((*it)[1].str()) * kRate)));
    return frames;
}

std::string Detect(const std::string& raw, const std::string& filters) {
    std::string text;
    const std::string command = "ffmpeg -hide_banner -nostats -f rawvideo -pix_fmt yuvj420p -s " +
                                std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " -r 25 -i " + kelix_test::Quote(raw) + " -vf " +
                                kelix_test::Quote(filters) + " -f null - 2>&1";
    EXPECT_EQ(kelix_test::RunCommand(command, &text), 0) << command;
    return text;
}

// Every reported mark of one kind matches one of ffmpeg's within `slack`,
// and every ffmpeg time inside the stream is matched.
void ExpectSameFrames(const std::vector<int>& ours, const std::vector<int>& theirs, int slack,
                      const char* what) {
    std::string listed;
    for (int f : ours) listed += " " + std::to_string(f);
    listed += " / ffmpeg";
    for (int f : theirs) listed += " " + std::to_string(f);
    SCOPED_TRACE(std::string(what) + ":" + listed);
    EXPECT_EQ(ours.size(), theirs.size()) << what;
    for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        EXPECT_LE(std::abs(ours[i] - theirs[i]), slack)
            << what << ": ours " << ours[i] << ", ffmpeg " << theirs[i];
}

TEST(ShotChangeDetectionTest, CutsAndBlackAndWhiteStretchesMatchFfmpeg) {
    kelix_test::TempFolder folder("kelix_shotchange");
    const std::string raw = folder.Join("clip.yuv");
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string graph =
        "testsrc2=s=" + size + ":r=25:d=4[a];smptebars=s=" + size +
        ":r=25:d=4[b];color=black:s=" + size + ":r=25:d=2[c];color=white:s=" + size +
        ":r=25:d=2[d];[a][b][c][d]concat=n=4,fade=in:d=1," + "scale=out_range=full,format=yuvj420p";
    ASSERT_EQ(
        kelix_test::RunCommand("ffmpeg -v error -y -filter_complex " + kelix_test::Quote(graph) +
                               " -f rawvideo " + kelix_test::Quote(raw)),
        0);
    const std::string bytes = kelix_test::ReadFile(raw);
    const std::size_t luma = kWidth * kHeight, chroma = luma / 4, frameSize = luma + 2 * chroma;
    const std::size_t frameCount = bytes.size() / frameSize;
    ASSERT_EQ(frameCount, 300u);

    SHOTCHANGESUPPORT support;
    ASSERT_EQ(support.Configure(kWidth, kHeight, kWidth / 2, kHeight / 2), 0);
    std::unique_ptr<IShotChangeHandler> handler(CreateShotChangeHandler());
    ASSERT_TRUE(handler->Configure(nullptr));
    std::vector<int> cuts, blackBegin, blackEnd, whiteBegin, whiteEnd;
    auto take = [&](const ShotChangeEntry* entry) {
        if (entry == nullptr) return;
        const int frame = static_cast<int>(entry->frame);
        if (entry->flags & kCut) cuts.push_back(frame);
        if (entry->flags & kBlackBegin) blackBegin.push_back(frame);
        // An end mark lands on the stretch's last frame; ffmpeg names the
        // first frame after it.
        if (entry->flags & kBlackEnd) blackEnd.push_back(frame + 1);
        if (entry->flags & kWhiteBegin) whiteBegin.push_back(frame);
        if (entry->flags & kWhiteEnd) whiteEnd.push_back(frame + 1);
    };
    for (std::size_t f = 0; f < frameCount; ++f) {
        const auto* y = reinterpret_cast<const std::uint8_t*>(bytes.data()) + f * frameSize;
        PlaneStatistics stats[3];
        ASSERT_EQ(support.Process(y, y + luma, y + luma + chroma, stats), 0);
        ShotChangeInput input{};
        for (int plane = 0; plane < 3; ++plane) {
            input.values[plane * 3] = stats[plane].similarity;
            input.values[plane * 3 + 1] = stats[plane].mean;
            input.values[plane * 3 + 2] = stats[plane].deviation;
        }
        take(handler->AddFrame(static_cast<std::uint32_t>(f), input));
    }
    while (const ShotChangeEntry* entry = handler->Flush()) take(entry);

    const std::string scenes = Detect(raw, "scdet=threshold=10");
    // The fade-in brightens every sample in proportion to its value, so its
    // frames are dissimilar and the first frame at full level stands out
    // against them; ffmpeg's score sees no scene there. Cuts are compared
    // after the fade.
    std::vector<int> cutsAfterFade;
    for (int cut : cuts)
        if (cut > 25) cutsAfterFade.push_back(cut);
    EXPECT_LE(cuts.size() - cutsAfterFade.size(), 1u);
    ExpectSameFrames(cutsAfterFade, FramesOf(scenes, "lavfi\\.scd\\.time"), 1, "cuts");

    const std::string black = Detect(raw, "blackdetect=d=0.1:pix_th=0.06");
    ExpectSameFrames(blackBegin, FramesOf(black, "black_start"), 3, "black begins");
    const std::string white = Detect(raw, "negate,blackdetect=d=0.1:pix_th=0.06");
    ExpectSameFrames(whiteBegin, FramesOf(white, "black_start"), 3, "white begins");

    // ffmpeg closes a stretch at the end of the stream, the handler does not.
    auto inside = [&](std::vector<int> ends) {
        std::vector<int> kept;
        for (int end : ends)
            if (end < static_cast<int>(frameCount) - 1) kept.push_back(end);
        return kept;
    };
    ExpectSameFrames(blackEnd, inside(FramesOf(black, "black_end")), 3, "black ends");
    ExpectSameFrames(whiteEnd, inside(FramesOf(white, "black_end")), 3, "white ends");
    EXPECT_FALSE(cuts.empty());
    EXPECT_FALSE(blackBegin.empty());
    EXPECT_FALSE(whiteBegin.empty());
}

}  // namespace
