#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugins/mxf/mux/tests/export_driver.h"
#include "plugins/mxf/mux/tests/klv_walk.h"

namespace {

using namespace muxtest;

const std::vector<std::uint8_t> kElementPrefix = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02,
                                                  0x01, 0x01, 0x0d, 0x01, 0x03, 0x01};

// Small stand-in pictures: the multiplexer copies them without decoding.
std::vector<TimedSample> Pictures(size_t count, std::int64_t shift = 0,
                                  std::int64_t duration = 400000) {
    std::vector<TimedSample> pictures;
    for (size_t i = 0; i < count; ++i) {
        const std::int64_t start = static_cast<std::int64_t>(i) * duration + shift;
        pictures.push_back(
            {start, start + duration, {0, 0, 1, 9, 0xf0, static_cast<std::uint8_t>(i)}});
    }
    return pictures;
}

struct Written {
    std::vector<std::uint8_t> file;
    std::vector<Triplet> triplets;
    std::vector<Triplet> Elements(std::uint8_t itemType) const {
        std::vector<Triplet> found;
        for (const Triplet& t : WithPrefix(triplets, kElementPrefix))
            if (t.key[12] == itemType) found.push_back(t);
        return found;
    }
    std::vector<std::uint8_t> Value(const Triplet& t) const {
        return std::vector<std::uint8_t>(
            file.begin() + static_cast<std::ptrdiff_t>(t.valueOffset),
            file.begin() + static_cast<std::ptrdiff_t>(t.valueOffset + t.length));
    }
};

Written Mux(const char* profile, std::int32_t audioCoding, Essence& e,
            std::vector<TimedSample> secondTrack = {},
            std::int32_t frameRate = CODEC::VIDEOFRAMERATE_25,
            std::int32_t videoCoding = CODEC::VIDEOTYPE_H264) {
    TrackLists lists;
    lists.AddVideo(videoCoding, frameRate, VideoConfig(320, 240));
    for (std::int32_t t = 0; t < e.audioTracks; ++t)
        lists.AddAudio(audioCoding, AudioConfig(48000, 2));
    MuxRun run;
    if (profile != nullptr) run.parameters->SetString("MUXPROFILE", profile);
    EXPECT_EQ(run.Initialise(lists), 0);
    if (secondTrack.empty()) {
        EXPECT_TRUE(Feed(run.mux, e));
    } else {
        // Two tracks with their own timing.
        EXPECT_EQ(run.mux->Begin(), 0);
        for (const TimedSample& a : e.audio)
            run.mux->OnSample(2, 0, a.start, a.end, a.bytes.data(), a.bytes.size());
        for (const TimedSample& a : secondTrack)
            run.mux->OnSample(2, 1, a.start, a.end, a.bytes.data(), a.bytes.size());
        for (const TimedSample& p : e.pictures)
            run.mux->OnSample(1, 0, p.start, p.end, p.bytes.data(), p.bytes.size());
        run.mux->OnEndOfStream(1, 0);
        run.mux->OnEndOfStream(2, 0);
        run.mux->OnEndOfStream(2, 1);
        EXPECT_EQ(run.mux->End(), 0);
    }
    Written w;
    w.file = run.Written();
    EXPECT_TRUE(WalkTriplets(w.file, w.triplets));
    return w;
}

std::vector<TimedSample> Audio(std::int64_t start, size_t count, std::int64_t duration) {
    std::vector<TimedSample> audio;
    for (size_t i = 0; i < count; ++i) {
        const std::int64_t at = start + static_cast<std::int64_t>(i) * duration;
        audio.push_back(
            {at, at + duration, std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(i))});
    }
    return audio;
}

// ADTS frames (stereo AAC-LC at 48 kHz, no CRC) of 1,024 samples, each with
// two payload bytes holding its number.
std::vector<TimedSample> AdtsAudio(size_t count, std::int64_t start = 0) {
    std::vector<TimedSample> audio = Audio(start, count, 213333);
    for (size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::uint8_t>(i);
        audio[i].bytes = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x3F, 0xFC, n, n};
    }
    return audio;
}

// The access unit without sound that fills a content package where no
// frame begins: the track's header, 8 bytes long, and a raw data block that
// ends at once.
const std::vector<std::uint8_t> kNoSound = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x1F, 0xFC, 0xE0};

