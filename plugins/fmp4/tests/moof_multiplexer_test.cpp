#include "plugins/fmp4/moof_multiplexer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "plugins/fmp4/tests/fmp4_test_support.h"

namespace {

using namespace fmp4test;

// A multiplexer on the stack: the count is kept above 0 by the test.
struct MuxRun {
    explicit MuxRun(bool hls = false) : mux(new MOOFMULTIPLEXER(hls)) {
        mux->AddRef();
        sink->AddRef();
    }
    ~MuxRun() {
        mux->Release();
        sink->Release();
    }
    std::int32_t Start() { return lists.Initialise(mux, sink); }
    std::vector<Box> Boxes() const { return ReadBoxes(sink->bytes); }

    Lists lists;
    MOOFMULTIPLEXER* mux;
    ByteSink* sink = new ByteSink();
};

TEST(MoofMultiplexer, EveryOperationAnswersNotInitialisedBeforeInitialise) {
    MuxRun run;
    const char au[] = "\0\0\1\x41";
    EXPECT_EQ(run.mux->Begin(), KelixResult::kMultiplexerNotInitialised);
    EXPECT_EQ(run.mux->End(), KelixResult::kMultiplexerNotInitialised);
    EXPECT_EQ(run.mux->OnSample(1, 0, 0, kFrame25, au, 4), KelixResult::kMultiplexerNotInitialised);
    EXPECT_EQ(run.mux->OnSideData(1, 0, 0, kFrame25, nullptr),
              KelixResult::kMultiplexerNotInitialised);
    EXPECT_EQ(run.mux->OnRawSample(1, 0, 0, kFrame25, au, 4, 0), 0);
    run.mux->OnEndOfStream(1, 0);
    EXPECT_EQ(run.mux->Reset(), 0);
    EXPECT_EQ(run.mux->GetInterface(), static_cast<IKelixMultiplexer*>(run.mux));
}

TEST(MoofMultiplexer, InitialiseRefusesWhatItCannotCarryAndIsResetAfterwards) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> video;  // coding, frame-rate code
        std::vector<int> audio;                  // codings
        std::int32_t expected;
    } cases[] = {
        {"frame-rate code 0", {{16, 0}}, {}, KelixResult::kMultiplexerBadVideoInfo},
        {"frame-rate code 9", {{16, 9}}, {13}, KelixResult::kMultiplexerBadVideoInfo},
        {"H.265 is refused", {{39, 1}}, {13}, KelixResult::kMultiplexerBadVideoFormat},
        {"mixed video codings", {{16, 1}, {40, 1}}, {}, KelixResult::kMultiplexerBadVideoFormat},
        {"MPEG-2 video", {{7, 1}}, {}, KelixResult::kMultiplexerBadVideoFormat},
        {"PCM audio", {{16, 1}}, {1}, KelixResult::kMultiplexerBadAudioFormat},
        {"no track", {}, {}, KelixResult::kMultiplexerNoTracks},
        {"AV1 and AAC", {{40, 6}}, {13, 13}, 0},
    };
    for (const Case& c : cases) {
        MuxRun run;
        for (auto [coding, rate] : c.video) run.lists.AddVideo(coding, rate);
        for (int coding : c.audio) run.lists.AddAudio(coding);
        EXPECT_EQ(run.Start(), c.expected) << c.name;
        EXPECT_EQ(run.mux->IsInitialised(), c.expected == 0) << c.name;
        if (c.expected < 0) {
            EXPECT_EQ(run.mux->TrackCount(), 0) << c.name;
            EXPECT_EQ(run.mux->NextTrackId(), 1u) << c.name;
            EXPECT_EQ(run.sink->AddRef(), 2) << c.name << ": the output is still held";
            run.sink->Release();
        }
    }
    MuxRun run;
    run.lists.AddVideo();
    EXPECT_EQ(run.mux->Initialise(run.lists.parameters, nullptr, &run.lists.video, nullptr, nullptr,
                                  nullptr),
              KelixResult::kMultiplexerBadSampleCallback);
    EXPECT_EQ(run.mux->Initialise(nullptr, run.sink, &run.lists.video, nullptr, nullptr, nullptr),
              KelixResult::kMultiplexerBadParameterSet);
    EXPECT_EQ(run.Start(), 0);
    EXPECT_EQ(run.Start(), KelixResult::kMultiplexerAlreadyInitialised);
    EXPECT_EQ(run.mux->TrackCount(), 1);
}

