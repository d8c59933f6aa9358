/*
 * Fills picture and sound descriptors with properties taken from the mux profile and the track
 * records. Small helpers each append one property, or one batch with its entries, to the set they
 * are given, so the order of the calls is the order of the properties. Both entry points write the
 * properties common to their essence first and then return early by descriptor kind, which leaves
 * the MPEG-2, MPEG audio and AES3 extras at the end. Nothing is kept between calls.
 */
#include "plugins/mxf/mux/descriptor_properties.h"

#include "formats/mxf/labels.h"
#include "formats/mxf/sets.h"
#include "plugins/mxf/mux/property_adders.h"

namespace MXFMux {

using namespace MXF;

namespace {

// Options bits of a profile.
constexpr int32_t kNoColorLevels = 1;
// Looked at only for MPEG-2 picture descriptors; on other kinds the bit changes nothing here.
constexpr int32_t kNoGopProperties = 8;
constexpr uint32_t kAvgBps = 144000;

// Property codes of the descriptor items, the ones the object model's
// parser gives them too.
enum DescriptorCode : int32_t {
    kCodeEssenceContainerRef = 12,
    kCodeCoding = 15,
    kCodeFrameLayout = 21,
    kCodeLinkedTrackID = 30,
    kCodeChannelCount = 32,
    kCodeQuantizationBits = 33,
    kCodeStoredHeight = 36,
    kCodeStoredWidth = 37,
    kCodeStoredF2Offset = 38,
    kCodeBlackRefLevel = 39,
    kCodeWhiteRefLevel = 40,
    kCodeColorRange = 41,
    kCodeColorSiting = 42,
    kCodeComponentDepth = 43,
    kCodeHorizontalSubsampling = 44,
    kCodeVerticalSubsampling = 45,
    kCodePaddingBits = 46,
    kCodeReversedByteOrder = 47,
    kCodeBitRate = 60,
    kCodeBPictureCount = 61,
    kCodeMaxGOP = 62,
    kCodeAvgBps = 63,
    kCodeBlockAlign = 65,
    kCodeMPEGAudioBitRate = 66,
    kCodeLocked = 69,
    kCodeSampleRate = 76,
    kCodeAudioSamplingRate = 77,
    kCodeAspectRatio = 79,
};

// Item has to be named at the call while Value is deduced from the argument, so a cast at the call
// decides the type that reaches AddProperty.
template <class Item, class Value>
void AddU(ContainerItem* set, const Property& property, int32_t code, Value value) {
    AddProperty<Item>(set, property, code, value);
}

void AddRational(ContainerItem* set, const Property& property, int32_t code, int32_t numerator,
                 int32_t denominator) {
    AddProperty<Rational_Impl>(set, property, code, numerator, denominator);
}

// The batch joins the set first and is then filled through the returned handle. It gets two
// entries whatever their values, so {42, 0} is written with its zero. The caller leaves the whole
// map out when the first line is 0.
void AddVideoLineMap(ContainerItem* set, const int32_t lines[2]) {
    Ptr<BatchArray_Impl> batch =
        AddBatchProperty(set, Props::VideoLineMap, kTypeVideoLineMap, kTypeScalar32);
    AppendBatchInt32(batch.Get(), lines[0]);
    AppendBatchInt32(batch.Get(), lines[1]);
}

// One entry of capacity bytes into a channel-status batch.
template <class Entry>
void AddChannelStatus(ContainerItem* set, const Property& property, int32_t type,
                      const uint8_t* bytes, size_t count) {
    // Entry is the object type that holds the bytes, and differs between the two batches. Each
    // batch gets a single child of count bytes, so bytes must point to at least that many.
    Ptr<BatchArray_Impl> batch = AddBatchProperty(set, property, type, kTypeAESChannelStatusEntry);
    batch->AddChild(Make<Entry>(bytes, count));
}

}  // namespace

// Rates, aspect ratio and stored size come from the track record, while labels, subsampling and
// component depth come from the profile. The set must be empty of these properties beforehand,
// since every call appends.
void AddPictureProperties(Descriptor_Impl* d, const MuxProfile& profile,
                          const MuxVideoTrack& video) {
    AddU<ScalarU32_Impl>(d, Props::LinkedTrackID, kCodeLinkedTrackID,
                         static_cast<uint32_t>(video.trackID));
    // The picture's rate is read from the track record; AddSoundProperties takes the edit rate of
    // PCM from the profile instead.
    AddRational(d, Props::SampleRate, kCodeSampleRate, video.editRateNumerator,
                video.editRateDenominator);
    AddULProperty(d, Props::EssenceContainer, kCodeEssenceContainerRef, profile.pictureContainer);
    AddRational(d, Props::AspectRatio, kCodeAspectRatio, video.aspectNumerator,
                video.aspectDenominator);
    // A progressive picture has no second field: its line map is {first, 0}.
    if (profile.videoLineMap[0] != 0) AddVideoLineMap(d, profile.videoLineMap);
    AddU<ScalarU8_Impl>(d, Props::FrameLayout, kCodeFrameLayout,
                        static_cast<uint8_t>(profile.frameLayout));
    AddU<ScalarU32_Impl>(d, Props::StoredWidth, kCodeStoredWidth,
                         static_cast<uint32_t>(video.storedWidth));
    // A separated-field picture stores one field per frame line pair.
    const int32_t height = profile.frameLayout == 1 ? video.storedHeight / 2 : video.storedHeight;
    // Only the height depends on the frame layout: 1080 stored lines give 540 with frameLayout 1
    // and 1080 with other layouts, and the width is written unchanged.
    AddU<ScalarU32_Impl>(d, Props::StoredHeight, kCodeStoredHeight, static_cast<uint32_t>(height));
    AddU<ScalarS32_Impl>(d, Props::StoredF2Offset, kCodeStoredF2Offset, int32_t{0});
    AddULProperty(d, Props::PictureEssenceCoding, kCodeCoding, profile.pictureCoding);
    AddU<ScalarU32_Impl>(d, Props::HorizontalSubsampling, kCodeHorizontalSubsampling,
                         static_cast<uint32_t>(profile.horizontalSubsampling));
    AddU<ScalarU32_Impl>(d, Props::VerticalSubsampling, kCodeVerticalSubsampling,
                         static_cast<uint32_t>(profile.verticalSubsampling));
    AddU<ScalarU32_Impl>(d, Props::ComponentDepth, kCodeComponentDepth,
                         static_cast<uint32_t>(profile.componentDepth));
    AddU<ScalarU8_Impl>(d, Props::ReversedByteOrder, kCodeReversedByteOrder,
                        profile.reversedByteOrder);
    AddU<ScalarU16_Impl>(d, Props::PaddingBits, kCodePaddingBits, profile.paddingBits);
    // This option drops the whole group: siting, range, both reference levels and the coding
    // equations. Inside it, colourStandard 2 selects the BT.709 label and 1 the BT.601 label, and
    // other values add no label.
    if (!(profile.options & kNoColorLevels)) {
        AddU<ScalarU8_Impl>(d, Props::ColorSiting, kCodeColorSiting,
                            static_cast<uint8_t>(profile.colorSiting));
        // The profile's video-range levels, unless the source states full-range
        // pictures: then every code of the component depth.
        const bool full = video.fullRange == 1;
        // The number of codes is two to the power of the depth, so 8 bits give 256 and 10 bits
        // give 1024. The shift is done for limited range too, so componentDepth must stay within 0
        // to 31 in either case.
        const uint32_t codes = uint32_t{1} << profile.componentDepth;
        AddU<ScalarU32_Impl>(d, Props::ColorRange, kCodeColorRange,
                             full ? codes : static_cast<uint32_t>(profile.colorRange));
        AddU<ScalarU32_Impl>(d, Props::BlackRefLevel, kCodeBlackRefLevel,
                             full ? 0u : static_cast<uint32_t>(profile.blackRefLevel));
        // Codes count from 0, so full-range white is one below the number of codes: a 10-bit
        // picture gets range 1024, black 0 and white 1023. A fullRange value other than 1 keeps
        // the profile's three levels.
        AddU<ScalarU32_Impl>(d, Props::WhiteRefLevel, kCodeWhiteRefLevel,
                             full ? codes - 1 : static_cast<uint32_t>(profile.whiteRefLevel));
        // The matrix beside the levels, where the source states one; a source that
        // states none is not given one here.
        if (video.colourStandard == 1 || video.colourStandard == 2)
            AddULProperty(d, Props::CodingEquations, kCodeNone,
                          video.colourStandard == 2 ? Labels::kCodingEquationsBt709
                                                    : Labels::kCodingEquationsBt601);
    }
    if (d->Kind() != Descriptor_Impl::kMPEG2) return;
    // The option holds back only the two GOP counts; the bit rate after them is still written for
    // MPEG-2.
    if (!(profile.options & kNoGopProperties)) {
        AddU<ScalarU16_Impl>(d, Props::BPictureCount, kCodeBPictureCount,
                             static_cast<uint16_t>(video.gopValue1));
        AddU<ScalarU16_Impl>(d, Props::MaxGOP, kCodeMaxGOP, static_cast<uint16_t>(video.gopValue2));
    }
    AddU<ScalarU32_Impl>(d, Props::BitRate, kCodeBitRate, static_cast<uint32_t>(video.bitRate));
}

// index must name a filled entry of sound.tracks, as it is used unchecked. The average byte rate
// and block alignment belong to the sound record as a whole, so descriptors of different tracks
// get the same figures.
void AddSoundProperties(Descriptor_Impl* d, const MuxProfile& profile, const MuxSoundTracks& sound,
                        int32_t index) {
    const MuxSoundTrack& track = sound.tracks[index];
    const bool mpegAudio = d->Kind() == Descriptor_Impl::kMPEGAudio;
    AddU<ScalarU32_Impl>(d, Props::LinkedTrackID, kCodeLinkedTrackID,
                         static_cast<uint32_t>(track.trackID));
    // AAC: one edit of the sound track is one 1024-sample access unit; PCM
    // is wrapped per video frame.
    if (mpegAudio)
        AddRational(d, Props::SampleRate, kCodeSampleRate, track.sampleRateNumerator,
                    profile.soundRateDenominator);
    else
        AddRational(d, Props::SampleRate, kCodeSampleRate, profile.editRateNumerator,
                    profile.editRateDenominator);
    // This is the rate of the samples, beside the edit rate in SampleRate. AAC at 48000 with a
    // profile denominator of 1024 has 46.875 edits a second, yet 48000 samples.
    AddRational(d, Props::AudioSamplingRate, kCodeAudioSamplingRate, track.sampleRateNumerator,
                track.sampleRateDenominator);
    AddULProperty(d, Props::EssenceContainer, kCodeEssenceContainerRef, profile.soundContainer);
    AddULProperty(d, Props::SoundEssenceCompression, kCodeCoding, profile.soundCoding);
    AddU<ScalarU8_Impl>(d, Props::Locked, kCodeLocked, static_cast<uint8_t>(profile.locked));
    AddU<ScalarU32_Impl>(d, Props::ChannelCount, kCodeChannelCount,
                         static_cast<uint32_t>(track.channelCount));
    AddU<ScalarU32_Impl>(d, Props::QuantizationBits, kCodeQuantizationBits,
                         static_cast<uint32_t>(track.quantizationBits));
    if (mpegAudio) {
        // Widening to 64 bits comes before the multiplication, so a large byte rate cannot wrap.
        // The division rounds down: 16000 bytes a second give 128, and so do 16001.
        const auto kbits =
            static_cast<uint32_t>(static_cast<uint64_t>(sound.averageBytesPerSecond) * 8u / 1000u);
        AddU<ScalarU32_Impl>(d, Props::MPEGAudioBitRate, kCodeMPEGAudioBitRate, kbits);
        return;
    }
    // A zero average byte rate ends an AES3 descriptor here, so AvgBps, BlockAlign and both
    // channel-status batches are present together or absent together.
    if (d->Kind() != Descriptor_Impl::kAES3 || sound.averageBytesPerSecond == 0) return;
    AddU<ScalarU32_Impl>(d, Props::AvgBps, kCodeAvgBps, kAvgBps);
    AddU<ScalarU16_Impl>(d, Props::BlockAlign, kCodeBlockAlign,
                         static_cast<uint16_t>(sound.blockAlign / 8));
    AddChannelStatus<AESChannelStatusModeArrayEntry_Impl>(
        d, Props::ChannelStatusMode, kTypeChannelStatusModeBatch, &kChannelStatusMode, 1);
    // The count must match the length of kFixedChannelStatus, whose elements without an
    // initialiser are zero and are written as well.
    AddChannelStatus<AESChannelStatusArrayEntry_Impl>(
        d, Props::FixedChannelStatusData, kTypeFixedChannelStatusBatch, kFixedChannelStatus, 24);
}

}  // namespace MXFMux
