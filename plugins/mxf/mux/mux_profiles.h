#pragma once

#include <array>
#include <cstdint>

#include "formats/mxf/container.h"
#include "formats/mxf/descriptors.h"
#include "formats/mxf/mux_profile.h"
#include "plugins/mxf/mux/mux_records.h"

class IKelixAttributeSet;

// The five kinds of file the MXF multiplexer writes. A profile fixes the
// labels, descriptors, element keys, track numbers, partition layout, system
// item, KAG, indexer and partition cadence; Initialise copies one and its
// configure function edits only that copy.
namespace MXFMux {

using MXF::UL;

// What a configure function may change besides the profile copy.
struct ConfigureRecords {
    MuxCreationTime& creation;
    MuxVideoTrack& video;
    MuxSoundTracks& sound;
    // Set: End writes the complete header metadata again in the footer.
    uint8_t& footerMetadata;
};

struct MuxProfile;
using ConfigureFunction = void (*)(MuxProfile& profile, IKelixAttributeSet* parameters,
                                   ConfigureRecords& records);
// Makes a descriptor set with the identifier as its InstanceUID and adds it
// to the parent; returns the new descriptor.
using DescriptorFunction = MXF::Ptr<MXF::Descriptor_Impl> (*)(MXF::ContainerItem* parent,
                                                              const UL& instanceUID);

// Element kinds of essence items.
enum ElementTag : int32_t { kPictureItem = 94, kSoundItem = 95, kCompoundItem = 97 };

struct MuxProfile {
    const char* name = nullptr;
    ConfigureFunction configure = nullptr;
    int64_t labelCount = 3;
    // The essence-container labels of the partition packs and the Preface;
    // each copy owns its labels.
    std::array<UL, 3> labels{};
    uint8_t headerClosed = 0, headerComplete = 0;
    uint8_t bodyClosed = 0, bodyComplete = 0;
    uint8_t ancTrackAllowed = 0;
    uint8_t languageAllowed = 0;
    uint8_t systemItem = 0;
    uint8_t separateBodyPartition = 0;
    uint8_t indexPartition = 0;
    uint8_t systemMetadataPack = 0;
    int32_t kag = 0;
    int32_t editRateNumerator = 25, editRateDenominator = 1;
    int64_t duration = -1;
    int32_t options = 0;
    DescriptorFunction pictureDescriptor = nullptr;
    UL pictureContainer{};
    UL pictureCoding{};
    int32_t pictureElementTag = kPictureItem;
    int32_t frameLayout = 0;
    uint32_t pictureTrackNumber = 0;
    uint8_t audioTimingDeltas = 0;
    int32_t videoLineMap[2] = {0, 0};
    int32_t horizontalSubsampling = 1, verticalSubsampling = 1;
    int32_t colorSiting = 0;
    int32_t componentDepth = 8;
    uint8_t reversedByteOrder = 0;
    uint16_t paddingBits = 0;
    int32_t blackRefLevel = 16, whiteRefLevel = 235, colorRange = 225;
    DescriptorFunction soundDescriptor = nullptr;
    UL soundContainer{};
    UL soundCoding{};
    int32_t soundElementTag = kSoundItem;
    uint32_t soundTrackNumber = 0;
    uint8_t oneSamplePerEditUnit = 0;
    uint8_t fixedSoundLength = 0;
    uint8_t soundLengthSize = 0;
    int32_t soundRateDenominator = 1;
    // Samples of one coded sound frame (an AAC access unit); 0 for PCM.
    int32_t soundFrameSamples = 0;
    int32_t locked = 0;
    UL dataContainer{};
    MXF::IndexerFactory indexerFactory = nullptr;
    uint32_t partitionInterval = 0;  // seconds; 0: never cut
    int32_t constantBytes = 0;
};

// The built-in profiles, by name ("H264_AAC", "RP2027_PCM_CBE",
// "RP2027_PCM_VBE", "DV100_AES", "MPEG2_AES"); null for another name.
const MuxProfile* FindProfile(const char* name);
// The profile for the video and audio codings: the first of its group, or
// the one named by requested when the group holds it (exact spelling).
// Null when the pair has no group.
const MuxProfile* ChooseProfile(int32_t videoCoding, int32_t audioCoding, const char* requested);
// Whether the pair's group has more than one profile (only then is the
// requested name read).
bool GroupHasChoice(int32_t videoCoding, int32_t audioCoding);

// The sound track number of track index of count: the template with its
// second byte replaced by the count and its last byte by the index.
uint32_t SoundTrackNumber(uint32_t templateNumber, int32_t count, int32_t index);

// The fields the indexer reads.
MXF::MuxProfile IndexerView(const MuxProfile& profile);

// The input's pictures as their source describes them.
enum class PictureLayout { kUnknown, kProgressive, kInterlaced };
// Makes the profile copy's picture descriptor state the input's own layout:
// progressive pictures as full frames (a line map, where the profile writes
// one, with the raster's first line and no second field), interlaced ones as
// separate fields; an unknown layout keeps the profile's.
void TakeInputLayout(MuxProfile& profile, PictureLayout layout, int32_t storedHeight);

}  // namespace MXFMux
