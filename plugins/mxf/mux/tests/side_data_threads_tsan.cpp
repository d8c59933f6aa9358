// Caption side data from one thread while samples come from another: the
// side data goes into the ANC queue that the edit-unit assembly, run from
// OnSample, takes packets off.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "contract/sample_config.h"
#include "plugins/mxf/mux/tests/mux_fixture.h"

namespace {

using namespace muxtest;

// Takes one ANC packet and every video sample off their queues, as the
// assembly does, counting what it took.
class TakingAssembler : public MXFMux::EditUnitAssembler {
public:
    std::int32_t Assemble(MXFMULTIPLEXER& mux, bool) override {
        if (!mux.AncQueue().Empty()) {
            packets += mux.AncQueue().Front().Bytes().size() > 19 ? 1 : 0;
            mux.AncQueue().PopFront();
        }
        while (!mux.VideoQueue().Empty()) {
            ++pictures;
            mux.VideoQueue().PopFront();
        }
        return 0;
    }
    int packets = 0;
    int pictures = 0;
};

TEST(MxfMultiplexerThreads, SideDataWhileSamplesArrive) {
    constexpr int kCount = 3000;
    TrackLists lists;
    lists.AddVideo(CODEC::VIDEOTYPE_H264, CODEC::VIDEOFRAMERATE_25, VideoConfig(64, 64));
    lists.AddAudio(CODEC::AUDIOTYPE_AAC, AudioConfig(48000, 2));
    MuxRun run;
    TakingAssembler assembler;
    run.mux->SetAssembler(&assembler);
    ASSERT_EQ(run.Initialise(lists), 0);

    std::atomic<bool> go{false};
    std::thread captions([&] {
        SAMPLECONFIG::SAMPLECONFIG config;
        const std::uint8_t bytes[20] = {0x14};
        config.SetSampleData2(bytes, sizeof bytes);
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kCount; ++i) EXPECT_EQ(run.mux->OnSideData(1, 0, i, i + 1, &config), 0);
    });
    std::thread samples([&] {
        std::vector<std::uint8_t> picture(3000, 0x42);
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kCount; ++i) {
            EXPECT_EQ(run.mux->OnSample(1, 0, i, i + 1, picture.data(), picture.size()), 0);
            EXPECT_EQ(run.mux->OnSample(2, 0, i, i + 1, picture.data(), 100), 0);
        }
    });
    go = true;
    captions.join();
    samples.join();
    // Nothing lost: every packet was either taken or is still queued.
    EXPECT_EQ(assembler.packets + static_cast<int>(run.mux->AncQueue().Size()), kCount);
    EXPECT_EQ(assembler.pictures, kCount);
    EXPECT_EQ(run.mux->AudioQueue(0).Size(), static_cast<size_t>(kCount));
    run.mux->SetAssembler(nullptr);
}

}  // namespace