TEST(MoofMultiplexer, TimescalesAndFragmentLengths) {
    const struct {
        int frameRate;
        std::int32_t timescale;
    } rates[] = {{1, 25000}, {2, 30000}, {3, 30000}, {4, 24000},
                 {5, 24000}, {6, 50000}, {7, 60000}, {8, 60000}};
    for (const auto& r : rates) {
        MuxRun run;
        run.lists.AddVideo(16, r.frameRate);
        ASSERT_EQ(run.Start(), 0);
        EXPECT_EQ(run.mux->MovieTimescale(), r.timescale) << r.frameRate;
    }
    MuxRun audioOnly;
    audioOnly.lists.AddAudio();
    ASSERT_EQ(audioOnly.Start(), 0);
    EXPECT_EQ(audioOnly.mux->MovieTimescale(), 1000);

    const struct {
        bool hls;
        const char* name;
        int value;  // -1: absent
        int startSeconds, startCount;
        std::int32_t seconds, count;
    } lengths[] = {
        {false, "MP4FRAGMENTSECONDS", -1, -1, -1, 10, 0},
        {true, "HLSFRAGMENTSECONDS", -1, -1, -1, 6, 0},
        {false, "MP4FRAGMENTSECONDS", 0, -1, -1, 1, 0},
        {false, "MP4FRAGMENTSECONDS", 90, -1, -1, 60, 0},
        {true, "MP4FRAGMENTSECONDS", 8, -1, -1, 8, 0},
        {true, "HLSFRAGMENTSECONDS", 6, 2, 3, 6, 3},
        {true, "HLSFRAGMENTSECONDS", 6, 6, 3, 6, 0},
        {false, "MP4FRAGMENTSECONDS", 6, 2, 3, 6, 0},
    };
    for (const auto& l : lengths) {
        MuxRun run(l.hls);
        run.lists.AddVideo();
        if (l.value >= 0) run.lists.parameters->SetNumeric(l.name, l.value);
        if (l.startSeconds >= 0) {
            run.lists.parameters->SetNumeric("HLSSTARTFRAGMENTSECONDS", l.startSeconds);
            run.lists.parameters->SetNumeric("HLSSTARTFRAGMENTCOUNT", l.startCount);
        }
        ASSERT_EQ(run.Start(), 0);
        EXPECT_EQ(run.mux->FragmentSeconds(), l.seconds) << l.name << " " << l.value;
        EXPECT_EQ(run.mux->StartFragmentCount(), l.count) << l.name << " " << l.value;
    }
}

TEST(MoofMultiplexer, FragmentsAreCutOnKeyFramesOrAtTheNominalEnd) {
    const struct {
        int gop;  // pictures between IDRs
        std::vector<std::uint32_t> expectedSampleCounts;
    } cases[] = {
        {50, {250, 250, 250}},   // 2 s GOPs: 10 s fragments on IDRs
        {300, {250, 250, 250}},  // 12 s apart: the nominal end, next starts on a non-key picture
        {63, {252, 252, 246}},   // 2.52 s GOPs: each fragment ends on the first IDR after its end
    };
    for (const auto& c : cases) {
        MuxRun run;
        run.lists.AddVideo();
        run.lists.AddAudio();
        ASSERT_EQ(run.Start(), 0);
        AudioFeed audio;
        for (int i = 0; i < 750; ++i) {
            ASSERT_EQ(FeedVideo(run.mux, i, 1, c.gop), 0);
            ASSERT_EQ(audio.Until(run.mux, (i + 1) * kFrame25), 0);
        }
        ASSERT_EQ(run.mux->End(), 0);
        const std::vector<Box> boxes = run.Boxes();
        std::vector<std::uint32_t> counts;
        const std::string& s = run.sink->bytes;
        for (const Box& moof : BoxesAt(boxes, "moof")) {
            const std::vector<Box> inner = ReadBoxes(s, moof.offset + 8, moof.offset + moof.size);
            counts.push_back(U32(s, BoxesAt(inner, "traf/trun").front().offset + 12));
        }
        EXPECT_EQ(counts, c.expectedSampleCounts) << "gop " << c.gop;
    }
}

