// The rate of a fragmented-MP4 rendition's pictures when the stream's own timing gives
// none: a default duration only where the runs keep it, the playlist's FRAME-RATE, then the
// runs' durations, on any track clock (a 29.97 frame is 33 or 34 units of 1000, 20 or 21 of
// 600, each stamp rounded to a unit); and the refusal's text naming what each gave.
#include "importer/hls/fragment_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/mp4/tests/mp4_fixture.h"
#include "importer/hls/rate_findings.h"

namespace {

using mp4test::Bytes;

// A segment of `count` one-byte samples whose decode times are each frame's time on a grid
// of `numerator` / `denominator` frames a second, rounded to a unit of `clock` (as writers
// stamp them), their durations in the run; with `default_duration`, the fragment header
// gives that default too.
Bytes Stamped(std::uint64_t clock, std::uint64_t numerator, std::uint64_t denominator, int count,
              std::uint32_t default_duration) {
    mp4test::Fragment f;
    f.default_duration = default_duration;
    f.run_durations = true;
    const auto at = [&](int k) {
        return std::llround(k * double(clock * denominator) / double(numerator));
    };
    for (int k = 0; k < count; ++k)
        f.samples.push_back({{0x41}, std::uint32_t(at(k + 1) - at(k))});
    return mp4test::Segment(f);
}

// A segment of one-byte samples with these durations in its run, and `default_duration`
// in its header (0: none).
Bytes Runs(const std::vector<std::uint32_t>& durations, std::uint32_t default_duration = 0) {
    mp4test::Fragment f;
    f.default_duration = default_duration;
    f.run_durations = true;
    for (std::uint32_t d : durations) f.samples.push_back({{0x41}, d});
    return mp4test::Segment(f);
}

// The segment with its run's durations left out: each sample takes the default.
Bytes Defaulted(std::uint32_t default_duration, int count) {
    mp4test::Fragment f;
    f.default_duration = default_duration;
    for (int k = 0; k < count; ++k) f.samples.push_back({{0x41}});
    return mp4test::Segment(f);
}

struct Bound {
    Bytes bytes;
    HLS::Fragment tree;
    HLS::Mp4SampleCursor cursor;
    explicit Bound(Bytes segment) : bytes(std::move(segment)), tree(bytes.data(), bytes.size()) {
        EXPECT_TRUE(tree.Parse());
        EXPECT_TRUE(cursor.Bind(tree, bytes.data(), bytes.size(), 0, 0));
    }
};

TEST(FragmentRate, TheRunsComeBeforeADefaultThatDisagrees) {
    const HLS::FrameGrid declared25{25, 1};
    struct Case {
        const char* name;
        Bytes segment;
        std::uint64_t clock;
        const HLS::FrameGrid* declared;
        bool keeps_default;
        bool rated;
        std::uint64_t numerator, denominator;
    };
    const Case cases[] = {
        // mp4box.js at 1000: a trex (here header) default of 34, runs of 33 and 34.
        {"29.97 at 1000, default 34", Stamped(1000, 30000, 1001, 60, 34), 1000, nullptr, false,
         true, 30000, 1001},
        {"29.97 at 1000, no default", Stamped(1000, 30000, 1001, 60, 0), 1000, nullptr, false,
         true, 30000, 1001},
        // Most durations are 20, a 30 frame: the whole run says 29.97.
        {"29.97 at 600, default 20", Stamped(600, 30000, 1001, 120, 20), 600, nullptr, false, true,
         30000, 1001},
        {"23.976 at 1000", Stamped(1000, 24000, 1001, 48, 0), 1000, nullptr, false, true, 24000,
         1001},
        {"59.94 at 1000", Stamped(1000, 60000, 1001, 120, 0), 1000, nullptr, false, true, 60000,
         1001},
        {"25 at 1000, runs keep the default", Stamped(1000, 25, 1, 50, 40), 1000, nullptr, true,
         true, 25, 1},
        {"25 at 600, default only", Defaulted(24, 50), 600, nullptr, true, true, 25, 1},
        {"29.97 at 90000, default only", Defaulted(3003, 60), 90000, nullptr, true, true, 30000,
         1001},
        {"30 at 1000", Stamped(1000, 30, 1, 60, 0), 1000, nullptr, false, true, 30, 1},
        // A capture's jitter: most durations the nominal frame, the run's sum off by more
        // than a unit.
        {"jittered 29.97 at 90000", Runs({3003, 3003, 2950, 3003, 3003, 3003, 3080, 3003}),
         90000, nullptr, false, true, 30000, 1001},
        // A default kept by the runs that is no supported rate gives way to FRAME-RATE.
        {"12 at 1000 default, FRAME-RATE 25", Defaulted(83, 24), 1000, &declared25, true, true, 25,
         1},
        // A default the runs do not keep gives way too.
        {"29.97 runs, default 34, FRAME-RATE 25", Stamped(1000, 30000, 1001, 60, 34), 1000,
         &declared25, false, true, 25, 1},
        {"12 at 1000", Stamped(1000, 12, 1, 24, 0), 1000, nullptr, false, false, 0, 0},
        // Runs of pictures off the grid, timed each by its decode time, give no rate: the
        // default does.
        {"uneven runs, default 512 at 12800", Runs({512, 307, 307, 410, 768, 563, 205}, 512),
         12800, nullptr, false, true, 25, 1},
        {"uneven runs, no default", Runs({512, 307, 307, 410, 768, 563, 205}), 12800, nullptr,
         false, false, 0, 0},
        {"12 at 1000 default only", Defaulted(83, 24), 1000, nullptr, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b(c.segment);
        EXPECT_EQ(HLS::RunsKeepDefault(b.cursor), c.keeps_default);
        HLS::FrameGrid rate{0, 0};
        EXPECT_EQ(HLS::PictureRate(b.cursor, c.clock, c.declared, rate), c.rated);
        if (!c.rated) continue;
        EXPECT_EQ(rate.numerator, c.numerator);
        EXPECT_EQ(rate.denominator, c.denominator);
    }
}

TEST(RateFindings, RatesAreToldAsTheyAre) {
    EXPECT_EQ(HLS::RateText(12, 1), "12 fps");
    EXPECT_EQ(HLS::RateText(30000, 1001), "29.97 fps");
    EXPECT_EQ(HLS::RateText(24000, 1001), "23.976 fps");
    EXPECT_EQ(HLS::RateText(1000, 83), "12.048 fps");
    EXPECT_EQ(HLS::RateText(25, 2), "12.5 fps");
}

// The refusal names the clock, each source's rate and what would open the video, and
// never says a source gives none where it gives one.
TEST(RateFindings, TheRefusalNamesWhatEachSourceGave) {
    HLS::RateFindings timed;
    timed.clock = 12288;
    timed.timing = true;
    timed.timing_numerator = 24;
    timed.timing_denominator = 2;
    timed.default_duration = 1024;
    timed.units = 24 * 1024;
    timed.count = 24;
    EXPECT_EQ(timed.Text(),
              "No usable frame rate: the samples' clock runs at 12288 units a second, the "
              "video's own timing (VUI) gives 12 fps, the fragments' default duration of 1024 "
              "units gives 12 fps, the playlist gives no FRAME-RATE and the samples' timestamps "
              "give 12 fps (24 frames in 24576 units). Only 23.976, 24, 25, 29.97, 30, 50, 59.94 "
              "and 60 fps are read: video timed at one of them, or a master playlist whose "
              "variant gives one as its FRAME-RATE, opens");

    HLS::RateFindings untimed;
    untimed.clock = 1000;
    untimed.declared = 15.0;
    untimed.default_duration = 34;
    untimed.default_overridden = true;
    untimed.units = 1000;
    untimed.count = 15;
    const std::string text = untimed.Text();
    EXPECT_NE(text.find("the video's own timing (VUI) gives no rate"), std::string::npos) << text;
    EXPECT_NE(text.find("the fragments' default duration of 34 units gives 29.412 fps (the "
                        "runs' own durations differ from it)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("the playlist's FRAME-RATE is 15.000"), std::string::npos) << text;
    EXPECT_NE(text.find("the samples' timestamps give 15 fps"), std::string::npos) << text;
}

}  // namespace
