/*
 * Covers the timecode configuration, the per-sample configuration and the default handling of raw
 * samples. Both configurations hold optional values: a getter answers false for one that was never
 * set, or was cleared, and fills its output arguments otherwise. The tests set values, copy or
 * merge them into another object and read back which ones are defined.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "contract/sample_callback.h"
#include "contract/sample_config.h"
#include "contract/smpte_config.h"

namespace {

using SAMPLECONFIG::SAMPLECONFIG;
using SMPTECONFIG::SMPTECONFIG;

// The base is the rate rounded up to a whole number, 30 for 29.97 and 24 for 23.976. Drop-frame
// goes with 29.97 and 59.94 only, so a fractional rate alone does not imply it.
TEST(SmpteConfig, FrameRatesGiveBaseAndDropFrame) {
    struct Case {
        CODEC::VIDEOFRAMERATE rate;
        std::int32_t base;
        bool drop;
    };
    const Case cases[] = {
        {CODEC::VIDEOFRAMERATE_25, 25, false},   {CODEC::VIDEOFRAMERATE_29_97, 30, true},
        {CODEC::VIDEOFRAMERATE_30, 30, false},   {CODEC::VIDEOFRAMERATE_23_976, 24, false},
        {CODEC::VIDEOFRAMERATE_24, 24, false},   {CODEC::VIDEOFRAMERATE_50, 50, false},
        {CODEC::VIDEOFRAMERATE_59_94, 60, true}, {CODEC::VIDEOFRAMERATE_60, 60, false}};
    for (const Case& c : cases) {
        SMPTECONFIG config;
        config.SetFrameRate(c.rate);
        CODEC::VIDEOFRAMERATE rate{};
        std::int32_t base = 0;
        // Starts as the opposite of the expected value, so a call that left it unwritten would
        // fail the check.
        bool drop = !c.drop;
        EXPECT_TRUE(config.GetTimecode(rate, base, drop)) << c.rate;
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(drop, c.drop);
    }
}

TEST(SmpteConfig, UnknownRatesLeaveEverythingUndefined) {
    SMPTECONFIG config;
    config.SetFrameRate(CODEC::VIDEOFRAMERATE_25);
    // An unrecognised rate does more than get ignored: it also removes the 25 set just before.
    config.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(9));
    CODEC::VIDEOFRAMERATE rate{};
    std::int32_t base = 0;
    bool drop = false;
    EXPECT_FALSE(config.GetFrameRate(rate));
    EXPECT_FALSE(config.GetTimecode(rate, base, drop));
    config.SetFrameRate(CODEC::VIDEOFRAMERATE_UNKNOWN);
    EXPECT_FALSE(config.GetFrameRate(rate));
}

TEST(SmpteConfig, CopyFrom) {
    SMPTECONFIG source;
    SMPTECONFIG config;
    config.SetFrameRate(CODEC::VIDEOFRAMERATE_50);
    // Copying from a source without a rate succeeds and clears the 50 set above, since a copy
    // takes over undefined values too.
    EXPECT_TRUE(config.CopyFrom(&source));
    CODEC::VIDEOFRAMERATE rate{};
    EXPECT_FALSE(config.GetFrameRate(rate));

    source.SetFrameRate(CODEC::VIDEOFRAMERATE_59_94);
    SMPTECONFIG copy = SMPTECONFIG::ConstructFrom(&source);
    std::int32_t base = 0;
    bool drop = false;
    EXPECT_TRUE(copy.GetTimecode(rate, base, drop));
    EXPECT_EQ(base, 60);
    EXPECT_TRUE(drop);
    // Copying an object onto itself must not clear it first; the rate is still there afterwards.
    EXPECT_TRUE(copy.CopyFrom(&copy));
    EXPECT_TRUE(copy.GetFrameRate(rate));
}

TEST(SampleConfig, CopyAndMerge) {
    SAMPLECONFIG source;
    source.SetSampleFlag2(true);
    source.SetSampleTimecode(0x10000000);
    source.SetSampleUserData("ud", 2);
    source.SetSampleTime1(100);
    const std::uint32_t statistics[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Nine 32-bit values make the 36 bytes expected from the copy below.
    source.SetSampleStatistics(statistics, sizeof statistics);

    SAMPLECONFIG merged;
    merged.SetSampleTime1(5);
    merged.SetSampleUserBits(7);
    // A merge fills gaps only. Time 5 stays although the source has 100, the user data is taken
    // over because the target had none, and the user bits, absent from the source, survive.
    EXPECT_TRUE(merged.MergeFrom(&source));
    std::int64_t time = 0;
    EXPECT_TRUE(merged.GetSampleTime1(time));
    EXPECT_EQ(time, 5);
    const void* data = nullptr;
    std::uint64_t length = 0;
    EXPECT_TRUE(merged.GetSampleUserData(data, length));
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(std::memcmp(data, "ud", 2), 0);
    std::uint32_t bits = 0;
    EXPECT_TRUE(merged.GetSampleUserBits(bits));

    SAMPLECONFIG copied;
    copied.SetSampleUserBits(7);
    // A copy replaces everything, unlike the merge above: the user bits set to 7 become undefined
    // because the source has none.
    EXPECT_TRUE(copied.CopyFrom(&source));
    EXPECT_FALSE(copied.GetSampleUserBits(bits));
    std::uint32_t timecode = 0;
    EXPECT_TRUE(copied.GetSampleTimecode(timecode));
    EXPECT_EQ(timecode, 0x10000000u);
    EXPECT_TRUE(copied.GetSampleStatistics(data, length));
    EXPECT_EQ(length, 36u);
    bool flag = false;
    EXPECT_TRUE(copied.GetSampleFlag2(flag));
    EXPECT_TRUE(flag);
    // A flag that was never set is undefined, which is not the same as false.
    EXPECT_FALSE(copied.GetSampleFlag1(flag));
    EXPECT_FALSE(copied.GetSampleData2(data, length));

    copied.Reset();
    EXPECT_FALSE(copied.GetSampleTimecode(timecode));
    EXPECT_FALSE(copied.GetSampleStatistics(data, length));
}

// A callback that overrides everything but OnRawSample.
class Collector : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    // Samples and side data are both answered with -1, so a 0 for a raw sample cannot have come
    // from passing it on to either method.
    std::int32_t OnSample(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t, const void*,
                          std::uint64_t) override {
        return -1;
    }
    void OnEndOfStream(std::uint32_t, std::uint32_t) override {}
    std::int32_t OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        return -1;
    }
    void OnError(std::int32_t) override {}
};

TEST(SampleCallback, RawSamplesAreIgnoredUnlessOverridden) {
    auto* collector = new Collector();
    collector->AddRef();
    ICodecSampleCallback* callback = collector;
    SAMPLECONFIG side;
    EXPECT_EQ(callback->OnRawSample(1, 0, 0, 400000, "x", 1, RawSampleArgument(&side)), 0);
    // The side data pointer goes through the raw sample argument and comes back as the same
    // address.
    EXPECT_EQ(RawSampleSideData(RawSampleArgument(&side)), &side);
    EXPECT_EQ(collector->Release(), 0);
}

}  // namespace