TEST(MoofMultiplexer, ATrackTenSecondsAheadForcesACut) {
    MuxRun run;
    run.lists.AddVideo();
    run.lists.AddAudio();
    ASSERT_EQ(run.Start(), 0);
    ASSERT_EQ(FeedVideo(run.mux, 0, 25 * 20 - 1, 50), 0);  // audio never arrives
    EXPECT_EQ(BoxesAt(run.Boxes(), "moof").size(), 0u)
        << "the video alone is 10 s ahead only at 20 s";
    ASSERT_EQ(FeedVideo(run.mux, 25 * 20 - 1, 1, 50), 0);
    EXPECT_EQ(BoxesAt(run.Boxes(), "moof").size(), 1u);
    EXPECT_EQ(run.mux->FragmentStart(), 10 * kSecond);
}

TEST(MoofMultiplexer, EndWritesEverythingQueuedAndDropsLateSamples) {
    MuxRun run(false);
    run.lists.AddVideo();
    run.lists.parameters->SetNumeric("MP4FRAGMENTSECONDS", 6);
    ASSERT_EQ(run.Start(), 0);
    // Video alone, every picture a key frame: the first cut comes at 7 s.
    ASSERT_EQ(FeedVideo(run.mux, 0, 25 * 7, 1), 0);
    EXPECT_EQ(run.mux->FragmentStart(), 6 * kSecond);
    const std::string late = AnnexB({Idr()});
    EXPECT_EQ(
        run.mux->OnSample(1, 0, 5 * kSecond, 5 * kSecond + kFrame25, late.data(), late.size()), 0);
    ASSERT_EQ(FeedVideo(run.mux, 25 * 7, 25 * 18, 1), 0);  // 25 s queued in all
    ASSERT_EQ(run.mux->End(), 0);
    std::uint32_t total = 0;
    const std::string& s = run.sink->bytes;
    for (const Box& trun : BoxesAt(run.Boxes(), "moof/traf/trun"))
        total += U32(s, trun.offset + 12);
    EXPECT_EQ(total, 25u * 25) << "every queued picture and not the late one";
    EXPECT_EQ(BoxesAt(run.Boxes(), "moof").size(), 5u);
}

// An AAC coder's priming frame, stamped one frame before the picture, is
// written like every other frame (decode time 0) and the sound track's edit
// list starts at the frame after it, with or without a picture track (an HLS
// sound rendition starts where the other renditions' pictures start).
TEST(MoofMultiplexer, ThePrimingFrameIsWrittenAndTheEditListSkipsIt) {
    const struct {
        bool hls, picture;
    } cases[] = {{false, true}, {true, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hls ? "HLS" : "MP4") + (c.picture ? " with" : " without") +
                     " a picture");
        MuxRun run(c.hls);
        if (c.picture) run.lists.AddVideo();
        run.lists.AddAudio();
        ASSERT_EQ(run.Start(), 0);
        AudioFeed audio{0, -1024 * kSecond / 48000};
        for (int i = 0; i < 25 * 12; ++i) {
            if (c.picture) ASSERT_EQ(FeedVideo(run.mux, i, 1, 50), 0);
            ASSERT_EQ(audio.Until(run.mux, (i + 1) * kFrame25), 0);
        }
        ASSERT_EQ(run.mux->End(), 0);
        const std::string& s = run.sink->bytes;
        const std::vector<Box> boxes = run.Boxes();
        // The sound's is the last edit list (a picture in HLS mode has none).
        const auto elst = BoxesAt(boxes, "moov/trak/edts/elst");
        ASSERT_EQ(elst.size(), c.picture && !c.hls ? 2u : 1u);
        EXPECT_EQ(U32(s, elst.back().offset + 12), 1u);
        EXPECT_EQ(U64(s, elst.back().offset + 24), 1024u) << "media time of sample 0";
        // Every frame fed is in the fragments, the first at decode time 0.
        const auto trafs = BoxesAt(boxes, "moof/traf");
        std::uint64_t frames = 0;
        std::vector<std::uint64_t> soundDecodeTimes;
        for (const Box& traf : trafs) {
            const auto inner = ReadBoxes(s, traf.offset + 8, traf.offset + traf.size, "traf");
            if (U32(s, BoxesAt(inner, "traf/tfhd").front().offset + 12) != (c.picture ? 2u : 1u))
                continue;
            frames += U32(s, BoxesAt(inner, "traf/trun").front().offset + 12);
            soundDecodeTimes.push_back(U64(s, BoxesAt(inner, "traf/tfdt").front().offset + 12));
        }
        EXPECT_EQ(frames, static_cast<std::uint64_t>(audio.next));
        ASSERT_FALSE(soundDecodeTimes.empty());
        EXPECT_EQ(soundDecodeTimes.front(), 0u);
    }
}

