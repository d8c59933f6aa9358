/*
 * Runs the four track kinds and their lists on top of pass-through encoders whose output lands in
 * a collector. A track holds a reference on its encoder and a list holds one on each track, so
 * releasing a list or a track passes down that chain. Audio tracks also pick their own channels
 * out of interleaved source frames. Tracks without an encoder serve as failing members, both alone
 * and in calls that run over a whole list.
 */
#include "contract/tracks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/track_lists.h"
#include "framework/media/parameter_set.h"
#include "testing/plugins/passthrough_encoder.h"

namespace {

using namespace TRACKSUPPORT;
using testplugins::PASSTHROUGHENCODER;

// Keeps every sample an encoder delivers.
class Collector : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    std::int32_t OnSample(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                          const void* data, std::uint64_t length) override {
        // A std::string must not be built from a null pointer, so null data becomes an empty
        // literal; the length has to be 0 in that case.
        blocks.emplace_back(data != nullptr ? static_cast<const char*>(data) : "", length);
        return 0;
    }
    void OnEndOfStream(std::uint32_t, std::uint32_t) override { ++ends; }
    std::int32_t OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        return 0;
    }
    void OnError(std::int32_t) override {}
    std::vector<std::string> blocks;
    int ends = 0;
};

// One sample: two bytes naming its channel and frame.
std::string SampleOf(int channel, int frame) {
    // The braces build the string from two characters, so zero bytes count: channel 0, frame 0
    // still gives two bytes.
    return std::string{static_cast<char>(channel), static_cast<char>(frame)};
}

std::string Frames(int frames, int channels) {
    // Frames are laid out one after another with their channels side by side. Frames(2, 2) is 8
    // bytes: channels 0 and 1 of frame 0, then channels 0 and 1 of frame 1.
    std::string out;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) out += SampleOf(c, f);
    return out;
}

// Configure of a track kind, reached through the common base.
using Configure = std::int32_t (*)(USECOUNTEDTRACK*, std::int32_t);
// A lambda without captures converts to a plain function pointer, which lets one table hold the
// Configure of different track kinds. The static_cast checks nothing, so the pointer passed in
// must really refer to a Track.
template <class Track>
Configure ConfigureOf() {
    return [](USECOUNTEDTRACK* t, std::int32_t type) {
        return static_cast<Track*>(t)->Configure(type);
    };
}

class TracksTest : public ::testing::Test {
protected:
    TracksTest() {
        // The collector is a member and not a heap object. This reference is never given back, so
        // releases by the encoders cannot take its count to 0.
        collector_.AddRef();
        parameters_ = KelixParameterSet::Create();
        parameters_->AddRef();
    }
    ~TracksTest() override { parameters_->Release(); }

    // The encoder comes back initialised but with no reference held for the caller; the track it
    // is given to takes the first one.
    PASSTHROUGHENCODER* Encoder(std::uint32_t type) {
        auto* encoder = new PASSTHROUGHENCODER(type, false);
        encoder->Initialise(parameters_, &collector_);
        return encoder;
    }

    Collector collector_;
    IKelixAttributeSet* parameters_ = nullptr;
};

