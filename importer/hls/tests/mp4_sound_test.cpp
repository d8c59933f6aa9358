// Fragmented-MP4 sound and first segments: the sound's samples placed by its track's
// edit list against the clip's first picture, its channels from the AAC configuration,
// and a first media segment whose samples cannot be read refusing the start.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "formats/mp4/tests/mp4_fixture.h"
#include "importer/hls/mp4_stream_inspector.h"
#include "importer/hls/mp4_stream_manager.h"
#include "importer/hls/tests/mp4_stream_test_owner.h"
#include "testing/support/test_support.h"

namespace {

using mp4test::Bytes;

const Bytes kStereo = {0x11, 0x90};    // AAC LC, 48 kHz, 2 channels
const Bytes kSurround = {0x11, 0xB0};  // AAC LC, 48 kHz, 5.1

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class Mp4Sound : public mp4test::LocalRendition {
protected:
    // init.mp4, s<i>.m4s and a.m3u8 in a new sub-folder; the playlist's path.
    std::string Write(const Bytes& init, const std::vector<Bytes>& segments) {
        const std::string folder = dir_ + "/" + std::to_string(++written_);
        std::filesystem::create_directories(folder);
        kelix_test::WriteFile(folder + "/init.mp4", Text(init));
        for (std::size_t i = 0; i < segments.size(); ++i)
            kelix_test::WriteFile(folder + "/s" + std::to_string(i) + ".m4s", Text(segments[i]));
        kelix_test::WriteFile(folder + "/a.m3u8", mp4test::Playlist(std::vector<double>(
                                                      segments.size(), 4096 / 48000.0)));
        return folder + "/a.m3u8";
    }
    // Four AAC frames of 1024 samples from `decode_time` (the bytes are not decoded).
    static Bytes Frames(std::uint64_t decode_time) {
        mp4test::Fragment f;
        f.decode_time = decode_time;
        f.default_duration = 1024;
        f.default_flags = 0x02000000;  // sync, as ffmpeg marks sound
        for (std::uint8_t i = 0; i < 4; ++i) f.samples.push_back({{0x21, i, 0x5A}});
        return mp4test::Segment(f);
    }
    static Bytes Init(const Bytes& elst, const Bytes& config = kStereo,
                      std::uint16_t channelcount = 2) {
        return mp4test::TrackInit("soun", 48000, mp4test::Mp4a(channelcount, config), elst);
    }
    // The sound rendition's manager, started; its result.
    std::uint32_t Start(const std::string& playlist, double picture_start, mp4test::Owner& owner,
                        HLS::MP4_StreamManager_Impl** out = nullptr) {
        auto* manager = Manager(Session(playlist, 1, "An00"));
        manager->SetPictureStart({picture_start, false});
        std::uint32_t result = 0;
        manager->Start(result, &owner, true);
        if (out) *out = manager;
        return result;
    }

    int written_ = 0;
};

// 100 ns units of `samples` at 48 kHz, as the manager rounds them.
std::int64_t At(std::int64_t samples) {
    return samples * 10000000 / 48000;
}

TEST_F(Mp4Sound, SamplesArePlacedByTheEditListAgainstTheFirstPicture) {
    const double none = std::nan("");
    const struct Case {
        const char* name;
        Bytes elst;
        std::uint64_t first_decode_time;
        double picture_start;
        std::int64_t first;  // the first sample's start, in samples
    } cases[] = {
        {"no edit list", {}, 0, none, 0},
        // This system's exports: the priming frame kept and skipped by the edit list.
        {"a priming frame skipped", mp4test::Elst(1, {{10000, 1024}}), 0, 0.0, -1024},
        {"the same with decode times from 10 s", mp4test::Elst(1, {{10000, 481024}}), 480000, 0.0,
         -1024},
        // ffmpeg's: an empty edit of 58 ms before the sound, one of 80 ms before the picture.
        {"ffmpeg's empty edits", mp4test::Elst(0, {{58, -1}, {0, 0}}), 0, 0.080, -1056},
        // Empty edits of the same length before both: nothing moves.
        {"equal empty edits", mp4test::Elst(1, {{500, -1}, {0, 24000}}), 24000, 0.5, 0},
        // Sound alone: its own first shown sample is the start, whatever its delay.
        {"sound alone", mp4test::Elst(0, {{58, -1}, {0, 1024}}), 0, none, -1024},
        {"sound after the picture", mp4test::Elst(0, {{100, -1}, {0, 0}}), 0, 0.0, 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mp4test::Owner owner;
        const std::string playlist =
            Write(Init(c.elst), {Frames(c.first_decode_time), Frames(c.first_decode_time + 4096)});
        HLS::MP4_StreamManager_Impl* manager = nullptr;
        ASSERT_EQ(Start(playlist, c.picture_start, owner, &manager), HLS::kStreamSuccess);
        ASSERT_TRUE(owner.WaitForEnd());
        manager->Stop();
        ASSERT_EQ(owner.samples.size(), 8u);
        for (std::size_t k = 0; k < 8; ++k) {
            const auto n = static_cast<std::int64_t>(k);
            EXPECT_EQ(owner.samples[k].start, At(c.first + 1024 * n)) << k;
            EXPECT_EQ(owner.samples[k].start + owner.samples[k].duration,
                      At(c.first + 1024 * (n + 1)))
                << k;
        }
    }
}

TEST_F(Mp4Sound, ASeekFindsTheSampleOfTheShiftedTime) {
    // Media time 1024 k is sample 1024 (k - 1) of the clip.
    const std::string playlist =
        Write(Init(mp4test::Elst(1, {{10000, 1024}})), {Frames(0), Frames(4096), Frames(8192)});
    mp4test::Owner owner;
    HLS::MP4_StreamManager_Impl* manager = nullptr;
    ASSERT_EQ(Start(playlist, 0.0, owner, &manager), HLS::kStreamSuccess);
    ASSERT_TRUE(owner.WaitForEnd());
    manager->Seek(5000 / 48000.0);
    ASSERT_TRUE(owner.WaitForEnd(2));
    ASSERT_EQ(owner.flush_at.size(), 1u);
    const std::size_t from = owner.flush_at[0];
    ASSERT_GT(owner.samples.size(), from);
    // The frame holding sample 5000 of the clip (4096 to 5120) comes first, then the rest.
    EXPECT_EQ(owner.samples[from].start, At(4096));
    EXPECT_EQ(owner.samples.back().start, At(12288 - 2048));
    manager->Stop();
}

TEST_F(Mp4Sound, ChannelsComeFromTheAacConfiguration) {
    const struct Case {
        const char* name;
        Bytes config;
        std::uint16_t channelcount;
        std::uint32_t channels;
    } cases[] = {
        // ISO base media writers put 2 in the entry for every layout.
        {"5.1", kSurround, 2, 6},
        {"stereo", kStereo, 2, 2},
        {"a layout in a program config element", {0x11, 0x80}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string playlist = Write(Init({}, c.config, c.channelcount), {Frames(0)});
        mp4test::Owner owner;
        HLS::MP4_StreamManager_Impl* manager = nullptr;
        ASSERT_EQ(Start(playlist, std::nan(""), owner, &manager), HLS::kStreamSuccess);
        auto inspector =
            HLS::CountedRef<HLS::IAudioStreamInspector>::Adopt(manager->CreateAudioInspector());
        std::uint32_t result = 0;
        inspector->Inspect(result);
        ASSERT_EQ(result, HLS::kStreamSuccess);
        EXPECT_EQ(inspector->GetChannels(), c.channels);
        EXPECT_EQ(inspector->GetSampleRate(), 48000u);
        manager->Stop();
    }
}

// A run with no per-sample records: the header's default duration and size for each
// of `count` samples.
Bytes RecordlessRun(std::uint32_t count) {
    Bytes tfhd;
    mp4test::Put(tfhd, 1, 4);
    mp4test::Put(tfhd, 3003, 4);
    mp4test::Put(tfhd, 100, 4);
    Bytes tfdt;
    mp4test::Put(tfdt, 90000, 8);
    Bytes trun;
    mp4test::Put(trun, count, 4);
    return mp4test::Box(
        "moof", mp4test::Box("traf", mp4test::Cat({mp4test::FullBox("tfhd", 0, 0x20018, tfhd),
                                                   mp4test::FullBox("tfdt", 1, 0, tfdt),
                                                   mp4test::FullBox("trun", 0, 0, trun)})));
}

TEST_F(Mp4Sound, AFirstSegmentWhoseSamplesCannotBeReadRefusesTheStart) {
    mp4test::Fragment outside;
    outside.default_duration = 1024;
    outside.data_offset_shift = 1000;
    outside.samples = {{{1, 2, 3}}};
    const struct Case {
        const char* name;
        Bytes first;
        std::uint32_t result;
    } cases[] = {
        // 120 bytes or so, claiming more samples than it holds, with a rate of its own.
        {"a run claiming more samples than the segment holds", RecordlessRun(1000),
         HLS::kMediaSegmentUnreadable},
        {"samples past the segment's end", mp4test::Segment(outside), HLS::kMediaSegmentUnreadable},
        {"a run without records that fits", RecordlessRun(0), HLS::kStreamSuccess},
        {"a good segment", Frames(0), HLS::kStreamSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mp4test::Owner owner;
        HLS::MP4_StreamManager_Impl* manager = nullptr;
        EXPECT_EQ(Start(Write(Init({}), {c.first, Frames(4096)}), std::nan(""), owner, &manager),
                  c.result);
        manager->Stop();
    }
}

}  // namespace