TEST(MoofMultiplexer, EndLosesNothingWhenTheLastTrackEndedFirst) {
    const struct {
        const char* name;
        double audioSeconds;
    } cases[] = {{"audio never began", 0}, {"audio ended at 3 s", 3}};
    for (const auto& c : cases) {
        MuxRun run;
        run.lists.AddVideo();
        run.lists.AddAudio();
        ASSERT_EQ(run.Start(), 0);
        AudioFeed audio;
        ASSERT_EQ(audio.Until(run.mux, static_cast<std::int64_t>(c.audioSeconds * kSecond)), 0);
        ASSERT_EQ(FeedVideo(run.mux, 0, 25 * 35, 50), 0);
        ASSERT_EQ(run.mux->End(), 0);
        const std::string& s = run.sink->bytes;
        const auto boxes = run.Boxes();
        std::uint32_t pictures = 0, frames = 0;
        const auto truns = BoxesAt(boxes, "moof/traf/trun");
        for (std::size_t k = 0; k < truns.size(); ++k)
            (k % 2 == 0 ? pictures : frames) += U32(s, truns[k].offset + 12);
        EXPECT_EQ(pictures, 25u * 35) << c.name;
        EXPECT_EQ(frames, audio.next) << c.name;
    }
}

// A track that lags behind the others holds the cut back until its own
// samples are one second past the fragment end; none of them is dropped.
TEST(MoofMultiplexer, ALaggingTrackHoldsTheCutAndLosesNothing) {
    const struct {
        const char* name;
        bool hls;
    } cases[] = {{"standalone, 10 s fragments", false}, {"HLS, 6 s fragments", true}};
    for (const auto& c : cases) {
        MuxRun run(c.hls);
        run.lists.AddVideo();
        run.lists.AddAudio();
        ASSERT_EQ(run.Start(), 0);
        AudioFeed audio;
        ASSERT_EQ(audio.Until(run.mux, 2 * kSecond), 0);
        ASSERT_EQ(FeedVideo(run.mux, 0, 25 * 12, 50), 0);
        EXPECT_EQ(BoxesAt(run.Boxes(), "moof").size(), 0u)
            << c.name << ": the sound is not a second past any fragment end yet";
        ASSERT_EQ(audio.Until(run.mux, 12 * kSecond), 0);
        ASSERT_EQ(run.mux->End(), 0);
        const std::string& s = run.sink->bytes;
        std::uint32_t pictures = 0, frames = 0;
        const auto truns = BoxesAt(run.Boxes(), "moof/traf/trun");
        for (std::size_t k = 0; k < truns.size(); ++k)
            (k % 2 == 0 ? pictures : frames) += U32(s, truns[k].offset + 12);
        EXPECT_EQ(pictures, 25u * 12) << c.name;
        EXPECT_EQ(audio.next, 563) << c.name;
        EXPECT_EQ(frames, audio.next) << c.name;
    }
}

