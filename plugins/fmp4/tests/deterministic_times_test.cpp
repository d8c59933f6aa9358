// The header times of a deterministic run: the fixed time, so two runs write the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/deterministic_run.h"
#include "plugins/fmp4/moof_multiplexer.h"
#include "plugins/fmp4/tests/fmp4_test_support.h"

namespace {

using namespace fmp4test;

// One second of pictures through a writer made with the mode on or off: its bytes.
std::string Written(bool deterministic) {
    platform::SetDeterministicRun(deterministic);
    auto* mux = new MOOFMULTIPLEXER(false);
    auto* sink = new ByteSink();
    mux->AddRef();
    sink->AddRef();
    Lists lists;
    lists.AddVideo();
    const std::int32_t started = lists.Initialise(mux, sink);
    platform::SetDeterministicRun(false);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(FeedVideo(mux, 0, 25, 25), 0);
    EXPECT_EQ(mux->End(), 0);
    const std::string bytes = sink->bytes;
    mux->Release();
    sink->Release();
    return bytes;
}

TEST(MoofDeterministicRun, EveryHeaderTimeIsTheFixedTimeAndTwoRunsAgree) {
    const std::string first = Written(true);
    EXPECT_EQ(first, Written(true));
    const std::uint64_t fixed =
        MOOFMULTIPLEXER::MovieTimeFromUnix(platform::kDeterministicUtcSeconds);
    const auto boxes = ReadBoxes(first);
    for (const char* path : {"moov/mvhd", "moov/trak/tkhd", "moov/trak/mdia/mdhd"}) {
        SCOPED_TRACE(path);
        const auto found = BoxesAt(boxes, path);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(U64(first, found.front().offset + 12), fixed);  // creation
        EXPECT_EQ(U64(first, found.front().offset + 20), fixed);  // modification
    }
    // Outside the mode the clock's time goes in.
    const std::string now = Written(false);
    const auto mvhd = BoxesAt(ReadBoxes(now), "moov/mvhd");
    ASSERT_FALSE(mvhd.empty());
    EXPECT_GT(U64(now, mvhd.front().offset + 12), fixed);
}

}  // namespace
