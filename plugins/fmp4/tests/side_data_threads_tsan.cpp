// Side data and samples of one track from two threads, as encoders that call
// back from threads of their own deliver them: under ThreadSanitizer any
// unguarded touch of the pending side data is reported and fails the run.
#include <gtest/gtest.h>

#include <thread>

#include "plugins/fmp4/tests/fmp4_test_support.h"

namespace {

using namespace fmp4test;

TEST(MoofMultiplexerThreads, SideDataAndSamplesFromTwoThreads) {
    Lists lists;
    lists.AddVideo(40, 1);
    auto* mux = new MOOFMULTIPLEXER(false);
    mux->AddRef();
    auto* sink = new ByteSink();
    sink->AddRef();
    ASSERT_EQ(lists.Initialise(mux, sink), 0);
    constexpr int kPictures = 2000;
    std::thread sideData([&] {
        for (int i = 0; i < kPictures; ++i) {
            SAMPLECONFIG::SAMPLECONFIG side;
            side.SetSampleFlag2(i % 25 == 0);
            mux->OnSideData(1, 0, i * kFrame25, (i + 1) * kFrame25, &side);
        }
    });
    const std::string unit(64, '\x12');
    for (int i = 0; i < kPictures; ++i)
        ASSERT_EQ(mux->OnSample(1, 0, i * kFrame25, (i + 1) * kFrame25, unit.data(), unit.size()),
                  0);
    sideData.join();
    EXPECT_EQ(mux->End(), 0);
    mux->Release();
    EXPECT_GT(sink->bytes.size(), static_cast<std::size_t>(kPictures) * 64);
    sink->Release();
}

}  // namespace