TEST(MoofMultiplexer, AJobWithoutSamplesWritesOnlyTheRandomAccessBox) {
    MuxRun run;
    run.lists.AddVideo();
    run.lists.AddAudio();
    ASSERT_EQ(run.Start(), 0);
    EXPECT_EQ(run.mux->Begin(), 0);
    EXPECT_EQ(run.sink->bytes.size(), 0u);
    ASSERT_EQ(run.mux->End(), 0);
    const std::vector<Box> boxes = run.Boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].type, "mfra");
    EXPECT_EQ(BoxesAt(boxes, "mfra/tfra").size(), 2u);
    EXPECT_EQ(U32(run.sink->bytes, BoxesAt(boxes, "mfra/mfro").front().offset + 12), boxes[0].size);
}

TEST(MoofMultiplexer, MovieBoxesRunsAndRandomAccess) {
    MuxRun run;
    run.lists.AddVideo();
    run.lists.AddAudio(13, 48000, 2, "French");
    ASSERT_EQ(run.Start(), 0);
    // The audio starts 2 s after the video.
    AudioFeed audio{0, 2 * kSecond};
    for (int i = 0; i < 25 * 12; ++i) {
        ASSERT_EQ(FeedVideo(run.mux, i, 1, 50), 0);
        ASSERT_EQ(audio.Until(run.mux, (i + 1) * kFrame25), 0);
    }
    ASSERT_EQ(run.mux->End(), 0);
    const std::string& s = run.sink->bytes;
    const std::vector<Box> boxes = run.Boxes();
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].type, "ftyp");
    EXPECT_EQ(boxes[0].size, 24u);
    const Box mvhd = BoxesAt(boxes, "moov/mvhd").front();
    EXPECT_EQ(s[mvhd.offset + 8], 1);
    EXPECT_EQ(U32(s, mvhd.offset + 28), 25000u);
    EXPECT_EQ(U32(s, mvhd.offset + 116), 3u);
    const auto mdhd = BoxesAt(boxes, "moov/trak/mdia/mdhd");
    ASSERT_EQ(mdhd.size(), 2u);
    EXPECT_EQ(static_cast<std::uint16_t>(U32(s, mdhd[1].offset + 40) >> 16), 1);
    EXPECT_EQ(static_cast<std::uint16_t>(U32(s, mdhd[0].offset + 40) >> 16), 0x7FFF);
    const auto elst = BoxesAt(boxes, "moov/trak/edts/elst");
    ASSERT_EQ(elst.size(), 2u);
    EXPECT_EQ(U32(s, elst[0].offset + 12), 1u);
    EXPECT_EQ(U32(s, elst[1].offset + 12), 2u);
    EXPECT_EQ(U64(s, elst[1].offset + 16), 50000u);  // 2 s at 25000

    const auto moofs = BoxesAt(boxes, "moof");
    const auto mfhd = BoxesAt(boxes, "moof/mfhd");
    ASSERT_EQ(moofs.size(), 2u);
    EXPECT_EQ(U32(s, mfhd[0].offset + 12), 0u);
    EXPECT_EQ(U32(s, mfhd[1].offset + 12), 1u);
    const auto tfhd = BoxesAt(boxes, "moof/traf/tfhd");
    const auto trun = BoxesAt(boxes, "moof/traf/trun");
    // Video: equal durations and sizes differ, not all sync: 0x000601 with
    // a default duration; audio: all equal and all sync, 0x000001.
    EXPECT_EQ(U32(s, tfhd[0].offset + 8), 0x000009u);
    EXPECT_EQ(U32(s, trun[0].offset + 8), 0x01000601u);
    EXPECT_EQ(U32(s, tfhd[1].offset + 8), 0x000039u);
    EXPECT_EQ(U32(s, trun[1].offset + 8), 0x01000001u);
    // Absolute base offsets: 8 before each track's first sample in the mdat.
    const auto mdat = BoxesAt(boxes, "mdat");
    EXPECT_EQ(U64(s, tfhd[0].offset + 16), mdat[0].offset);
    EXPECT_EQ(U32(s, trun[0].offset + 16), 8u);
    const auto tfra = BoxesAt(boxes, "mfra/tfra");
    ASSERT_EQ(tfra.size(), 2u);
    ASSERT_EQ(U32(s, tfra[0].offset + 20), 2u);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(U32(s, tfra[0].offset + 24 + k * 11 + 4), moofs[k].offset);
    const Box mfra = BoxesAt(boxes, "mfra").front();
    EXPECT_EQ(U32(s, mfra.offset + mfra.size - 4), mfra.size);
    EXPECT_EQ(mfra.offset + mfra.size, s.size());
}