// The int16 values of every audio timing delta array, per edit unit.
std::vector<std::vector<std::int16_t>> Deltas(const Written& w) {
    std::vector<std::vector<std::int16_t>> all;
    for (const Triplet& t : w.triplets) {
        if (t.key[8] != 0x0e) continue;  // the private delta-array label
        std::vector<std::int16_t> values;
        for (std::uint64_t i = 0; i + 1 < t.length; i += 2)
            values.push_back(static_cast<std::int16_t>(w.file[t.valueOffset + i] << 8 |
                                                       w.file[t.valueOffset + i + 1]));
        all.push_back(values);
    }
    return all;
}

TEST(EditUnitAssembly, AudioOffsetsAndDeltaArrays) {
    struct Case {
        std::int64_t firstStart, secondStart;
        std::vector<std::int16_t> deltas;
    } cases[] = {
        {-50000, -50000, {240}},       // 5 ms early, both tracks: one value
        {50000, 50000, {-239}},        // 5 ms late
        {-50000, 50000, {240, -239}},  // per track
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstStart);
        Essence e;
        e.pictures = Pictures(3);
        e.audioTracks = 2;
        e.audio = Audio(c.firstStart, 10, 200000);
        const Written w = Mux(nullptr, CODEC::AUDIOTYPE_AAC, e, Audio(c.secondStart, 10, 200000));
        const auto deltas = Deltas(w);
        ASSERT_EQ(deltas.size(), 3u);
        EXPECT_EQ(deltas[0], c.deltas);
    }
}

TEST(EditUnitAssembly, AacPacketsGoToTheEditUnitTheyEndIn) {
    Essence e;
    e.pictures = Pictures(4);
    e.audioTracks = 1;
    e.audio = Audio(0, 8, 213333);  // 1024 samples at 48 kHz
    const Written w = Mux(nullptr, CODEC::AUDIOTYPE_AAC, e);
    const auto sound = w.Elements(0x16);
    // [0, 40 ms): the packet ending at 21.3 ms; [40, 80): those ending at
    // 42.7 and 64; [80, 120): 85.3 and 106.7; the rest at the end.
    ASSERT_EQ(sound.size(), 4u);
    EXPECT_EQ(sound[0].length, 8u);
    EXPECT_EQ(sound[1].length, 16u);
    EXPECT_EQ(sound[2].length, 16u);
    EXPECT_EQ(sound[3].length, 16u);
}

// At 50p an AAC frame (21.3 ms) outlasts an edit unit (20 ms): each content
// package holds the frames that begin in it, the first one included, and
// one in sixteen, where none begins, an element without sound, so that a
// reader that times each sound element by its content package finds one in
// each. A frame stamped a little before the boundary it starts on (15 x
// 21.3333 ms) still opens the next edit unit.
TEST(EditUnitAssembly, AacFramesGoToTheEditUnitTheyBeginInWhenLongerThanIt) {
    Essence e;
    e.pictures = Pictures(20, 0, 200000);
    e.audioTracks = 1;
    e.audio = AdtsAudio(20);
    const Written w = Mux(nullptr, CODEC::AUDIOTYPE_AAC, e, {}, CODEC::VIDEOFRAMERATE_50);
    const auto sound = w.Elements(0x16);
    ASSERT_EQ(sound.size(), 20u);
    std::vector<std::uint8_t> firsts;
    for (size_t n = 0; n < sound.size(); ++n) {
        SCOPED_TRACE(n);
        if (n == 15) {
            EXPECT_EQ(w.Value(sound[n]), kNoSound);
            continue;
        }
        EXPECT_EQ(sound[n].length, 9u);
        firsts.push_back(w.Value(sound[n]).at(7));
    }
    // Frames 0 to 14 in edit units 0 to 14, then 15 to 18 one later.
    for (size_t k = 0; k < firsts.size(); ++k) EXPECT_EQ(firsts[k], k) << k;

    // Sound that begins 30 ms after the picture: the first content package
    // has the header of the frame to come, without sound.
    Essence late;
    late.pictures = Pictures(4, 0, 200000);
    late.audioTracks = 1;
    late.audio = AdtsAudio(4, 300000);
    const auto lateSound = Mux(nullptr, CODEC::AUDIOTYPE_AAC, late, {}, CODEC::VIDEOFRAMERATE_50);
    const auto elements = lateSound.Elements(0x16);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(lateSound.Value(elements[0]), kNoSound);
    EXPECT_EQ(lateSound.Value(elements[1]).at(7), 0);
}