// Samples are two bytes wide here. In the partial-frame case the block has 8 + 3 = 11 bytes; at 4
// bytes per source frame that makes two whole frames, and the last 3 bytes are dropped. The stereo
// case lists channel 3 before 2, and the output keeps that order.
TEST_F(TracksTest, PutInterleavedPicksTheTracksChannelsOfEveryWholeSourceFrame) {
    struct Case {
        const char* name;
        std::vector<int> channels;  // one: mono
        int sourceChannels;
        std::string block;
        std::int32_t result;
        std::string delivered;
    } cases[] = {
        {"mono channel 1 of 2-channel frames",
         {1},
         2,
         Frames(3, 2),
         0,
         SampleOf(1, 0) + SampleOf(1, 1) + SampleOf(1, 2)},
        {"stereo 3 and 2 of 4-channel frames",
         {3, 2},
         4,
         Frames(2, 4),
         0,
         SampleOf(3, 0) + SampleOf(2, 0) + SampleOf(3, 1) + SampleOf(2, 1)},
        {"a block shorter than one frame", {0}, 2, "x", 0, ""},
        {"a trailing partial frame is left out", {0, 1}, 2, Frames(2, 2) + "abc", 0, Frames(2, 2)},
        {"mono of a mono source", {0}, 1, Frames(2, 1), 0, Frames(2, 1)},
        {"a channel beyond the source frame",
         {2},
         2,
         Frames(4, 2),
         KelixResult::kEncoderBadAudioFormat,
         "(none)"},
        {"the second channel beyond the source frame",
         {0, 5},
         4,
         Frames(4, 4),
         KelixResult::kEncoderBadAudioFormat,
         "(none)"},
    };
    for (const auto& c : cases) {
        collector_.blocks.clear();
        AUDIOCONFIG config;
        TRACKSUPPORT::AUDIOTRACK* track;
        if (c.channels.size() == 1)
            track =
                new AUDIOTRACK_MONO(Encoder(2), 1, &config, 0, 1, c.sourceChannels, c.channels[0]);
        else
            track = new AUDIOTRACK_STEREO(Encoder(2), 1, &config, 0, 1, c.sourceChannels,
                                          c.channels[0], c.channels[1]);
        track->AddRef();
        // Counts the track's own channels, 2 bytes for mono and 4 for stereo, however wide the
        // source frame is.
        EXPECT_EQ(track->bytesPerFrame, 2 * static_cast<int>(c.channels.size())) << c.name;
        EXPECT_EQ(track->PutInterleaved(10, 20, c.block.data(), c.block.size()), c.result)
            << c.name;
        if (c.result == 0) {
            // Even a block too short for one frame is delivered once, as an empty sample, and
            // answers 0.
            ASSERT_EQ(collector_.blocks.size(), 1u) << c.name;
            EXPECT_EQ(collector_.blocks[0], c.delivered) << c.name;
        } else {
            // A channel outside the source frame is refused before anything reaches the encoder,
            // although the block itself holds whole frames.
            EXPECT_TRUE(collector_.blocks.empty()) << c.name;
        }
        track->Release();
    }
}

TEST_F(TracksTest, EveryOperationOfATrackWithoutEncoderAnswersInternalError) {
    VIDEOCONFIG video;
    AUDIOCONFIG audio;
    auto* v = new VIDEOTRACK(nullptr, 16, 1, &video);
    auto* a = new AUDIOTRACK_STEREO(nullptr, 13, &audio, 0, 1, 2, 0, 1);
    auto* s = new SMPTETRACK(nullptr, nullptr);
    auto* e = new EXTRATRACK(nullptr);
    // New tracks start without a reference. This one is the only one, so the matching Release at
    // the end destroys them.
    for (USECOUNTEDTRACK* t : std::vector<USECOUNTEDTRACK*>{v, a, s, e}) t->AddRef();
    const std::int32_t internal = KelixResult::kEncoderInternal;
    EXPECT_EQ(v->Initialise(parameters_, &collector_), internal);
    EXPECT_EQ(v->Configure(16), internal);
    EXPECT_EQ(v->Encode(0, 1, "x", 1, nullptr), internal);
    EXPECT_EQ(a->PutInterleaved(0, 1, "abcd", 4), internal);
    EXPECT_EQ(a->PutSample(0, 1, "abcd", 4), internal);
    EXPECT_EQ(s->Configure(2), internal);
    EXPECT_EQ(e->Configure(2), internal);
    e->Flush();  // nothing to flush
    for (USECOUNTEDTRACK* t : std::vector<USECOUNTEDTRACK*>{v, a, s, e}) t->Release();
}