TEST(MoofMultiplexer, SideDataGivesKeyFlagsAndOffsetsOnlyForItsExactInterval) {
    MuxRun run;
    run.lists.AddVideo(40, 1);
    ASSERT_EQ(run.Start(), 0);
    const std::string unit(30, '\x12');
    for (int i = 0; i < 3; ++i) {
        SAMPLECONFIG::SAMPLECONFIG side;
        side.SetSampleFlag2(i != 1);
        side.SetSampleTime2(i == 2 ? 0 : kFrame25);
        const std::int64_t start = i * kFrame25;
        // The second picture's side data is one unit off and is ignored.
        ASSERT_EQ(run.mux->OnSideData(1, 0, start + (i == 1 ? 1 : 0), start + kFrame25, &side), 0);
        ASSERT_EQ(run.mux->OnSample(1, 0, start, start + kFrame25, unit.data(), unit.size()), 0);
    }
    ASSERT_EQ(run.mux->End(), 0);
    const std::string& s = run.sink->bytes;
    const Box trun = BoxesAt(run.Boxes(), "moof/traf/trun").front();
    EXPECT_EQ(U32(s, trun.offset + 8), 0x01000C01u);
    // flags, then composition offsets, per sample
    EXPECT_EQ(U32(s, trun.offset + 20), 0x00000000u);
    EXPECT_EQ(U32(s, trun.offset + 24), 1000u);
    EXPECT_EQ(U32(s, trun.offset + 28), 0x00010000u);
    EXPECT_EQ(U32(s, trun.offset + 32), 0u);
    const Box mdat = BoxesAt(run.Boxes(), "mdat").front();
    EXPECT_EQ(s.substr(mdat.offset + 8, 30), unit) << "AV1 bytes stay as they came";
}

TEST(MoofMultiplexer, ResetStartsAgainFromTrackOneAndSequenceZero) {
    MuxRun run;
    run.lists.AddVideo();
    run.lists.AddAudio();
    ASSERT_EQ(run.Start(), 0);
    ASSERT_EQ(FeedVideo(run.mux, 0, 300, 50), 0);
    ASSERT_EQ(AudioFeed{}.Until(run.mux, 12 * kSecond), 0);
    ASSERT_EQ(run.mux->End(), 0);
    EXPECT_GT(run.mux->SequenceNumber(), 0u);
    ASSERT_EQ(run.mux->Reset(), 0);
    EXPECT_EQ(run.mux->Begin(), KelixResult::kMultiplexerNotInitialised);
    run.sink->bytes.clear();
    ASSERT_EQ(run.Start(), 0);
    EXPECT_EQ(run.mux->NextTrackId(), 3u);
    EXPECT_EQ(run.mux->SequenceNumber(), 0u);
    ASSERT_EQ(FeedVideo(run.mux, 0, 30, 50), 0);
    ASSERT_EQ(run.mux->End(), 0);
    const auto boxes = run.Boxes();
    const auto tkhd = BoxesAt(boxes, "moov/trak/tkhd");
    ASSERT_EQ(tkhd.size(), 2u);
    EXPECT_EQ(U32(run.sink->bytes, tkhd[0].offset + 28), 1u);
    EXPECT_EQ(U32(run.sink->bytes, BoxesAt(boxes, "moof/mfhd").front().offset + 12), 0u);
}

// A writer whose size limit is small enough to reach in a test.
class SmallBoxes : public MOOFMULTIPLEXER {
public:
    SmallBoxes() : MOOFMULTIPLEXER(false) {}
    std::uint64_t LargestBox() const override { return 4000; }
};