// Frame-wrapped PCM sent in 1,024-sample blocks: every content package
// holds the samples due in its edit unit (1,920 at 25p; 1,602, 1,601, 1,602,
// 1,601, 1,602 at 29.97p), in the MPEG-2 profile as in the H.264 one, and
// with pictures in coded order (I0 P3 B1 B2 ..., each stamped with the time
// it is shown) package n still takes edit unit n's sound.
TEST(EditUnitAssembly, PcmElementsHoldTheSamplesDueInTheirEditUnit) {
    const struct {
        const char* profile;
        std::int32_t videoCoding, frameRate;
        std::int64_t numerator, denominator;
        bool reordered;
    } cases[] = {
        {"MPEG2_AES", CODEC::VIDEOTYPE_MPEG2, CODEC::VIDEOFRAMERATE_25, 25, 1, false},
        {"MPEG2_AES", CODEC::VIDEOTYPE_MPEG2, CODEC::VIDEOFRAMERATE_29_97, 30000, 1001, false},
        {"MPEG2_AES", CODEC::VIDEOTYPE_MPEG2, CODEC::VIDEOFRAMERATE_59_94, 60000, 1001, false},
        {"RP2027_PCM_VBE", CODEC::VIDEOTYPE_H264, CODEC::VIDEOFRAMERATE_25, 25, 1, true},
        {"RP2027_PCM_VBE", CODEC::VIDEOTYPE_H264, CODEC::VIDEOFRAMERATE_29_97, 30000, 1001, true},
    };
    constexpr std::int64_t kFrameBytes = 6;  // stereo, 24 bits
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.numerator));
        // Whole groups, so that the pictures shown name every edit unit once.
        const std::int64_t frames = 13;
        const auto start = [&](std::int64_t n) {
            return n * c.denominator * 10000000 / c.numerator;
        };
        Essence e;
        for (std::int64_t n = 0; n < frames; ++n) {
            // Shown at I0 P3 B1 B2 P6 B4 B5 ... when reordered.
            const std::int64_t shown = !c.reordered || n == 0 ? n : n % 3 == 1 ? n + 2 : n - 1;
            e.pictures.push_back(
                {start(shown), start(shown + 1), {0, 0, 1, 9, 0xf0, static_cast<std::uint8_t>(n)}});
        }
        // Samples due by the end of edit unit k (rounded half up).
        const auto by = [&](std::int64_t k) {
            return (2 * k * 48000 * c.denominator + c.numerator) / (2 * c.numerator);
        };
        const std::int64_t samples = by(frames);
        for (std::int64_t at = 0; at < samples; at += 1024) {
            const std::int64_t count = std::min<std::int64_t>(1024, samples - at);
            e.audio.push_back({at * 10000000 / 48000, (at + count) * 10000000 / 48000,
                               std::vector<std::uint8_t>(static_cast<size_t>(count * kFrameBytes),
                                                         static_cast<std::uint8_t>(at / 1024))});
        }
        e.audioTracks = 1;
        const Written w =
            Mux(c.profile, CODEC::AUDIOTYPE_PCM24_LE, e, {}, c.frameRate, c.videoCoding);
        const auto sound = w.Elements(0x16);
        ASSERT_EQ(static_cast<std::int64_t>(sound.size()), frames);
        for (std::int64_t n = 0; n < frames; ++n) {
            EXPECT_EQ(static_cast<std::int64_t>(sound[static_cast<size_t>(n)].length),
                      (by(n + 1) - by(n)) * kFrameBytes)
                << "content package " << n;
        }
    }
}

TEST(EditUnitAssembly, CaptionPacketsAreDueByTheirStart) {
    TrackLists lists;
    lists.AddVideo(CODEC::VIDEOTYPE_H264, CODEC::VIDEOFRAMERATE_25, VideoConfig(320, 240));
    lists.AddAudio(CODEC::AUDIOTYPE_AAC, AudioConfig(48000, 2));
    MuxRun run;
    ASSERT_EQ(run.Initialise(lists), 0);
    ASSERT_EQ(run.mux->Begin(), 0);
    std::vector<std::uint8_t> twenty(20, 0x42);
    SAMPLECONFIG::SAMPLECONFIG side;
    side.SetSampleData2(twenty.data(), twenty.size());
    // Two packets stamped with the first picture's time, one far after the end.
    run.mux->OnSideData(1, 0, 0, 400000, &side);
    run.mux->OnSideData(1, 0, 0, 400000, &side);
    run.mux->OnSideData(1, 0, 40000000, 40400000, &side);
    for (const TimedSample& a : Audio(0, 20, 213333))
        run.mux->OnSample(2, 0, a.start, a.end, a.bytes.data(), a.bytes.size());
    for (const TimedSample& p : Pictures(3))
        run.mux->OnSample(1, 0, p.start, p.end, p.bytes.data(), p.bytes.size());
    run.mux->OnEndOfStream(1, 0);
    run.mux->OnEndOfStream(2, 0);
    ASSERT_EQ(run.mux->End(), 0);
    Written w;
    w.file = run.Written();
    ASSERT_TRUE(WalkTriplets(w.file, w.triplets));
    const auto anc = w.Elements(0x17);
    ASSERT_EQ(anc.size(), 3u);
    EXPECT_EQ(anc[0].length, 39u);
    EXPECT_EQ(anc[1].length, 39u);
    EXPECT_EQ(anc[2].length, 0u);
    const std::vector<std::uint8_t> header = {0x00, 0x01, 0x00, 0x09, 0x01, 0x04, 0x00,
                                              0x17, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00,
                                              0x00, 0x01, 0x61, 0x01, 0x14};
    const std::vector<std::uint8_t> value = w.Value(anc[0]);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), value.begin()));
}

