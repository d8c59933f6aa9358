/*
 * Holds the built-in multiplexing profiles and picks one for a pair of video and audio codings.
 * Each profile is built once by its own function and stays constant; ChooseProfile finds the group
 * of the pair and returns a pointer into these shared objects. The caller copies the profile, and
 * the configure functions and TakeInputLayout then edit that copy. IndexerView takes its fields
 * from the copy as it stands, so it belongs after those edits.
 */
#include "plugins/mxf/mux/mux_profiles.h"

#include <cstring>

#include "contract/attribute_set_interface.h"
#include "contract/codec_enums.h"
#include "formats/mxf/dv100_indexer.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/mpeg2_indexer.h"
#include "formats/mxf/rdd_indexer.h"
#include "formats/mxf/sets.h"
#include "framework/media/switch_sets.h"

namespace MXFMux {
namespace {

using namespace MXF;

// Supplies the seven leading bytes that the labels here share. The parameters count bytes from 1,
// so b15 lands in bytes[14] and b16 in bytes[15], the two that ConfigureMpeg2Aes rewrites.
constexpr UL Label(uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11, uint8_t b12, uint8_t b13,
                   uint8_t b14, uint8_t b15, uint8_t b16) {
    return UL{
        {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, b8, b9, b10, b11, b12, b13, b14, b15, b16}};
}

// Essence-container labels.
constexpr UL kL1 = Label(0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0f, 0x61, 0x01);
// Listed in every profile next to the picture and sound container labels, but never used as a
// track's own container.
constexpr UL kL2 = Label(0x03, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x7f, 0x01, 0x00);
constexpr UL kL3 = Label(0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x01, 0x00);
constexpr UL kL4 = Label(0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x03, 0x00);
constexpr UL kL5 = Label(0x02, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x04, 0x00, 0x00);
constexpr UL kL6 = Label(0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x02, 0x60, 0x01);
// The data container of all the profiles; FillEssenceContainerBatch adds it after the listed
// labels when there is a data track.
constexpr UL kL7 = Label(0x09, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0e, 0x00, 0x00);
constexpr UL kL8 = Label(0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x01);

// The "H264_AAC" labels when the file need not follow the proxy profile.
constexpr UL kAvcContainerPlain = Label(0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0f, 0x60, 0x01);
constexpr UL kAacContainerPlain = Label(0x0d, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x17, 0x01, 0x00);
constexpr UL kAvcCodingBFrames = Label(0x0d, 0x04, 0x01, 0x02, 0x02, 0x01, 0x31, 0x40, 0x01);
constexpr UL kAvcCodingNoBFrames = Label(0x0d, 0x04, 0x01, 0x02, 0x02, 0x01, 0x31, 0x10, 0x01);

constexpr UL kCodingAvc = Label(0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x31, 0x11, 0x01);
constexpr UL kCodingMpeg2 = Label(0x03, 0x04, 0x01, 0x02, 0x02, 0x01, 0x04, 0x03, 0x00);
constexpr UL kCodingDv100 = Label(0x01, 0x04, 0x01, 0x02, 0x02, 0x02, 0x02, 0x05, 0x00);
constexpr UL kCodingAvcIntra = Label(0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x31, 0x01);
constexpr UL kCodingAac = Label(0x03, 0x04, 0x02, 0x02, 0x02, 0x03, 0x03, 0x01, 0x00);
constexpr UL kCodingPcm = Label(0x01, 0x04, 0x02, 0x02, 0x01, 0x7f, 0x00, 0x00, 0x00);

// Each instantiation has the signature of DescriptorFunction, so a profile selects its descriptor
// class by storing a function address.
template <class Descriptor>
Ptr<Descriptor_Impl> MakeDescriptor(ContainerItem* parent, const UL& instanceUID) {
    Ptr<Descriptor_Impl> descriptor(NewSet<Descriptor>(instanceUID).Get());
    parent->AddChild(Ptr<MXFObj>(descriptor.Get()));
    return descriptor;
}

// A missing attribute set or a failed read counts as no switches set.
int32_t Switches(IKelixAttributeSet* parameters) {
    int32_t value = 0;
    if (parameters == nullptr || parameters->GetNumeric("MUXCONTROLSWITCHES", &value) < 0) return 0;
    return value;
}

// By default the profile keeps its labels and only asks for the header metadata to be repeated in
// the footer. The switch that waives RDD compliance leaves that request unset and replaces the
// labels instead.
void ConfigureH264Aac(MuxProfile& profile, IKelixAttributeSet* parameters,
                      ConfigureRecords& records) {
    const int32_t switches = Switches(parameters);
    if ((switches & KelixSwitch::kNoRddCompliance) == 0) {
        records.footerMetadata = 1;
        return;
    }
    // Reached only when compliance is waived; otherwise the no-indexing switch has no effect.
    // Without an indexer the separate body partition and the timed partition cuts go too.
    if (switches & KelixSwitch::kNoIndexing) {
        profile.indexerFactory = nullptr;
        profile.separateBodyPartition = 0;
        profile.partitionInterval = 0;
    }
    profile.pictureContainer = kAvcContainerPlain;
    // The containers named here must match pictureContainer and soundContainer, since the
    // partition packs and the Preface list these labels while the descriptors carry the others.
    profile.labels = {kAvcContainerPlain, kAacContainerPlain, kL2};
    int32_t gop = 0;
    // Resets the value on failure, so nothing a failed read may have left behind is used.
    if (parameters == nullptr || parameters->GetNumeric("VIDGOPSTRUCTURE", &gop) < 0) gop = 0;
    const bool bFrames = gop == CODEC::GOPSTRUCTURE_IBP || gop == CODEC::GOPSTRUCTURE_IBBP ||
                         gop == CODEC::GOPSTRUCTURE_IBBBP;
    profile.pictureCoding = bFrames ? kAvcCodingBFrames : kAvcCodingNoBFrames;
    profile.soundContainer = kAacContainerPlain;
}

// The stream identifier goes into the MPEG container label of this copy.
void ConfigureMpeg2Aes(MuxProfile& profile, IKelixAttributeSet*, ConfigureRecords& records) {
    // Keeps the low seven bits: the default stream identifier 0xE0 becomes 0x60. The identifier
    // must be known before the profile is configured.
    const auto streamByte = static_cast<uint8_t>(records.video.mpegStreamId & 0x7f);
    // Both start as the same label and have to change together, or the descriptor and the
    // partition packs would name different containers.
    for (UL* label : {&profile.pictureContainer, &profile.labels[0]}) {
        label->bytes[14] = streamByte;
        label->bytes[15] = 0x01;
    }
}

void ConfigureRp2027(MuxProfile&, IKelixAttributeSet*, ConfigureRecords& records) {
    // Replaces whatever bit rate the record held with 100 Mbit/s, for both variants.
    records.video.bitRate = 100000000;
}

// Sound is counted in coded frames here: 1024 samples make one AAC access unit. Partitions are cut
// every 10 seconds unless ConfigureH264Aac turns that off.
MuxProfile H264Aac() {
    MuxProfile p;
    p.name = "H264_AAC";
    p.configure = &ConfigureH264Aac;
    p.labels = {kL1, kL3, kL2};
    p.bodyClosed = p.bodyComplete = 1;
    p.ancTrackAllowed = p.languageAllowed = p.systemItem = p.separateBodyPartition = 1;
    p.indexPartition = 1;
    p.pictureDescriptor = &MakeDescriptor<MPEG2Descriptor_Impl>;
    p.pictureContainer = kL1;
    p.pictureCoding = kCodingAvc;
    p.frameLayout = 0;
    p.pictureTrackNumber = 0x15010500;
    p.audioTimingDeltas = 1;
    p.colorSiting = 4;
    p.soundDescriptor = &MakeDescriptor<MPEGAudioDescriptor_Impl>;
    p.soundContainer = kL3;
    p.soundCoding = kCodingAac;
    p.soundTrackNumber = 0x16000500;
    p.soundRateDenominator = 1024;
    p.soundFrameSamples = 1024;
    p.dataContainer = kL7;
    p.indexerFactory = &RDDIndexer::Create;
    p.partitionInterval = 10;
    return p;
}

// Sets no partition interval, so the body is never cut by time, and leaves ANC and language tracks
// disallowed.
MuxProfile Mpeg2Aes() {
    MuxProfile p;
    p.name = "MPEG2_AES";
    p.configure = &ConfigureMpeg2Aes;
    p.labels = {kL5, kL2, kL4};
    p.bodyClosed = p.bodyComplete = 1;
    p.systemItem = 1;
    p.pictureDescriptor = &MakeDescriptor<MPEG2Descriptor_Impl>;
    p.pictureContainer = kL5;
    p.pictureCoding = kCodingMpeg2;
    p.frameLayout = 1;
    p.pictureTrackNumber = 0x15010500;
    p.colorSiting = 4;
    p.soundDescriptor = &MakeDescriptor<AES3SoundDescriptor_Impl>;
    p.soundContainer = kL4;
    p.soundCoding = kCodingPcm;
    // AES3 frame-wrapped sound: element type 03, as its container label says
    // (ST 382); readers that check the two (GStreamer) refuse another.
    p.soundTrackNumber = 0x16000300;
    p.soundRateDenominator = 1024;
    p.dataContainer = kL7;
    p.indexerFactory = &MPEG2Indexer::Create;
    return p;
}

// Has no configure function, so the pointer stays null and must be tested before a call.
MuxProfile Dv100Aes() {
    MuxProfile p;
    p.name = "DV100_AES";
    p.labels = {kL2, kL6, kL4};
    p.bodyClosed = p.bodyComplete = 1;
    p.kag = 512;
    p.pictureDescriptor = &MakeDescriptor<CDCIDescriptor_Impl>;
    p.pictureContainer = kL6;
    p.pictureCoding = kCodingDv100;
    // The picture travels as a compound item, and its track number starts with 0x18 where the
    // other profiles have 0x15.
    p.pictureElementTag = kCompoundItem;
    p.frameLayout = 1;
    p.pictureTrackNumber = 0x18010100;
    p.videoLineMap[0] = 21;
    p.videoLineMap[1] = 584;
    p.horizontalSubsampling = 2;
    p.colorSiting = 4;
    p.componentDepth = 10;
    p.blackRefLevel = 64;
    p.whiteRefLevel = 940;
    // Counts the chroma codes from 64 to 960, both included: 960 - 64 + 1 = 897. The 8-bit default
    // of 225 counts 16 to 240 the same way.
    p.colorRange = 897;
    p.soundDescriptor = &MakeDescriptor<AES3SoundDescriptor_Impl>;
    p.soundContainer = kL4;
    p.soundCoding = kCodingPcm;
    p.soundTrackNumber = 0x16000300;
    p.fixedSoundLength = 1;
    p.soundLengthSize = 4;
    p.soundRateDenominator = 1;
    p.locked = 1;
    p.dataContainer = kL7;
    p.indexerFactory = &DV100Indexer::Create;
    return p;
}

// The variants differ in name, partition interval and constantBytes alone: the VBE one cuts every
// 20 seconds, the CBE one never cuts and declares constant edit unit sizes.
MuxProfile Rp2027(bool vbe) {
    MuxProfile p;
    p.name = vbe ? "RP2027_PCM_VBE" : "RP2027_PCM_CBE";
    p.configure = &ConfigureRp2027;
    p.labels = {kL8, kL3, kL2};
    p.headerClosed = p.headerComplete = p.bodyClosed = p.bodyComplete = 1;
    p.ancTrackAllowed = p.languageAllowed = p.systemItem = p.separateBodyPartition = 1;
    p.indexPartition = p.systemMetadataPack = 1;
    p.kag = 1024;
    p.options = 9;
    p.pictureDescriptor = &MakeDescriptor<MPEG2Descriptor_Impl>;
    p.pictureContainer = kL8;
    p.pictureCoding = kCodingAvcIntra;
    p.frameLayout = 1;
    p.pictureTrackNumber = 0x15010500;
    p.videoLineMap[0] = 21;
    p.videoLineMap[1] = 584;
    p.horizontalSubsampling = 2;
    p.colorSiting = 4;
    p.componentDepth = 10;
    p.soundDescriptor = &MakeDescriptor<AES3SoundDescriptor_Impl>;
    p.soundContainer = kL3;
    p.soundCoding = kCodingPcm;
    // BWF frame-wrapped sound: element type 01, as its container label says.
    p.soundTrackNumber = 0x16000100;
    p.oneSamplePerEditUnit = 1;
    p.soundRateDenominator = 1024;
    p.locked = 1;
    p.dataContainer = kL7;
    p.indexerFactory = &RDDIndexer::Create;
    p.partitionInterval = vbe ? 20 : 0;
    p.constantBytes = vbe ? 0 : 1;
    return p;
}

// Filled by function calls during static initialisation, so lookups must not run from another
// file's static initialisers, where the profiles may still be blank.
const MuxProfile kH264Aac = H264Aac();
const MuxProfile kRp2027Cbe = Rp2027(false);
const MuxProfile kRp2027Vbe = Rp2027(true);
const MuxProfile kDv100Aes = Dv100Aes();
const MuxProfile kMpeg2Aes = Mpeg2Aes();

const MuxProfile* const kAll[] = {&kH264Aac, &kRp2027Cbe, &kRp2027Vbe, &kDv100Aes, &kMpeg2Aes};

// Only the first count entries are valid; the rest are null.
struct Group {
    const MuxProfile* profiles[2];
    int count;
};

// Both range tests rest on the numeric order of the enum. A new audio type placed between these
// bounds would be accepted as PCM without any change here.
bool IsPcm(int32_t audio) {
    return audio >= CODEC::AUDIOTYPE_PCM16_LE && audio <= CODEC::AUDIOTYPE_PCM32_BE;
}
bool IsLittleEndianPcmOrLpcm(int32_t audio) {
    return (audio >= CODEC::AUDIOTYPE_PCM16_LE && audio <= CODEC::AUDIOTYPE_PCM32_LE) ||
           audio == CODEC::AUDIOTYPE_LPCM;
}

// The first profile listed is the default of its group, so H.264 with PCM gets the CBE variant
// unless the VBE one is requested. A pair that matches no line gets count 0.
Group GroupFor(int32_t video, int32_t audio) {
    if (video == CODEC::VIDEOTYPE_H264 && audio == CODEC::AUDIOTYPE_AAC) return {{&kH264Aac}, 1};
    if (video == CODEC::VIDEOTYPE_H264 && IsPcm(audio)) return {{&kRp2027Cbe, &kRp2027Vbe}, 2};
    if (video == CODEC::VIDEOTYPE_DV && IsLittleEndianPcmOrLpcm(audio)) return {{&kDv100Aes}, 1};
    if (video == CODEC::VIDEOTYPE_MPEG2 && IsLittleEndianPcmOrLpcm(audio)) return {{&kMpeg2Aes}, 1};
    return {{}, 0};
}

}  // namespace

// The comparison is case-sensitive, and the result points to the shared constant profile.
const MuxProfile* FindProfile(const char* name) {
    if (name == nullptr) return nullptr;
    for (const MuxProfile* profile : kAll)
        if (std::strcmp(profile->name, name) == 0) return profile;
    return nullptr;
}

bool GroupHasChoice(int32_t videoCoding, int32_t audioCoding) {
    return GroupFor(videoCoding, audioCoding).count > 1;
}

// A requested name outside the group is ignored without an error: H.264 with AAC and a request for
// "MPEG2_AES" still yields "H264_AAC".
const MuxProfile* ChooseProfile(int32_t videoCoding, int32_t audioCoding, const char* requested) {
    const Group group = GroupFor(videoCoding, audioCoding);
    if (group.count == 0) return nullptr;
    if (requested != nullptr)
        for (int i = 0; i < group.count; ++i)
            if (std::strcmp(group.profiles[i]->name, requested) == 0) return group.profiles[i];
    return group.profiles[0];
}

// For the template 0x16000500, track 2 of 8 gives 0x16080502. Count and index are cut to one byte
// each, so they cannot spill into the item or element type bytes.
uint32_t SoundTrackNumber(uint32_t templateNumber, int32_t count, int32_t index) {
    return (templateNumber & 0xff00ff00u) | (static_cast<uint32_t>(count & 0xff) << 16) |
           static_cast<uint32_t>(index & 0xff);
}

// A copy by value: later edits to the profile do not reach a view already taken.
MXF::MuxProfile IndexerView(const MuxProfile& profile) {
    MXF::MuxProfile view;
    view.editRateNumerator = profile.editRateNumerator;
    view.editRateDenominator = profile.editRateDenominator;
    view.duration = profile.duration;
    view.kag = profile.kag;
    view.locked = profile.locked;
    view.constantBytes = static_cast<uint8_t>(profile.constantBytes);
    view.indexerFactory = profile.indexerFactory;
    return view;
}

void TakeInputLayout(MuxProfile& profile, PictureLayout layout, int32_t storedHeight) {
    constexpr int32_t kFullFrame = 0, kSeparateFields = 1;
    if (layout == PictureLayout::kInterlaced) {
        profile.frameLayout = kSeparateFields;
        return;
    }
    if (layout != PictureLayout::kProgressive) return;
    profile.frameLayout = kFullFrame;
    // A first line of 0 marks a profile that writes no line map, and the progressive layout must
    // not give it one.
    if (profile.videoLineMap[0] == 0) return;
    // The first active line of the progressive rasters (1125 and 750
    // lines); another raster gets no line map rather than a wrong one.
    const int32_t first = storedHeight == 1080 ? 42 : storedHeight == 720 ? 26 : 0;
    // A map of 21 and 584 becomes 42 and 0 for 1080 stored lines, 26 and 0 for 720, and 0 and 0
    // for 576.
    profile.videoLineMap[0] = first;
    profile.videoLineMap[1] = 0;
}

}  // namespace MXFMux