// Video accepts 16 and 13, audio 13 and 1, while the timecode and extra tracks accept 2 alone. The
// rows run in order on the same tracks, so a later row sees the state an earlier one left.
TEST_F(TracksTest, ConfigureAcceptsTheCodedOrTheSourceTypeOnly) {
    VIDEOCONFIG video;
    AUDIOCONFIG audio;
    auto* v = new VIDEOTRACK(Encoder(1), 16, 6, &video);
    auto* a = new AUDIOTRACK_MONO(Encoder(2), 13, &audio, 0, 1, 2, 0);
    auto* s = new SMPTETRACK(Encoder(3), nullptr);
    auto* e = new EXTRATRACK(Encoder(4));
    struct Case {
        USECOUNTEDTRACK* track;
        Configure configure;
        std::int32_t type;
        std::int32_t result;
    } cases[] = {
        {v, ConfigureOf<VIDEOTRACK>(), 16, 0},
        {v, ConfigureOf<VIDEOTRACK>(), 13, 0},
        {v, ConfigureOf<VIDEOTRACK>(), 9, KelixResult::kEncoderBadVideoFormat},
        {a, ConfigureOf<TRACKSUPPORT::AUDIOTRACK>(), 13, 0},
        {a, ConfigureOf<TRACKSUPPORT::AUDIOTRACK>(), 1, 0},
        {a, ConfigureOf<TRACKSUPPORT::AUDIOTRACK>(), 2, KelixResult::kEncoderBadAudioFormat},
        {s, ConfigureOf<SMPTETRACK>(), 2, 0},
        {s, ConfigureOf<SMPTETRACK>(), 3, KelixResult::kEncoderBadSmpteFormat},
        {e, ConfigureOf<EXTRATRACK>(), 2, 0},
        {e, ConfigureOf<EXTRATRACK>(), 1, KelixResult::kEncoderBadExtraFormat},
    };
    for (USECOUNTEDTRACK* t : std::vector<USECOUNTEDTRACK*>{v, a, s, e}) t->AddRef();
    for (const auto& c : cases) EXPECT_EQ(c.configure(c.track, c.type), c.result) << c.type;
    std::int32_t format = 0, rate = 0;
    // The refused 9 came after 13 and changed nothing in the encoder. The rate is still the 6
    // given to the constructor, since Configure takes a type only.
    v->encoder->GetConfig(&format, &rate, &video);
    EXPECT_EQ(format, 13);  // the last accepted type
    EXPECT_EQ(rate, 6);
    for (USECOUNTEDTRACK* t : std::vector<USECOUNTEDTRACK*>{v, a, s, e}) t->Release();
}

TEST_F(TracksTest, TheTimecodeTrackTakesOnlyTheFrameRate) {
    SMPTECONFIG::SMPTECONFIG source;
    source.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(2));
    auto* s = new SMPTETRACK(Encoder(3), &source);
    s->AddRef();
    CODEC::VIDEOFRAMERATE rate;
    ASSERT_TRUE(s->config.GetFrameRate(rate));
    EXPECT_EQ(static_cast<int>(rate), 2);
    // Both types are 2, the one type that Configure accepts for this kind of track.
    EXPECT_EQ(s->codedType, 2);
    EXPECT_EQ(s->sourceType, 2);
    s->Release();
    // Without a source configuration the track is still created, but its frame rate stays
    // undefined.
    auto* none = new SMPTETRACK(Encoder(3), nullptr);
    none->AddRef();
    EXPECT_FALSE(none->config.GetFrameRate(rate));
    none->Release();
}