TEST(EditUnitAssembly, SystemPacksCountContinuityAndCarryTheTimecode) {
    Essence e;
    e.pictures = Pictures(258, 1);  // one tick late: the flywheel aligns them
    e.audioTracks = 1;
    e.audio = Audio(0, 258, 400000);
    for (TimedSample& a : e.audio) a.bytes.assign(11520, 0);
    e.timecode = true;
    const Written w = [&] {
        LoadedModule stampgen("stampgen");
        TrackLists lists;
        lists.AddVideo(CODEC::VIDEOTYPE_H264, CODEC::VIDEOFRAMERATE_25, VideoConfig(320, 240));
        lists.AddAudio(CODEC::AUDIOTYPE_PCM24_LE, AudioConfig(48000, 2));
        lists.AddTimecode(stampgen, CODEC::VIDEOFRAMERATE_25);
        MuxRun run;
        run.parameters->SetString("MUXPROFILE", "RP2027_PCM_CBE");
        EXPECT_EQ(run.Initialise(lists), 0);
        EXPECT_TRUE(Feed(run.mux, e));
        Written out;
        out.file = run.Written();
        EXPECT_TRUE(WalkTriplets(out.file, out.triplets));
        return out;
    }();
    std::vector<Triplet> packs;
    for (const Triplet& t : w.triplets)
        if (t.length == 57 && t.key[4] == 0x02 && t.key[5] == 0x05 && t.key[12] == 0x04)
            packs.push_back(t);
    ASSERT_EQ(packs.size(), 258u);
    for (size_t i = 0; i < packs.size(); ++i) {
        const std::vector<std::uint8_t> v = w.Value(packs[i]);
        EXPECT_EQ(v[0], 0x5c);
        EXPECT_EQ(v[1], 7);
        EXPECT_EQ(v[6], i % 256) << i;
        EXPECT_EQ(v[40], 0x81);
    }
    // 01:00:00:00, then 01:00:00:01 (frames, seconds, minutes, hours).
    const std::vector<std::uint8_t> first = w.Value(packs[0]), second = w.Value(packs[1]);
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin() + 41, first.begin() + 45),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(std::vector<std::uint8_t>(second.begin() + 41, second.begin() + 45),
              (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x01}));
    // StartTimecode 90000 in both packages' timecode components.
    const std::vector<std::uint8_t> start = {0x15, 0x01, 0x00, 0x08, 0,    0,
                                             0,    0,    0,    0x01, 0x5f, 0x90};
    size_t found = 0;
    for (auto at = w.file.begin();
         (at = std::search(at, w.file.end(), start.begin(), start.end())) != w.file.end(); ++at)
        ++found;
    EXPECT_GE(found, 2u);
}

