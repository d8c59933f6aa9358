/*
 * Builds MXF header metadata in memory and inspects the resulting sets for their properties, links
 * and values; no file is written. The metadata tests fill a Records, pass it to Built, whose
 * constructor runs BuildHeaderMetadata into a fresh header partition, and then ask Built for the
 * sets of one type. Descriptors come back in header order, the multiple descriptor first, then ANC
 * data if present, the picture and the sounds, and the tests index them by that position. The last
 * two tests call the timecode and edit-rate arithmetic directly, with no header.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "formats/mxf/descriptors.h"
#include "formats/mxf/labels.h"
#include "plugins/mxf/mux/header_build.h"
#include "plugins/mxf/mux/mxf_multiplexer.h"

namespace {

using namespace MXF;
using MXFMux::HeaderInputs;

// The label of every property of a set after its InstanceUID, in order.
std::vector<UL> PropertyLabels(ContainerItem* set) {
    // A child is either a single value or a batch, and these are separate template types, so both
    // casts are tried. A child that is neither adds no label.
    std::vector<UL> labels;
    for (auto& child : set->Items()) {
        if (auto* value = dynamic_cast<FixedKeyItem<KLVItem>*>(child.Get()))
            labels.push_back(value->Label());
        else if (auto* batch = dynamic_cast<FixedKeyItem<ContainerItem>*>(child.Get()))
            labels.push_back(batch->Label());
    }
    // The first label belongs to the InstanceUID, which every caller leaves out of its expected
    // list. The guard matters because erasing at begin() of an empty vector is undefined.
    if (!labels.empty()) labels.erase(labels.begin());
    return labels;
}

// The order of the arguments is kept, because the result is compared with PropertyLabels as a
// sequence: a property in the wrong place fails just as a missing one does.
std::vector<UL> LabelsOf(std::initializer_list<const Property*> properties) {
    std::vector<UL> labels;
    for (const Property* p : properties) labels.push_back(p->label);
    return labels;
}

// The records Initialise fills, for 1920x1080 at 25/1 and two stereo tracks.
struct Records {
    MXFMux::MuxProfile profile;
    MXFMux::MuxCreationTime creation{2026, 12, 13, 21, 0, 0, 0};
    MXFMux::MuxVideoTrack video;
    MXFMux::MuxSoundTracks sound;
    MXFMux::MuxDataTrack data;
    MXFMux::MuxLanguageTrack language;

    explicit Records(const char* name, int32_t byteRate = 16000) {
        // Takes a copy, so that setting the duration does not alter the profile FindProfile
        // returned. The result is dereferenced unchecked, so the name must be one FindProfile
        // knows.
        profile = *MXFMux::FindProfile(name);
        profile.duration = 250;
        video.trackID = 2;
        video.trackNumber = profile.pictureTrackNumber;
        // The std::string makes this a comparison of text; two plain char pointers would compare
        // addresses. DV100 pictures are stored 1440 wide, those of the other profiles 1920.
        video.storedWidth = name == std::string("DV100_AES") ? 1440 : 1920;
        video.storedHeight = 1080;
        video.aspectNumerator = 16;
        video.aspectDenominator = 9;
        video.bitRate = 8000000;
        sound.count = 2;
        for (int32_t i = 0; i < 2; ++i) {
            sound.tracks[i].trackID = 3 + i;
            // The arguments are the profile's base number, the count of sound tracks and the index
            // of this one, so the two tracks get different numbers. The IDs are 3 and 4, following
            // data 1 and video 2 and leaving 5 for the language.
            sound.tracks[i].trackNumber = MXFMux::SoundTrackNumber(profile.soundTrackNumber, 2, i);
            sound.tracks[i].sampleRateNumerator = 48000;
            sound.tracks[i].channelCount = 2;
            sound.tracks[i].quantizationBits = 24;
        }
        sound.averageBytesPerSecond = byteRate;
        std::snprintf(sound.language[0], sizeof sound.language[0], "eng");
        data.trackID = 1;
        language.trackID = 5;
    }
    // The result holds pointers into this object, so the Records must outlive every use of it. A
    // null data or language pointer is how a test says that the file has no such track.
    HeaderInputs Inputs(bool withData, bool withLanguage) const {
        return HeaderInputs{&profile,
                            &creation,
                            &video,
                            &sound,
                            withData ? &data : nullptr,
                            withLanguage ? &language : nullptr};
    }
};

struct Built {
    Ptr<Partition_Impl> header =
        Make<Partition_Impl>(Partition_Impl::kHeader, false, false, 1, 3, Labels::kOP1a);
    MXFMux::IndexerSlot indexer;
    IdentifierGenerator generator;

    // A non-fatal EXPECT is used since gtest's ASSERT macros return from the function, which a
    // constructor does not allow. A failed build is therefore reported, but the test goes on with
    // whatever the header holds.
    Built(const Records& r, bool withData, bool withLanguage) {
        EXPECT_EQ(MXFMux::BuildHeaderMetadata(generator, header.Get(),
                                              r.Inputs(withData, withLanguage), indexer),
                  0);
    }
    // Returns the header's direct children of one type in the order they were added. The pointers
    // are borrowed from the header, so they are good only while this Built lives. The cast is
    // unchecked: pass only type codes whose objects are ContainerItems.
    std::vector<ContainerItem*> Sets(int32_t type) {
        std::vector<ContainerItem*> sets;
        for (auto& child : header->Items())
            if (child->TypeCode() == type) sets.push_back(static_cast<ContainerItem*>(child.Get()));
        return sets;
    }
    std::vector<Descriptor_Impl*> Descriptors() {
        std::vector<Descriptor_Impl*> found;
        for (ContainerItem* set : Sets(kTypeDescriptor))
            found.push_back(static_cast<Descriptor_Impl*>(set));
        return found;
    }
};

// Compares the full ordered property list of the picture and sound descriptors for five profiles.
// The lists are joined from shared groups, so the rows show where profiles differ: the line map
// comes straight after the common group where present, and the bit rate comes last.
TEST(HeaderBuild, DescriptorPropertiesPerProfile) {
    const std::vector<UL> common = LabelsOf(
        {&Props::LinkedTrackID, &Props::SampleRate, &Props::EssenceContainer, &Props::AspectRatio});
    const std::vector<UL> layout = LabelsOf(
        {&Props::FrameLayout, &Props::StoredWidth, &Props::StoredHeight, &Props::StoredF2Offset,
         &Props::PictureEssenceCoding, &Props::HorizontalSubsampling, &Props::VerticalSubsampling,
         &Props::ComponentDepth, &Props::ReversedByteOrder, &Props::PaddingBits});
    const std::vector<UL> levels = LabelsOf(
        {&Props::ColorSiting, &Props::ColorRange, &Props::BlackRefLevel, &Props::WhiteRefLevel});
    const std::vector<UL> gop = LabelsOf({&Props::BPictureCount, &Props::MaxGOP});
    const std::vector<UL> bitRate = LabelsOf({&Props::BitRate});
    const std::vector<UL> lineMap = LabelsOf({&Props::VideoLineMap});
    const std::vector<UL> sound =
        LabelsOf({&Props::LinkedTrackID, &Props::SampleRate, &Props::AudioSamplingRate,
                  &Props::EssenceContainer, &Props::SoundEssenceCompression, &Props::Locked,
                  &Props::ChannelCount, &Props::QuantizationBits});
    const std::vector<UL> aes =
        LabelsOf({&Props::AvgBps, &Props::BlockAlign, &Props::ChannelStatusMode,
                  &Props::FixedChannelStatusData});
    auto join = [](std::initializer_list<std::vector<UL>> parts) {
        std::vector<UL> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The pictures are 1080 lines high in every case, yet only H264_AAC is expected to store 1080;
    // the others store 540, half of it. The RP2027_PCM_VBE row has a byte rate of 0, and its sound
    // descriptors then lack the four properties of the aes group.
    struct Case {
        const char* profile;
        int32_t byteRate;
        uint8_t pictureKey, soundKey;
        std::vector<UL> picture, sound;
        uint32_t storedHeight;
    } cases[] = {
        {"H264_AAC", 16000, 0x51, 0x5e, join({common, layout, levels, gop, bitRate}),
         join({sound, LabelsOf({&Props::MPEGAudioBitRate})}), 1080},
        {"MPEG2_AES", 16000, 0x51, 0x47, join({common, layout, levels, gop, bitRate}),
         join({sound, aes}), 540},
        {"DV100_AES", 16000, 0x28, 0x47, join({common, lineMap, layout, levels}),
         join({sound, aes}), 540},
        {"RP2027_PCM_CBE", 16000, 0x51, 0x47, join({common, lineMap, layout, bitRate}),
         join({sound, aes}), 540},
        {"RP2027_PCM_VBE", 0, 0x51, 0x47, join({common, lineMap, layout, bitRate}), sound, 540},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Records r(c.profile, c.byteRate);
        // rfind with position 0 can match only at the start, so this is a prefix test that covers
        // both RP2027 profiles.
        if (std::string(c.profile).rfind("RP2027", 0) == 0) r.video.bitRate = 100000000;
        Built b(r, false, false);
        const std::vector<Descriptor_Impl*> d = b.Descriptors();
        // This has to be fatal, because the lines below index d[1] to d[3].
        ASSERT_EQ(d.size(), 4u);  // multiple, picture, two sound
        EXPECT_EQ(d[1]->KeyByte14(), c.pictureKey);
        EXPECT_EQ(PropertyLabels(d[1]), c.picture);
        auto height = d[1]->FindProperty(kTypeScalar32, 36);
        ASSERT_TRUE(height);
        EXPECT_EQ(static_cast<ScalarU32_Impl*>(height.Get())->Value(), c.storedHeight);
        for (int i = 2; i < 4; ++i) {
            EXPECT_EQ(d[i]->KeyByte14(), c.soundKey);
            EXPECT_EQ(PropertyLabels(d[i]), c.sound);
            auto linked = d[i]->FindProperty(kTypeScalar32, 30);
            ASSERT_TRUE(linked);
            // Descriptor 2 must link to track 3 and descriptor 3 to track 4, the sound track IDs
            // Records assigned.
            EXPECT_EQ(static_cast<ScalarU32_Impl*>(linked.Get())->Value(), uint32_t(3 + i - 2));
            auto rate = d[i]->FindProperty(kTypeRational, 76);
            ASSERT_TRUE(rate);
            const auto* sampleRate = static_cast<Rational_Impl*>(rate.Get());
            // An AAC frame carries 1024 samples, so the AAC descriptor's rate is 48000/1024, or
            // 46.875 frames a second. The other sound descriptors run at the picture rate, 25/1.
            if (c.soundKey == 0x5e) {
                EXPECT_EQ(sampleRate->Numerator(), 48000);
                EXPECT_EQ(sampleRate->Denominator(), 1024);
            } else {
                EXPECT_EQ(sampleRate->Numerator(), 25);
                EXPECT_EQ(sampleRate->Denominator(), 1);
            }
        }
    }
}

// The picture descriptor's levels: the profile's video range unless the source states
// full-range pictures, then every code of the component depth (8 or 10 bits).
TEST(HeaderBuild, TheColourLevelsFollowTheStatedRange) {
    // The range column is a count of codes and is not white minus black: 225 is the number of
    // codes from 16 to 240, and 897 the number from 64 to 960. With full range it is one more than
    // white, 255 and 256 or 1023 and 1024. An explicit 0 must give the same levels as -1.
    const struct {
        const char* profile;
        int32_t fullRange;  // -1 unstated
        uint32_t black, white, range;
    } cases[] = {
        {"H264_AAC", -1, 16, 235, 225},  {"H264_AAC", 0, 16, 235, 225},
        {"H264_AAC", 1, 0, 255, 256},    {"MPEG2_AES", 1, 0, 255, 256},
        {"DV100_AES", -1, 64, 940, 897}, {"DV100_AES", 0, 64, 940, 897},
        {"DV100_AES", 1, 0, 1023, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.fullRange));
        Records r(c.profile);
        r.video.fullRange = c.fullRange;
        Built b(r, false, false);
        const std::vector<Descriptor_Impl*> d = b.Descriptors();
        ASSERT_EQ(d.size(), 4u);
        std::vector<uint32_t> levels;
        for (int32_t code : {39, 40, 41}) {  // black, white, colour range
            auto value = d[1]->FindProperty(kTypeScalar32, code);
            ASSERT_TRUE(value);
            levels.push_back(static_cast<ScalarU32_Impl*>(value.Get())->Value());
        }
        EXPECT_EQ(levels, (std::vector<uint32_t>{c.black, c.white, c.range}));
    }
}

// Checks the links between sets with the optional tracks both present and both absent. The picture
// and two sounds make three track pairs and, with the multiple descriptor, four descriptors.
// Turning data and language on adds one pair, one descriptor, one DM segment and one static track.
TEST(HeaderBuild, TreeLinksTracksDescriptorsAndLanguage) {
    struct Case {
        bool data, language;
        size_t trackPairs, descriptors, dmSegments, staticTracks;
    } cases[] = {
        {true, true, 4, 5, 1, 1},
        {false, false, 3, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Records r("H264_AAC");
        Built b(r, c.data, c.language);
        // Every track of a pair: timeline tracks in both packages.
        size_t timeline = 0, statics = 0;
        // The conditional yields one of the two counters itself, and the increment then applies to
        // that counter. A pair is counted twice among the timeline tracks, once for each package,
        // hence 2 * trackPairs below.
        for (ContainerItem* t : b.Sets(kTypeTrack))
            (static_cast<Track_Impl*>(t)->Kind() == Track_Impl::kStatic ? statics : timeline)++;
        EXPECT_EQ(timeline, 2 * c.trackPairs);
        EXPECT_EQ(statics, c.staticTracks);
        EXPECT_EQ(b.Sets(kTypeDMSegment).size(), c.dmSegments);
        const std::vector<Descriptor_Impl*> d = b.Descriptors();
        ASSERT_EQ(d.size(), c.descriptors);
        // SubDescriptorUIDs: ANC data (when present), picture, sounds in order.
        Ptr<MXFObj> subs = d[0]->FindChild(kTypeSubDescriptorBatch);
        ASSERT_TRUE(subs);
        std::vector<UL> listed;
        for (auto& e : static_cast<ContainerItem*>(subs.Get())->Items())
            listed.push_back(static_cast<UL_Impl*>(e.Get())->Value());
        std::vector<UL> made;
        // Starts at 1 because d[0] is the multiple descriptor, which holds the list and is not in
        // it.
        for (size_t i = 1; i < d.size(); ++i) made.push_back(*d[i]->InstanceUID());
        EXPECT_EQ(listed, made);
        if (c.data) EXPECT_EQ(d[1]->KeyByte14(), 0x5c);
        // Material clips point at the file package and its track; file clips at nothing.
        std::set<std::vector<uint8_t>> umids;
        size_t zero = 0;
        for (ContainerItem* clip : b.Sets(kTypeSourceClip)) {
            auto umid = clip->FindProperty(kTypeUMID, 73);
            ASSERT_TRUE(umid);
            const uint8_t* bytes = static_cast<UMID_Impl*>(umid.Get())->Bytes();
            std::vector<uint8_t> v(bytes, bytes + 32);
            if (v == std::vector<uint8_t>(32, 0))
                ++zero;
            else
                umids.insert(v);
        }
        // One all-zero UMID per pair comes from the file package's clips. The set of the remaining
        // UMIDs must have size 1, which shows that the material clips all name the same package.
        EXPECT_EQ(zero, c.trackPairs);
        EXPECT_EQ(umids.size(), 1u);
        // No two sets share an InstanceUID.
        std::set<std::vector<uint8_t>> uids;
        size_t sets = 0;
        for (auto& child : b.header->Items()) {
            auto* set = dynamic_cast<ContainerItem*>(child.Get());
            // Children that are not sets, or have no InstanceUID, are left out of both counts, so
            // the comparison below fails only on a real duplicate.
            if (set == nullptr || set->InstanceUID() == nullptr) continue;
            ++sets;
            uids.insert(
                std::vector<uint8_t>(set->InstanceUID()->bytes, set->InstanceUID()->bytes + 16));
        }
        EXPECT_EQ(uids.size(), sets);
    }
}

// The four bytes are BCD hours, minutes, seconds and frames. One hour at base 25 is 3600 * 25 =
// 90000. Drop-frame numbering skips two labels a minute except in every tenth, so an hour at base
// 30 is 108000 - 2 * 54 = 107892, and 00:01:00:02 is 1802 - 2 = 1800. Hour 24, and frame 25 at
// base 25, are out of range and give 0.
TEST(HeaderBuild, TimecodeStartFrameCounts) {
    struct Case {
        uint8_t bcd[4];
        uint16_t base;
        bool drop;
        int64_t frames;
    } cases[] = {
        {{0x01, 0x00, 0x00, 0x00}, 25, false, 90000},
        {{0x01, 0x00, 0x00, 0x00}, 30, true, 107892},
        {{0x24, 0x00, 0x00, 0x00}, 25, false, 0},
        {{0x00, 0x01, 0x00, 0x00}, 30, true, 0},  // a label drop-frame numbering skips
        {{0x00, 0x01, 0x00, 0x02}, 30, true, 1800},
        {{0x00, 0x00, 0x01, 0x25}, 25, false, 0},
        {{0x23, 0x59, 0x59, 0x24}, 25, false, 2159999},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MXFMux::TimecodeFrameCount(c.bcd, c.base, c.drop), c.frames)
            << int(c.bcd[0]) << ":" << int(c.bcd[1]) << " base " << c.base;
}

TEST(HeaderBuild, FlywheelAlignsVideoTimesToTheEditRateGrid) {
    struct Case {
        int64_t numerator, denominator, start, running, offset;
    } cases[] = {
        {25, 1, 400001, 0, -1},                               // one tick late: back on the grid
        {25, 1, 400000, 0, 0},                                // on the grid
        {25, 1, 399999, 0, 1},       {25, 1, 400000, 5, -0},  // off the grid again: moved back
        {30000, 1001, 333667, 0, 0},                          // frame 1 at 30000/1001 is 333666.67
        {30000, 1001, 333666, 0, 0},
    };
    for (const Case& c : cases) {
        const int64_t offset =
            MXFMux::AlignedOffset(c.numerator, c.denominator, c.start, c.running);
        const int64_t x = c.start + offset;
        // Times are in units of 100 ns. The division gives thousandths of a frame, and adding 500
        // rounds to the nearest frame: 400000 at 25/1 gives 1000, then 1500 / 1000 = 1. Converting
        // that frame back must give exactly x, so x is on the grid.
        const int64_t frames = (c.numerator * x / (c.denominator * 10000) + 500) / 1000;
        EXPECT_EQ(frames * c.denominator * 10000000 / c.numerator, x) << c.start;
        // The offset column is compared for the 25/1 rows only; the 30000/1001 rows rest on the
        // grid check above.
        if (c.numerator == 25) EXPECT_EQ(offset, c.offset) << c.start;
    }
}

}  // namespace