TEST_F(TracksTest, The65thAppendMovesTheEntriesToA128SlotBlockInOrder) {
    EXTRATRACKLIST* list = nullptr;
    ASSERT_TRUE(CreateList(&list));
    std::vector<EXTRATRACK*> tracks;
    for (int i = 0; i < 65; ++i) {
        tracks.push_back(new EXTRATRACK(nullptr));
        // The list takes the track's first reference, so the pointers kept in the vector are for
        // comparison only and end with the list.
        ASSERT_TRUE(list->Append(tracks.back()));
        // Appends 1 to 64 fit the first block; the one at i = 64 doubles it.
        EXPECT_EQ(list->GetCapacity(), i < 64 ? 64u : 128u) << i;
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(list->GetAt(i), tracks[i]);
    // The index is checked against the number of entries, not the 128 slots.
    EXPECT_EQ(list->GetAt(65), nullptr);
    EXPECT_EQ(CountOf(list), 65u);
    EXPECT_FALSE(list->Append(nullptr));
    ReleaseList(list);
    EXPECT_EQ(list, nullptr);
    // ReleaseList has set the pointer to null, and CountOf answers 0 for a null list.
    EXPECT_EQ(CountOf(list), 0u);
}

TEST_F(TracksTest, ClearReleasesEachTrackOnceAndAHeldTrackKeepsItsEncoder) {
    EXTRATRACKLIST* list = nullptr;
    ASSERT_TRUE(CreateList(&list));
    PASSTHROUGHENCODER* kept = Encoder(4);
    kept->AddRef();  // the test's own look at the encoder
    auto* survivor = new EXTRATRACK(kept);
    survivor->AddRef();
    list->Append(survivor);
    // Only the list holds this track, so Clear destroys it, while the survivor lives on through
    // the test's reference.
    list->Append(new EXTRATRACK(Encoder(4)));
    list->Clear();
    EXPECT_EQ(CountOf(list), 0u);
    EXPECT_EQ(list->GetCapacity(), 0u);
    // Test, survivor: two references on the encoder; then only the test's.
    EXPECT_EQ(kept->AddRef(), 3);
    kept->Release();
    survivor->Flush();
    // The single end comes from the survivor's Flush; destroying the other track delivered none.
    EXPECT_EQ(collector_.ends, 1);
    survivor->Release();
    // The survivor's reference is gone: the test's own plus this probe make 2. The first Release
    // below undoes the probe and the second gives up the test's reference.
    EXPECT_EQ(kept->AddRef(), 2);
    kept->Release();
    kept->Release();
    ReleaseList(list);
}

TEST_F(TracksTest, InitialiseAllAndConfigureAllRunEveryTrackAndKeepTheFirstFailure) {
    EXTRATRACKLIST* list = nullptr;
    ASSERT_TRUE(CreateList(&list));
    EXPECT_EQ(InitialiseAll(list, parameters_, &collector_), 0);
    // The track type must be spelled out because it cannot be deduced from nullptr. A null list
    // counts as an empty one and answers 0.
    EXPECT_EQ(InitialiseAll<EXTRATRACK>(nullptr, parameters_, &collector_), 0);
    // Created directly and not through Encoder, so it is still uninitialised and the later
    // PutSample can show that InitialiseAll reached it.
    auto* fresh = new PASSTHROUGHENCODER(4, false);
    list->Append(new EXTRATRACK(nullptr));
    list->Append(new EXTRATRACK(fresh));
    EXPECT_EQ(InitialiseAll(list, parameters_, &collector_), KelixResult::kEncoderInternal);
    // The track after the failure was initialised all the same.
    EXPECT_EQ(fresh->PutSample(0, 1, "ab", 2), 0);
    EXPECT_EQ(collector_.blocks.size(), 1u);
    // The first track fails again, yet the second still gets its format, as the 2 below shows.
    EXPECT_EQ(ConfigureAll(list, 2), KelixResult::kEncoderInternal);
    EXPECT_EQ(fresh->Format(), 2);
    FlushAll(list);
    // One end for two tracks: the one without an encoder has nothing to flush.
    EXPECT_EQ(collector_.ends, 1);
    ReleaseList(list);
}

}  // namespace