// Sound that ends a little before the pictures (a recorder's 3.000 s of sound
// under 3.003 s of 29.97 pictures, or 10 ms short at 25): where the index
// states one size for every edit unit, the last edit units' sound is made up
// with silence to what is due there, so every content package keeps the
// first one's size, and the output is told once what was padded. Where edit
// units vary, the sound ends where it ends.
TEST(EditUnitAssembly, SoundEndingBeforeThePicturesIsMadeUpWithSilenceWhereEditUnitsHaveOneSize) {
    const struct {
        const char* name;
        const char* profile;
        std::int32_t frameRate;
        std::int64_t pictureTicks;  // 100 ns
        size_t pictures;
        std::int64_t samples;  // of sound given
        std::int64_t due;      // samples the pictures' span holds
        const char* told;      // "" when nothing is told
    } cases[] = {
        {"29.97, 3 ms short", "RP2027_PCM_CBE", CODEC::VIDEOFRAMERATE_29_97, 333667, 90, 144000,
         144144,
         "sound padded with silence: the sound ends 0.003 s (144 samples) before the pictures, "
         "and the RP2027_PCM_CBE index states one size for every edit unit, so its last edit "
         "unit is filled with that silence"},
        {"25, 10 ms short", "RP2027_PCM_CBE", CODEC::VIDEOFRAMERATE_25, 400000, 25, 47520, 48000,
         "sound padded with silence: the sound ends 0.010 s (480 samples) before the pictures, "
         "and the RP2027_PCM_CBE index states one size for every edit unit, so its last edit "
         "unit is filled with that silence"},
        {"25, 60 ms short", "RP2027_PCM_CBE", CODEC::VIDEOFRAMERATE_25, 400000, 25, 45120, 48000,
         "sound padded with silence: the sound ends 0.060 s (2880 samples) before the pictures, "
         "and the RP2027_PCM_CBE index states one size for every edit unit, so its last 2 edit "
         "units are filled with that silence"},
        {"25, whole", "RP2027_PCM_CBE", CODEC::VIDEOFRAMERATE_25, 400000, 25, 48000, 48000, ""},
        {"25, 10 ms short, VBE", "RP2027_PCM_VBE", CODEC::VIDEOFRAMERATE_25, 400000, 25, 47520,
         47520, ""},
    };
    constexpr std::int64_t kFrameBytes = 6;  // 24-bit stereo
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Essence e;
        e.pictures = Pictures(c.pictures, 0, c.pictureTicks);
        e.audioTracks = 1;
        // Blocks of 1,600 samples, never silent, timed by their first sample.
        for (std::int64_t at = 0; at < c.samples; at += 1600) {
            const std::int64_t n = std::min<std::int64_t>(1600, c.samples - at);
            e.audio.push_back({at * 10000000 / 48000, (at + n) * 10000000 / 48000,
                               std::vector<std::uint8_t>(static_cast<size_t>(n * kFrameBytes),
                                                         0x5a)});
        }
        TrackLists lists;
        lists.AddVideo(CODEC::VIDEOTYPE_H264, c.frameRate, VideoConfig(320, 240));
        lists.AddAudio(CODEC::AUDIOTYPE_PCM24_LE, AudioConfig(48000, 2));
        MuxRun run;
        run.parameters->SetString("MUXPROFILE", c.profile);
        ASSERT_EQ(run.Initialise(lists), 0);
        ASSERT_TRUE(Feed(run.mux, e));
        Written w;
        w.file = run.Written();
        ASSERT_TRUE(WalkTriplets(w.file, w.triplets));
        // The sound written: what was given, then silence up to what is due.
        std::vector<std::uint8_t> sound;
        for (const Triplet& t : w.Elements(0x16)) {
            const std::vector<std::uint8_t> v = w.Value(t);
            sound.insert(sound.end(), v.begin(), v.end());
        }
        ASSERT_EQ(static_cast<std::int64_t>(sound.size()), c.due * kFrameBytes);
        const auto given = static_cast<std::ptrdiff_t>(c.samples * kFrameBytes);
        EXPECT_TRUE(std::all_of(sound.begin(), sound.begin() + given,
                                [](std::uint8_t b) { return b == 0x5a; }));
        EXPECT_TRUE(std::all_of(sound.begin() + given, sound.end(),
                                [](std::uint8_t b) { return b == 0; }));
        // Content packages begin at their system packs and the last one ends at the
        // footer: every one as long as the first where the profile states one size.
        std::vector<std::uint64_t> starts;
        for (const Triplet& t : w.triplets) {
            if (t.key[4] == 0x02 && t.key[5] == 0x05 && t.key[12] == 0x04)
                starts.push_back(t.offset);
            else if (!starts.empty() && IsPartitionKey(t.key) && starts.size() == c.pictures) {
                starts.push_back(t.offset);
                break;
            }
        }
        ASSERT_EQ(starts.size(), c.pictures + 1);
        if (std::string(c.profile) == "RP2027_PCM_CBE")
            for (size_t i = 1; i + 1 < starts.size(); ++i)
                EXPECT_EQ(starts[i + 1] - starts[i], starts[1] - starts[0]) << i;
        std::vector<std::string> told;
        for (const auto& call : run.output->Named("OnSample"))
            if (call.type == KelixOutputRequest::kNoticeText)
                told.emplace_back(call.bytes.begin(), call.bytes.end());
        if (*c.told == '\0')
            EXPECT_TRUE(told.empty());
        else
            EXPECT_EQ(told, std::vector<std::string>{c.told});
    }
}

}  // namespace
