// Which trak of an initialisation section a stream of a kind reads, and the track_ID its
// fragments are found by.
#include "formats/mp4/mp4_track_choice.h"

#include <gtest/gtest.h>

#include "formats/mp4/tests/mp4_fixture.h"

namespace {

using mp4test::Box;
using mp4test::Bytes;
using mp4test::Cat;

// A trak of the handler ("" for none) whose tkhd names `id` (version 0 or 1).
Bytes Trak(const char* handler, std::uint32_t id, int version = 0) {
    Bytes fields(version == 1 ? 32 : 20, 0);
    fields.resize(fields.size() + 60, 0);  // the rest of the header
    const std::size_t at = version == 1 ? 16 : 8;
    for (int i = 0; i < 4; ++i) fields[at + std::size_t(i)] = std::uint8_t(id >> (24 - 8 * i));
    const Bytes mdia = Box("mdia", Cat({mp4test::Mdhd(1000), *handler ? mp4test::Hdlr(handler) : Bytes{}}));
    return Box("trak", Cat({mp4test::FullBox("tkhd", version, 3, fields), mdia}));
}

Bytes InitOf(std::initializer_list<Bytes> traks) {
    Bytes moov = mp4test::Mvhd(1000);
    for (const Bytes& trak : traks) moov = Cat({moov, trak});
    return Cat({Box("ftyp", {'i', 's', 'o', '5', 0, 0, 0, 0}), Box("moov", moov)});
}

TEST(Mp4TrackChoice, EachKindReadsItsOwnTrackWhereverItStands) {
    const struct Case {
        const char* name;
        Bytes init;
        std::uint32_t picture_id, sound_id;  // the tkhd's of the trak each kind reads
        std::uint32_t picture_fragments, sound_fragments;  // FragmentTrackId
    } cases[] = {
        {"sound first", InitOf({Trak("soun", 1), Trak("vide", 2)}), 2, 1, 2, 1},
        {"picture first, ids swapped", InitOf({Trak("vide", 2), Trak("soun", 1)}), 2, 1, 2, 1},
        {"picture 7, a 64-bit header", InitOf({Trak("soun", 1), Trak("vide", 7, 1)}), 7, 1, 7, 1},
        {"one track: each moof's first traf", InitOf({Trak("vide", 3)}), 3, 3, 0, 0},
        {"no handlers: the first trak", InitOf({Trak("", 4), Trak("", 5)}), 4, 4, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HLS::Fragment tree(c.init.data(), c.init.size());
        ASSERT_TRUE(tree.Parse());
        const HLS::BaseBox* picture = HLS::StreamTrack(tree, HLS::kVideoHandler);
        const HLS::BaseBox* sound = HLS::StreamTrack(tree, HLS::kSoundHandler);
        ASSERT_NE(picture, nullptr);
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(HLS::TrackIdOf(*picture), c.picture_id);
        EXPECT_EQ(HLS::TrackIdOf(*sound), c.sound_id);
        EXPECT_EQ(HLS::FragmentTrackId(tree, picture), c.picture_fragments);
        EXPECT_EQ(HLS::FragmentTrackId(tree, sound), c.sound_fragments);
    }
    // Without a moov there is no track.
    const Bytes bare = Box("ftyp", {'i', 's', 'o', '5', 0, 0, 0, 0});
    HLS::Fragment tree(bare.data(), bare.size());
    ASSERT_TRUE(tree.Parse());
    EXPECT_EQ(HLS::StreamTrack(tree, HLS::kVideoHandler), nullptr);
    EXPECT_EQ(HLS::TrackOfHandler(tree, HLS::kSoundHandler), nullptr);
}

}  // namespace