TEST(MoofMultiplexer, FailuresAreReturnedAndKeepTheState) {
    {
        // A fragment beyond the 32-bit sizes fails instead of wrapping.
        Lists lists;
        lists.AddVideo();
        auto* mux = new SmallBoxes();
        mux->AddRef();
        ByteSink sink;
        sink.AddRef();
        ASSERT_EQ(lists.Initialise(mux, &sink), 0);
        EXPECT_EQ(FeedVideo(mux, 0, 25 * 12, 1), KelixResult::kMultiplexerInternal);
        EXPECT_TRUE(mux->IsInitialised());
        mux->Release();
    }
    {
        MuxRun run;
        run.lists.AddVideo();
        run.lists.AddAudio();
        ASSERT_EQ(run.Start(), 0);
        const std::string bad = std::string("\xFF\xF1\x4C\x80\x01\x00\xFC", 7) + "xyz";
        EXPECT_EQ(run.mux->OnSample(2, 0, 0, 100, bad.data(), bad.size()),
                  KelixResult::kMultiplexerBadAudioInfo);
        run.sink->failWrites = true;
        EXPECT_EQ(FeedVideo(run.mux, 0, 25 * 21, 50), KelixResult::kSocketSendFailed);
        run.mux->OnError(KelixResult::kSocketSendFailed);
        EXPECT_EQ(run.sink->errors, std::vector<std::int32_t>{KelixResult::kSocketSendFailed});
    }
}

}  // namespace

namespace {

// The format counts from 1904-01-01 in UTC; the clock read here is the C
// library's, not the writer's.
TEST(MoofMultiplexer, HeaderTimesAreUtcSeconds1904) {
    EXPECT_EQ(MOOFMULTIPLEXER::MovieTimeFromUnix(0), 2082844800u);
    MuxRun run;
    run.lists.AddVideo();
    ASSERT_EQ(run.Start(), 0);
    ASSERT_EQ(FeedVideo(run.mux, 0, 25, 25), 0);
    ASSERT_EQ(run.mux->End(), 0);
    const std::string& s = run.sink->bytes;
    const auto boxes = run.Boxes();
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr)) + 2082844800u;
    const std::uint64_t created = U64(s, BoxesAt(boxes, "moov/mvhd").front().offset + 12);
    EXPECT_LE(created > now ? created - now : now - created, 120u);
    for (const char* path : {"moov/trak/tkhd", "moov/trak/mdia/mdhd"}) {
        const Box box = BoxesAt(boxes, path).front();
        EXPECT_EQ(U64(s, box.offset + 12), created) << path;
        EXPECT_EQ(U64(s, box.offset + 20), created) << path;
    }
}

}  // namespace

namespace {

TEST(MoofMultiplexer, HlsFormWithStartFragments) {
    MuxRun run(true);
    run.lists.AddVideo();
    run.lists.parameters->SetNumeric("HLSFRAGMENTSECONDS", 6);
    run.lists.parameters->SetNumeric("HLSSTARTFRAGMENTSECONDS", 2);
    run.lists.parameters->SetNumeric("HLSSTARTFRAGMENTCOUNT", 3);
    ASSERT_EQ(run.Start(), 0);
    ASSERT_EQ(FeedVideo(run.mux, 0, 750, 1), 0);
    ASSERT_EQ(run.mux->End(), 0);
    const std::string& s = run.sink->bytes;
    const auto boxes = run.Boxes();
    EXPECT_EQ(boxes[0].size, 32u);
    EXPECT_EQ(s.substr(16, 16), "mp41mp42isomhlsf");
    EXPECT_TRUE(BoxesAt(boxes, "moov/trak/edts").empty());
    std::vector<std::uint32_t> counts;
    for (const Box& trun : BoxesAt(boxes, "moof/traf/trun"))
        counts.push_back(U32(s, trun.offset + 12));
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{50, 50, 50, 150, 150, 150, 150}));
    const Box moof = BoxesAt(boxes, "moof").front();
    const Box tfhd = BoxesAt(boxes, "moof/traf/tfhd").front();
    EXPECT_EQ(U32(s, tfhd.offset), 16u + 4 * 3);
    EXPECT_EQ(U32(s, tfhd.offset + 8), 0x020038u);
    EXPECT_EQ(U32(s, BoxesAt(boxes, "moof/traf/trun").front().offset + 16), moof.size + 8);
}

}  // namespace
