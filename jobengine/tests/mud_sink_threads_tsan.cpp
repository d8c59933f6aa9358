// Built with ThreadSanitizer: encoders that deliver their last samples and
// their ends of stream from threads of their own while Stop waits under the
// sink's main lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "jobengine/tests/sink_test_support.h"

namespace {

using sinktest::Served;
using sinktest::SinkTest;

TEST_F(SinkTest, EncodersCallingBackFromTheirOwnThreadsDuringStop) {
    Served::Get().ownThreads = true;
    for (int round = 0; round < 3; ++round) {
        sinktest::Multiplexer mux;
        mux.AddRef();
        MUDSINK* sink = NewSink();
        ASSERT_EQ(sink->Open("file:///x", parameters_, &mux, &parent_), 0);
        VIDEOCONFIG video;
        VIDEOCONFIG matte;
        matte.SetAlpha(true);
        AUDIOCONFIG audio;
        AUDCONFIG::AUDIOTRACK stereo;
        stereo.AddChannel(0);
        stereo.AddChannel(1);
        SMPTECONFIG::SMPTECONFIG smpte;
        ASSERT_EQ(sink->AddVideoTrack(0, 16, 16, 1, &video), 0);
        ASSERT_EQ(sink->AddVideoTrack(1, 16, 16, 1, &matte), 0);
        ASSERT_EQ(sink->AddAudioTrack(0, 1, 1, &audio, &stereo, 0, 1), 0);
        ASSERT_EQ(sink->AddAudioTrack(1, 1, 1, &audio, &stereo, 0, 1), 0);
        ASSERT_EQ(sink->AddSmpteTrack(0, &smpte), 0);
        ASSERT_EQ(sink->AddExtraTrack(0), 0);
        ASSERT_EQ(sink->Start(16, 1, 2, 2), 0);
        const int frames = 40;
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(sink->PutVideoFrame(1, 0, i, i, "picture", 7, nullptr), 0);
            for (std::uint32_t track = 0; track < 2; ++track)
                ASSERT_EQ(sink->PutSample(2, track, i, i, "audio!", 6), 0);
            ASSERT_EQ(sink->PutSample(3, 0, i, i, "tc..", 4), 0);
            ASSERT_EQ(sink->PutSample(4, 0, i, i, "blip", 4), 0);
        }
        EXPECT_EQ(sink->Stop(), 0);
        // Every block arrived, the last of each track from the encoder's thread.
        EXPECT_EQ(mux.Count("OnSample 1 0 7"), static_cast<std::size_t>(frames));
        EXPECT_EQ(mux.Count("OnSample 1 1 7"), static_cast<std::size_t>(frames));
        EXPECT_EQ(mux.Count("OnSample 2 1 6"), static_cast<std::size_t>(frames));
        EXPECT_EQ(mux.Count("OnSample 4 0 4"), static_cast<std::size_t>(frames));
        EXPECT_EQ(mux.Count("OnEndOfStream"), 6u);
        std::vector<std::string> calls = mux.Calls();
        EXPECT_EQ(calls[calls.size() - 2], "End");
        EXPECT_EQ(calls.back(), "Reset");
        sink->Close();
    }
    EXPECT_TRUE(parent_.Errors().empty());
}

}  // namespace

namespace {

// What the late callbacks' parents were told, across every parent of the run.
std::atomic<int> lateErrorsTold{0};

class CountingParent : public sinktest::Parent {
public:
    void OnError(std::int32_t code) override {
        ++lateErrorsTold;
        Parent::OnError(code);
    }
};

// An encoder that a given-up Stop left running goes on delivering side data,
// its end of stream and an error while the producer closes the sink and opens
// it again. The multiplexer and the parent of each round are held by the
// sink alone, so ReleaseAll deletes them: every callback must find the whole
// object or none.
TEST_F(SinkTest, LateCallbacksRacingReleaseAllFindTheWholeMultiplexerAndParentOrNone) {
    constexpr std::int32_t kLate = static_cast<std::int32_t>(0xB00D0099);
    MUDSINK* sink = NewSink();
    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::thread late([&] {
        while (!done) {
            sink->OnSideData(1, 0, 0, 1, nullptr);
            sink->OnEndOfStream(2, 0);
            sink->OnError(kLate);
            ++passes;
        }
    });
    const int rounds = 100;
    for (int round = 0; round < rounds; ++round) {
        auto* mux = new sinktest::Multiplexer();
        auto* parent = new CountingParent();
        const int told = lateErrorsTold.load();
        ASSERT_EQ(sink->Open(nullptr, parameters_, mux, parent), 0);
        // The late callbacks reach this round's objects before they go.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((mux->Count("OnSideData 1 0") == 0 || mux->Count("OnEndOfStream 2 0") == 0 ||
                lateErrorsTold.load() == told) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_GT(mux->Count("OnSideData 1 0"), 0u) << round;
        EXPECT_GT(mux->Count("OnEndOfStream 2 0"), 0u) << round;
        EXPECT_GT(lateErrorsTold.load(), told) << round;
        sink->Close();
    }
    done = true;
    late.join();
    EXPECT_GT(passes.load(), rounds);
    EXPECT_EQ(sink->TakeError(), kLate);
}

}  // namespace
