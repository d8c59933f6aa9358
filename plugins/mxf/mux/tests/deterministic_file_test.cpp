// The multiplexer's file in a deterministic run: the same bytes from every multiplexer,
// with the fixed creation time; outside it, identifiers drawn from the random source.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/os/deterministic_run.h"
#include "plugins/mxf/mux/tests/export_driver.h"
#include "plugins/mxf/mux/tests/mux_fixture.h"

namespace {

using namespace muxtest;

// One second of stand-in pictures and sound (the multiplexer copies them without decoding)
// through a multiplexer made with the mode on or off: the file, index segments included.
std::vector<std::uint8_t> SmallFile(bool deterministic) {
    platform::SetDeterministicRun(deterministic);
    MuxRun run;
    platform::SetDeterministicRun(false);
    TrackLists lists;
    lists.AddVideo(CODEC::VIDEOTYPE_H264, CODEC::VIDEOFRAMERATE_25, VideoConfig(640, 360));
    lists.AddAudio(CODEC::AUDIOTYPE_AAC, AudioConfig(48000, 2));
    EXPECT_EQ(run.Initialise(lists), 0);
    Essence e;
    e.audioTracks = 1;
    for (std::int64_t i = 0; i < 25; ++i)
        e.pictures.push_back(
            {i * 400000, (i + 1) * 400000, {0, 0, 1, 9, 0xf0, static_cast<std::uint8_t>(i)}});
    for (std::int64_t i = 0; i < 47; ++i)  // 1,024 samples at 48 kHz each
        e.audio.push_back({i * 213333, (i + 1) * 213333, std::vector<std::uint8_t>(8, 0x5a)});
    EXPECT_TRUE(Feed(run.mux, e));
    return run.Written();
}

size_t Occurrences(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& what) {
    size_t n = 0;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), what.begin(), what.end())) != bytes.end(); ++at)
        ++n;
    return n;
}

// The distinct InstanceUID values (local tag 3C0A, 16 bytes) of the file's sets and index
// segments; the footer repeats the header's sets with the same values.
std::set<std::vector<std::uint8_t>> InstanceUids(const std::vector<std::uint8_t>& file) {
    const std::vector<std::uint8_t> tag = {0x3c, 0x0a, 0x00, 0x10};
    std::set<std::vector<std::uint8_t>> uids;
    for (auto at = file.begin();
         (at = std::search(at, file.end(), tag.begin(), tag.end())) != file.end() &&
         file.end() - at >= 20;
         ++at)
        uids.insert(std::vector<std::uint8_t>(at + 4, at + 20));
    return uids;
}

// 2001-01-01 00:00:00.000 as the file's timestamps code it.
const std::vector<std::uint8_t> kFixedTime = {0x07, 0xd1, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};

TEST(MxfDeterministicRun, TwoMultiplexersWriteTheSameFileWithTheFixedTime) {
    const std::vector<std::uint8_t> first = SmallFile(true);
    const std::vector<std::uint8_t> second = SmallFile(true);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == second) << "sizes " << first.size() << " and " << second.size();
    // LastModifiedDate, ModificationDate and the two dates of each package, in the header
    // and in the footer's copy of the metadata.
    EXPECT_EQ(Occurrences(first, kFixedTime), 12u);
    // The index segments' identifiers come from a seed of their own: none repeats one of
    // the header's, so as many are distinct as in a file with random seeds.
    const size_t distinct = InstanceUids(first).size();
    EXPECT_GT(distinct, 10u);
    EXPECT_EQ(distinct, InstanceUids(SmallFile(false)).size());
}

TEST(MxfDeterministicRun, OutsideTheModeIdentifiersAndTimesAreFresh) {
    const std::vector<std::uint8_t> first = SmallFile(false);
    const std::vector<std::uint8_t> second = SmallFile(false);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_FALSE(first == second);
    EXPECT_EQ(Occurrences(first, kFixedTime), 0u);
    EXPECT_FALSE(first == SmallFile(true));
}

}  // namespace
