/*
 * Writes a complete OP1a MXF file from pictures and audio held in memory, and splits a raw H.264
 * stream into the pictures such a file needs. The file is produced in two passes of the same
 * writer: the first counts bytes and records where each partition lands, the second writes for
 * real with those offsets in the partition packs and the random index pack. Within a pass the
 * order is header, bodies, footer, since bodies collect the stream offsets and picture sizes that
 * the footer's index uses. Both passes must therefore make the same choices, which is why
 * identifiers and timestamps are fixed.
 */
#include "formats/mxf/tests/op1a_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "formats/mxf/descriptors.h"
#include "formats/mxf/edit_unit.h"
#include "formats/mxf/image.h"
#include "formats/mxf/index_segment.h"
#include "formats/mxf/indexer.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/primer.h"
#include "formats/mxf/rip.h"
#include "formats/mxf/sets.h"

using namespace MXF;

namespace mxf_test {
namespace {

// Track numbers repeat the last four bytes of the element keys, which ties a source package track
// to its essence. They must stay in step with the AddEssenceElement calls in WriteBody; sound
// element s ends in s + 1.
constexpr uint32_t kPictureTrackNumber = 0x15010500;
constexpr uint32_t kSoundTrackNumber = 0x16010101;

// Counts, or writes to a file.
class FileSink : public MXFDataSinkI {
public:
    // An empty path opens nothing and makes the sink a pure counter.
    explicit FileSink(const std::string& path) {
        if (!path.empty()) out_.open(path, std::ios::binary | std::ios::trunc);
    }
    bool Write(const void* bytes, int32_t count) override {
        if (count < 0) return false;
        if (out_.is_open()) {
            out_.write(static_cast<const char*>(bytes), count);
            if (!out_) return false;
        }
        // Moves on after a successful write, and in the same way with and without a file, so that
        // offsets found by counting hold for the real file.
        position_ += count;
        return true;
    }
    int64_t Position() override { return position_; }
    void Status(int32_t& status) override { status = out_.is_open() && !out_ ? 5 : 0; }
    // Also reports a file that could not be opened: Write then merely counts, but the failed open
    // has left the stream's fail bit set. A counting sink was never opened and returns true.
    bool Close() {
        if (out_.is_open()) out_.close();
        return !out_.fail();
    }

private:
    std::ofstream out_;
    int64_t position_ = 0;
};

// Builds identifiers from a running number instead of chance, so both passes and repeated runs
// give the same bytes. For n = 1 the result is 5a, zeros but for the two marker bytes, and a final
// 01.
UL MakeUid(uint32_t n) {
    UL uid{};
    uid.bytes[0] = 0x5a;
    uid.bytes[6] = 0x40;  // version 4
    uid.bytes[8] = 0x80;  // variant
    PutBE(uid.bytes + 12, n, 4);
    return uid;
}

// Sixteen fixed bytes followed by sixteen made from the argument: 1 gives 10 to 1f and 2 gives 20
// to 2f, which keeps the two packages apart. Above 15 the values would wrap and repeat.
std::vector<uint8_t> MakeUmid(uint8_t material) {
    std::vector<uint8_t> umid = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05,
                                 0x01, 0x01, 0x0d, 0x20, 0x13, 0x00, 0x00, 0x00};
    for (int i = 0; i < 16; ++i) umid.push_back(static_cast<uint8_t>(material * 16 + i));
    return umid;
}

// Lets unique_ptr release the indexer through its own DeletingDestroy call in place of a plain
// delete.
struct IndexerDeleter {
    void operator()(Indexer* indexer) const { indexer->DeletingDestroy(1); }
};

// One pass over the file. It is initialised with braces from its first four members, so their
// order matters, and it holds references that have to outlive the pass.
struct Writer {
    const Op1aOptions& o;
    const Op1aLayout& known;  // offsets found by the first pass
    FileSink& sink;
    Op1aLayout& layout;
    Ptr<Image_Impl> image = Make<Image_Impl>();
    // Buffers of 16384 bytes, the same size by which Fill cuts its input.
    Ptr<BufferPool_Impl> pool = NewBufferPool(16384);
    // Numbers are handed out in call order, so a change in the order of Uid calls changes
    // identifiers throughout the file.
    uint32_t nextUid = 1;
    // Start of each edit unit counted in essence bytes alone, without partition packs; filled by
    // WriteBody and read by Segment.
    std::vector<uint64_t> streamOffsets{};
    std::vector<uint32_t> pictureSizes{};  // total size of each picture element
    std::unique_ptr<Indexer, IndexerDeleter> indexer{};

    // The indexer, configured as the multiplexer configures it.
    void StartIndexer() {
        // Without a factory there is no indexer, and WriteFooter builds the index segments itself.
        if (o.profile.indexerFactory == nullptr) return;
        indexer.reset(o.profile.indexerFactory());
        // Works on a copy, because rate, grid and duration come from the options and must replace
        // the profile's own values.
        MuxProfile profile = o.profile;
        profile.editRateNumerator = o.editRateNumerator;
        profile.editRateDenominator = o.editRateDenominator;
        profile.kag = static_cast<int32_t>(o.kag);
        profile.duration = Duration();
        indexer->Configure(profile, static_cast<uint8_t>(o.soundElements));
    }

    // Hands a new partition to the indexer; the pack names the index table
    // when segments were attached.
    void IndexPartition(Partition_Impl* partition) {
        if (!indexer) return;
        indexer->OnPartition(partition);
        // Stream ID 2 is the index ID that the essence container data set declares; a partition
        // without segments keeps the ID it had.
        if (partition->FindChild(kTypeIndexSegment)) partition->Pack().indexSID = 2;
    }

    // Bytes of the index segments and the fill that follows them, up to the
    // first edit unit.
    static uint64_t IndexBytes(Partition_Impl* partition) {
        // Starts counting at the first index segment and includes what follows it, so fills before
        // the index are left out; with no segment the sum is zero. The sizes come from coding, so
        // ApplyCoding has to run first.
        uint64_t bytes = 0;
        bool inIndex = false;
        for (auto& child : partition->Items()) {
            if (child->TypeCode() == kTypeEditUnit) break;
            inIndex = inIndex || child->TypeCode() == kTypeIndexSegment;
            if (inIndex)
                bytes += static_cast<uint64_t>(static_cast<KLVItem*>(child.Get())->GetTotalSize());
        }
        return bytes;
    }

    size_t EditUnits() const { return o.pictures.size(); }
    int64_t Duration() const { return static_cast<int64_t>(EditUnits()); }
    UL Uid() { return MakeUid(nextUid++); }

    // Makes a new list for each partition, naming the picture container, the sound container and
    // the label for multiple wrappings.
    Ptr<ContainerItem> Batch() {
        auto batch = NewEssenceContainerBatch();
        AddEssenceContainerLabel(batch.Get(), o.pictureContainer);
        AddEssenceContainerLabel(batch.Get(), Labels::kContainerBwfFrame);
        AddEssenceContainerLabel(batch.Get(), Labels::kContainerMultipleWrappings);
        return batch;
    }

    // Makes a closed and complete partition, version 1.3. The index is its place in the file: 0
    // for the header, then the bodies, then the footer.
    Ptr<Partition_Impl> NewPartition(int32_t kind, size_t index) {
        auto p = image->NewPartition(kind, true, true, 1, 3, Labels::kOP1a);
        p->Pack().kagSize = o.kag;
        // The counting pass knows no offsets and stores zeros. These fields have a fixed width, so
        // filling them in during the second pass moves nothing. Body 2, for example, gets the
        // offset of partition 1 as its predecessor.
        p->Pack().thisPartition = known.partitions.size() > index ? known.partitions[index] : 0;
        p->Pack().previousPartition =
            index > 0 && known.partitions.size() > index ? known.partitions[index - 1] : 0;
        p->Pack().footerPartition = known.partitions.empty() ? 0 : known.partitions.back();
        p->AddChild(Batch());
        return p;
    }

    // Where the first child of a type will be written, from the coded sizes.
    uint64_t OffsetOfFirst(Partition_Impl* partition, int32_t type) {
        // The 80 bytes are the fixed fields of the pack. The label list that ends the pack is the
        // first child, so the loop adds it along with the others. The result is right only while
        // the sink stands at the start of this partition and the sizes are coded; if no child has
        // the type, it is the partition's end.
        uint64_t at = static_cast<uint64_t>(sink.Position()) + partition->GetKeySize() +
                      partition->GetLengthSize() + 80;
        for (auto& child : partition->Items()) {
            if (child->TypeCode() == type) break;
            at += static_cast<uint64_t>(static_cast<KLVItem*>(child.Get())->GetTotalSize());
        }
        return at;
    }

    bool Flush(Partition_Impl* partition) {
        // Codes once more, since callers set byte counts in the pack after their own coding.
        if (!image->ApplyCoding(true)) return false;
        // Sees just the direct children; fills inside edit units are recorded by WriteBody.
        for (auto& child : partition->Items())
            if (child->TypeCode() == kTypeFiller)
                layout.fillTotals.push_back(static_cast<KLVItem*>(child.Get())->GetTotalSize());
        // Must come before the write, which moves the sink's position away from the partition's
        // start.
        layout.partitions.push_back(static_cast<uint64_t>(sink.Position()));
        const bool ok = image->Write(&sink);
        image->DiscardWritten();
        return ok;
    }

    // Adds the sequence and its single component to the partition. The component arrives as a
    // plain MXFObj, so its identifier is passed separately for the reference.
    Ptr<Sequence_Impl> NewSequence(ContainerItem* partition, const UL& dataDef,
                                   Ptr<MXFObj> component, const UL& componentUid) {
        auto sequence = NewSet<Sequence_Impl>(Uid());
        AddProperty<UL_Impl>(sequence.Get(), Props::DataDefinition, 13, dataDef);
        AddProperty<ScalarS64_Impl>(sequence.Get(), Props::Duration, 56, Duration());
        AddBatchUID(AddBatchProperty(sequence.Get(), Props::StructuralComponents,
                                     kTypeComponentBatch, kTypeUL)
                        .Get(),
                    componentUid);
        partition->AddChild(Ptr<MXFObj>(sequence.Get()));
        partition->AddChild(std::move(component));
        return sequence;
    }

    // A track with its sequence and one component; returns the track's UID.
    UL AddTrack(ContainerItem* partition, uint32_t trackId, uint32_t trackNumber, const UL& dataDef,
                Ptr<StructMetaSet> component) {
        const UL trackUid = Uid();
        auto track = NewSet<Track_Impl>(trackUid, Track_Impl::kTimeline);
        AddProperty<ScalarU32_Impl>(track.Get(), Props::TrackID, 30, trackId);
        AddProperty<ScalarU32_Impl>(track.Get(), Props::TrackNumber, 31, trackNumber);
        AddProperty<Rational_Impl>(track.Get(), Props::EditRate, 75, o.editRateNumerator,
                                   o.editRateDenominator);
        AddProperty<ScalarS64_Impl>(track.Get(), Props::Origin, 55, int64_t{0});
        // The sequence refers to the component, and the track to the sequence, by instance
        // identifier. The sets themselves are added side by side to the partition: sequence,
        // component, then track.
        const UL componentUid = *component->InstanceUID();
        auto sequence = NewSequence(partition, dataDef, Ptr<MXFObj>(component.Get()), componentUid);
        AddRequiredReference(track.Get(), Props::Sequence, 10, *sequence->InstanceUID());
        partition->AddChild(Ptr<MXFObj>(track.Get()));
        return trackUid;
    }

    // Clips of the material package name the source package and the track in it. Clips of the
    // source package get a zero UMID and track 0, which in MXF marks the end of the reference
    // chain.
    Ptr<StructMetaSet> Clip(const UL& dataDef, const std::vector<uint8_t>& umid, uint32_t trackId) {
        auto clip = NewSet<SourceClip_Impl>(Uid());
        AddProperty<UL_Impl>(clip.Get(), Props::DataDefinition, 13, dataDef);
        AddProperty<ScalarS64_Impl>(clip.Get(), Props::Duration, 56, Duration());
        AddProperty<ScalarS64_Impl>(clip.Get(), Props::StartPosition, 57, int64_t{0});
        AddProperty<UMID_Impl>(clip.Get(), Props::SourcePackageID, 73, umid.data(), umid.size());
        AddProperty<ScalarU32_Impl>(clip.Get(), Props::SourceTrackID, 30, trackId);
        return clip;
    }

    // Called for both packages, which thus show the same start timecode while having separate sets
    // with their own identifiers.
    Ptr<StructMetaSet> TimecodeComponent() {
        auto tc = NewSet<TimecodeComp_Impl>(Uid());
        AddProperty<UL_Impl>(tc.Get(), Props::DataDefinition, 13, Labels::kDataDefTimecode);
        AddProperty<ScalarS64_Impl>(tc.Get(), Props::Duration, 56, Duration());
        AddProperty<ScalarU16_Impl>(tc.Get(), Props::RoundedTimecodeBase, 25, o.timecodeBase);
        AddProperty<ScalarS64_Impl>(tc.Get(), Props::StartTimecode, 71, o.startTimecode);
        AddProperty<Boolean_Impl>(tc.Get(), Props::DropFrame, 19,
                                  static_cast<uint8_t>(o.dropFrame ? 1 : 0));
        return tc;
    }

    // The fixed time keeps the file the same from run to run.
    void AddTimeStamp(ContainerItem* set, const Property& property) {
        AddProperty<TimeStamp_Impl>(set, property, -1, TimeStampValue{2026, 12, 13, 12, 0, 0, 0});
    }

    void AddHeaderMetadata(Partition_Impl* header) {
        // Identifiers are drawn before the sets exist, because the preface and the packages refer
        // to sets created further down.
        const UL prefaceUid = Uid(), identUid = Uid(), storageUid = Uid(), dataUid = Uid();
        const UL materialUid = Uid(), sourceUid = Uid(), multipleUid = Uid(), pictureUid = Uid();
        std::vector<UL> soundUids;
        // At least one sound track is described, even when soundElements is zero.
        for (uint32_t s = 0; s < std::max(o.soundElements, 1u); ++s) soundUids.push_back(Uid());
        const std::vector<uint8_t> materialUmid = MakeUmid(1), sourceUmid = MakeUmid(2);
        const std::vector<uint8_t> noUmid(32, 0);

        auto preface = NewSet<Preface_Impl>(prefaceUid);
        AddTimeStamp(preface.Get(), Props::LastModifiedDate);
        AddProperty<Version_Impl>(preface.Get(), Props::Version, -1, 1, 2);
        AddBatchUID(AddBatchProperty(preface.Get(), Props::Identifications,
                                     kTypeIdentificationBatch, kTypeUL)
                        .Get(),
                    identUid);
        AddRequiredReference(preface.Get(), Props::ContentStorage, 5, storageUid);
        AddProperty<UL_Impl>(preface.Get(), Props::OperationalPattern, 4, Labels::kOP1a);
        auto containers = AddBatchProperty(preface.Get(), Props::EssenceContainers,
                                           kTypeEssenceContainerBatch, kTypeUL);
        AddBatchUID(containers.Get(), o.pictureContainer);
        AddBatchUID(containers.Get(), Labels::kContainerBwfFrame);
        // This list stays empty but is still present in the preface.
        AddBatchProperty(preface.Get(), Props::DMSchemes, kTypeDMSchemeBatch, kTypeUL);
        header->AddChild(Ptr<MXFObj>(preface.Get()));

        auto ident = NewSet<Identification_Impl>(identUid);
        AddProperty<UL_Impl>(ident.Get(), Props::ThisGenerationUID, 17, Uid());
        AddStringProperty(ident.Get(), Props::CompanyName, 82, "ZEL Limited");
        AddStringProperty(ident.Get(), Props::ProductName, 81, "ZEL MXF Multiplexer");
        // Readers show these five numbers as 2.0.4.0.1, apart from the version text below.
        AddProperty<ProductVersion_Impl>(ident.Get(), Props::ProductVersion, -1, 2, 0, 4, 0, 1);
        AddStringProperty(ident.Get(), Props::VersionString, 83, "2.0.4");
        AddProperty<UL_Impl>(ident.Get(), Props::ProductUID, 18, Uid());
        AddTimeStamp(ident.Get(), Props::ModificationDate);
        AddStringProperty(ident.Get(), Props::Platform, 84, "ZEL Weftkit");
        header->AddChild(Ptr<MXFObj>(ident.Get()));

        auto storage = NewSet<ContentStorage_Impl>(storageUid);
        auto packages =
            AddBatchProperty(storage.Get(), Props::Packages, kTypePackageBatch, kTypeUL);
        AddBatchUID(packages.Get(), materialUid);
        AddBatchUID(packages.Get(), sourceUid);
        AddBatchUID(AddBatchProperty(storage.Get(), Props::EssenceContainerData,
                                     kTypeContainerDataBatch, kTypeUL)
                        .Get(),
                    dataUid);
        header->AddChild(Ptr<MXFObj>(storage.Get()));

        auto data = NewSet<EssenceContainerStorage_Impl>(dataUid);
        AddProperty<UMID_Impl>(data.Get(), Props::LinkedPackageUID, 72, sourceUmid.data(),
                               sourceUmid.size());
        // These two IDs tie the source package to the partitions: bodies carry body ID 1, and
        // partitions with an index carry index ID 2.
        AddProperty<ScalarU32_Impl>(data.Get(), Props::IndexSID, 28, 2u);
        AddProperty<ScalarU32_Impl>(data.Get(), Props::BodySID, 29, 1u);
        header->AddChild(Ptr<MXFObj>(data.Get()));

        // Material package: timecode, picture and sound tracks.
        auto material = NewSet<Package_Impl>(materialUid, Package_Impl::kMaterial);
        AddProperty<UMID_Impl>(material.Get(), Props::PackageUID, 72, materialUmid.data(),
                               materialUmid.size());
        AddTimeStamp(material.Get(), Props::PackageCreationDate);
        AddTimeStamp(material.Get(), Props::PackageModifiedDate);
        auto materialTracks =
            AddBatchProperty(material.Get(), Props::Tracks, kTypeTrackBatch, kTypeUL);
        // The package goes in ahead of its tracks; the track list is filled afterwards through the
        // pointer kept above.
        header->AddChild(Ptr<MXFObj>(material.Get()));
        // Track 1 is timecode, 2 the picture and 3 onwards the sound, with the same numbers in
        // both packages so that clip and source track match. Track numbers are 0 here because the
        // material package holds no essence.
        AddBatchUID(materialTracks.Get(),
                    AddTrack(header, 1, 0, Labels::kDataDefTimecode, TimecodeComponent()));
        AddBatchUID(materialTracks.Get(), AddTrack(header, 2, 0, Labels::kDataDefPicture,
                                                   Clip(Labels::kDataDefPicture, sourceUmid, 2)));
        for (uint32_t s = 0; s < soundUids.size(); ++s)
            AddBatchUID(materialTracks.Get(),
                        AddTrack(header, 3 + s, 0, Labels::kDataDefSound,
                                 Clip(Labels::kDataDefSound, sourceUmid, 3 + s)));

        // Source package: the essence tracks and their descriptors.
        auto source = NewSet<Package_Impl>(sourceUid, Package_Impl::kSource);
        AddProperty<UMID_Impl>(source.Get(), Props::PackageUID, 72, sourceUmid.data(),
                               sourceUmid.size());
        AddTimeStamp(source.Get(), Props::PackageCreationDate);
        AddTimeStamp(source.Get(), Props::PackageModifiedDate);
        auto sourceTracks = AddBatchProperty(source.Get(), Props::Tracks, kTypeTrackBatch, kTypeUL);
        // The source package points to the multiple descriptor, which in turn lists the picture
        // and sound descriptors.
        AddRequiredReference(source.Get(), Props::Descriptor, 12, multipleUid);
        header->AddChild(Ptr<MXFObj>(source.Get()));
        AddBatchUID(sourceTracks.Get(),
                    AddTrack(header, 1, 0, Labels::kDataDefTimecode, TimecodeComponent()));
        AddBatchUID(sourceTracks.Get(),
                    AddTrack(header, 2, kPictureTrackNumber, Labels::kDataDefPicture,
                             Clip(Labels::kDataDefPicture, noUmid, 0)));
        // The second sound element, s = 1, becomes track 4 with number 0x16010102, matching the
        // key that WriteBody gives it.
        for (uint32_t s = 0; s < soundUids.size(); ++s)
            AddBatchUID(sourceTracks.Get(),
                        AddTrack(header, 3 + s, kSoundTrackNumber + s, Labels::kDataDefSound,
                                 Clip(Labels::kDataDefSound, noUmid, 0)));

        auto multiple = NewSet<MultipleDescriptor_Impl>(multipleUid);
        AddProperty<Rational_Impl>(multiple.Get(), Props::SampleRate, 76, o.editRateNumerator,
                                   o.editRateDenominator);
        AddProperty<UL_Impl>(multiple.Get(), Props::EssenceContainer, 12,
                             Labels::kContainerMultipleWrappings);
        auto subs = AddBatchProperty(multiple.Get(), Props::SubDescriptorUIDs,
                                     kTypeSubDescriptorBatch, kTypeUL);
        AddBatchUID(subs.Get(), pictureUid);
        for (const UL& soundUid : soundUids) AddBatchUID(subs.Get(), soundUid);
        header->AddChild(Ptr<MXFObj>(multiple.Get()));

        // The same descriptor class serves whatever picture format is written; the container and
        // coding labels from the options tell formats apart.
        auto picture = NewSet<MPEG2Descriptor_Impl>(pictureUid);
        AddProperty<ScalarU32_Impl>(picture.Get(), Props::LinkedTrackID, 30, 2u);
        AddProperty<Rational_Impl>(picture.Get(), Props::SampleRate, 76, o.editRateNumerator,
                                   o.editRateDenominator);
        AddProperty<UL_Impl>(picture.Get(), Props::EssenceContainer, 12, o.pictureContainer);
        AddProperty<ScalarU8_Impl>(picture.Get(), Props::FrameLayout, 21, uint8_t{0});
        AddProperty<ScalarU32_Impl>(picture.Get(), Props::StoredWidth, 37, o.width);
        AddProperty<ScalarU32_Impl>(picture.Get(), Props::StoredHeight, 36, o.height);
        AddProperty<ScalarU32_Impl>(picture.Get(), Props::DisplayWidth, 35, o.width);
        AddProperty<ScalarU32_Impl>(picture.Get(), Props::DisplayHeight, 34, o.height);
        AddProperty<Rational_Impl>(picture.Get(), Props::AspectRatio, 79, 16, 9);
        auto lines =
            AddBatchProperty(picture.Get(), Props::VideoLineMap, kTypeVideoLineMap, kTypeScalar32);
        lines->AddChild(Make<ScalarS32_Impl>(&kZeroLabel, 27, 26));
        lines->AddChild(Make<ScalarS32_Impl>(&kZeroLabel, 27, 0));
        AddProperty<UL_Impl>(picture.Get(), Props::PictureEssenceCoding, 15, o.pictureCoding);
        // Eight bits with chroma halved in both directions, that is 4:2:0.
        AddProperty<ScalarU32_Impl>(picture.Get(), Props::ComponentDepth, 43, 8u);
        AddProperty<ScalarU32_Impl>(picture.Get(), Props::HorizontalSubsampling, 44, 2u);
        AddProperty<ScalarU32_Impl>(picture.Get(), Props::VerticalSubsampling, 45, 2u);
        header->AddChild(Ptr<MXFObj>(picture.Get()));

        for (uint32_t s = 0; s < soundUids.size(); ++s)
            AddSoundDescriptor(header, soundUids[s], 3 + s);
    }

    void AddSoundDescriptor(Partition_Impl* header, const UL& soundUid, uint32_t trackId) {
        auto sound = NewSet<PCMSoundDescriptor_Impl>(soundUid);
        AddProperty<ScalarU32_Impl>(sound.Get(), Props::LinkedTrackID, 30, trackId);
        // This rate is that of the edit units; the audio's own 48000 goes into AudioSamplingRate.
        AddProperty<Rational_Impl>(sound.Get(), Props::SampleRate, 76, o.editRateNumerator,
                                   o.editRateDenominator);
        AddProperty<UL_Impl>(sound.Get(), Props::EssenceContainer, 12, Labels::kContainerBwfFrame);
        AddProperty<Rational_Impl>(sound.Get(), Props::AudioSamplingRate, 77, 48000, 1);
        AddProperty<Boolean_Impl>(sound.Get(), Props::Locked, 69, uint8_t{1});
        // Three bytes per 24-bit sample: two channels give 6 bytes per sample frame and 48000 * 6
        // = 288000 bytes per second.
        const uint32_t blockAlign = 3 * o.audioChannels;
        AddProperty<ScalarU32_Impl>(sound.Get(), Props::ChannelCount, 32, o.audioChannels);
        AddProperty<ScalarU32_Impl>(sound.Get(), Props::QuantizationBits, 33, 24u);
        AddProperty<ScalarU16_Impl>(sound.Get(), Props::BlockAlign, 65,
                                    static_cast<uint16_t>(blockAlign));
        AddProperty<ScalarU32_Impl>(sound.Get(), Props::AvgBps, 63, 48000u * blockAlign);
        header->AddChild(Ptr<MXFObj>(sound.Get()));
    }

    bool WriteHeader() {
        // The children are added in file order: fill to the grid, primer, metadata sets, fill, and
        // then the index segments if the indexer attaches some.
        auto header = NewPartition(Partition_Impl::kHeader, 0);
        AddFiller(header.Get(), o.kag);
        auto primer = Make<Primer_Impl>();
        header->AddChild(Ptr<MXFObj>(primer.Get()));
        AddHeaderMetadata(header.Get());
        if (o.headerReserve > 0) {
            // Code once to learn where the reserve starts, then place it so
            // that it ends on the grid: a first fill to an offset that leaves
            // exactly the reserve up to the next grid line.
            if (!image->ApplyCoding(true)) return false;
            // The header starts the file, so its size so far is also the file offset at which the
            // next item goes.
            int64_t offset = header->GetWrittenSize();
            int64_t start = offset + Filler_Impl::kMinimumSize;
            // With a grid of 512 and a reserve of 65555 the remainder is 19, so the reserve has to
            // start at 493 past a grid line: 493 + 19 = 512. The search begins one minimum fill
            // further on, so that the first fill has room to exist.
            const int64_t wanted = (o.kag - o.headerReserve % o.kag) % o.kag;
            while (start % o.kag != wanted) ++start;
            AddFillerTo(header.Get(), start);
            // The second fill spans exactly the reserve and ends on the grid.
            AddFillerTo(header.Get(), start + o.headerReserve);
        } else {
            AddFiller(header.Get(), o.kag);
        }
        IndexPartition(header.Get());
        // The byte count and the primer's offset below are sums of coded sizes, so coding has to
        // be complete, index segments included, before they are taken.
        if (!image->ApplyCoding(true) || !image->ApplyCoding(false)) return false;
        header->Pack().indexByteCount = IndexBytes(header.Get());
        layout.primer = OffsetOfFirst(header.Get(), kTypePrimer);
        return Flush(header.Get());
    }

    // Copies bytes into pooled buffers chained to the element.
    void Fill(EssenceElement_Impl* element, const uint8_t* bytes, size_t count) {
        // Append reports how much it took, and the loop moves on by that amount: 40000 bytes
        // become buffers of 16384, 16384 and 7232. With no bytes the element gets no buffer.
        while (count > 0) {
            Ptr<Buffer_Impl> buffer = pool->GetBuffer();
            const uint32_t taken =
                buffer->Append(bytes, static_cast<uint32_t>(std::min<size_t>(count, 16384)));
            element->AddBuffer(buffer->GetInBuffer());
            bytes += taken;
            count -= taken;
        }
    }

    // Writes the edit units from first on as one partition. streamOffset comes in as the essence
    // bytes written so far and goes out increased by this partition's edit units, ready for the
    // next body.
    bool WriteBody(size_t first, size_t count, uint64_t& streamOffset, size_t index) {
        auto body = NewPartition(Partition_Impl::kBody, index);
        body->Pack().bodySID = 1;
        body->Pack().bodyOffset = streamOffset;
        AddFiller(body.Get(), o.kag);
        // Index segments have to stand before the first edit unit, which is where IndexBytes stops
        // counting.
        if (o.indexInBodies) IndexPartition(body.Get());
        std::vector<Ptr<EditUnit_Impl>> units;
        for (size_t i = first; i < first + count; ++i) {
            auto unit = Make<EditUnit_Impl>();
            if (o.systemItem)
                AddTimecodeArray(unit->AddSysMetaSet(85, 2, 2, 0x00, 0x14, 0x02).Get());
            // The picture element is created first to fix its place in the edit unit but filled
            // last, because a forced fill needs the size of the sound before the picture's length
            // can be settled.
            auto picture = unit->AddEssenceElement(94, 1, 0x05, 0x00);
            if (!o.slotEnds.empty()) AddFillerTo(unit.Get(), o.slotEnds[0]);
            // A copy, since forced fills may append bytes and the options must stay unchanged for
            // the second pass.
            std::vector<uint8_t> bytes = o.pictures[i];
            const uint8_t* audio = o.audio.data() + i * o.audioBytesPerEditUnit;
            // The last edit unit takes what is left when the audio runs out early.
            const size_t audioBytes = std::min<size_t>(
                o.audioBytesPerEditUnit, o.audio.size() - i * o.audioBytesPerEditUnit);
            Ptr<EssenceElement_Impl> sound;
            for (uint32_t s = 0; s < o.soundElements; ++s) {
                // The sound elements carry the same bytes and differ in the last byte of their
                // keys. slotEnds[0] is the slot end after the picture and slotEnds[s + 1] the one
                // after sound element s.
                auto element = unit->AddEssenceElement(95, 1, 0x01, static_cast<uint8_t>(s + 1));
                Fill(element.Get(), audio, audioBytes);
                if (s + 1 < o.slotEnds.size()) AddFillerTo(unit.Get(), o.slotEnds[s + 1]);
                if (!sound) sound = element;
            }
            auto forced = o.forcedFill.find(i);
            if (forced != o.forcedFill.end()) {
                // Trailing zero bytes until the fill takes the wanted total.
                const int64_t soundSize = sound->GetTotalSize();
                // Each added zero shortens the fill by one byte, or by two where the picture's
                // length field grows, so twice the grid covers every position. H.264 byte streams
                // allow zeros after a NAL unit, so the picture still decodes. If no length fits,
                // the zeros stay and the wanted size is missing from fillTotals.
                for (uint32_t tries = 0; tries < 2 * o.kag; ++tries) {
                    const int64_t n = static_cast<int64_t>(bytes.size());
                    // Adds up one picture and one sound element, so the forecast fits edit units
                    // of just those two followed by a fill.
                    const int64_t used = 16 + BerLengthSize(n) + n + soundSize;
                    int64_t pad = o.kag - used % o.kag;
                    // A gap too short for a fill runs on to the next grid line: on a grid of 512,
                    // used % 512 = 496 leaves 16, which becomes 528.
                    if (pad < Filler_Impl::kMinimumSize) pad += o.kag;
                    if (pad == forced->second) break;
                    bytes.push_back(0);
                }
            }
            Fill(picture.Get(), bytes.data(), bytes.size());
            // With fixed slots the fills above already place the elements; otherwise a single fill
            // ends the edit unit on the grid.
            if (o.slotEnds.empty()) unit->AddFiller(o.kag);
            body->AddChild(Ptr<MXFObj>(unit.Get()));
            units.push_back(unit);
        }
        // Settles the sizes on which the offsets and the index entries below depend.
        if (!image->ApplyCoding(true)) return false;
        uint64_t at = OffsetOfFirst(body.Get(), kTypeEditUnit);
        for (auto& unit : units) {
            layout.editUnits.push_back(at);
            streamOffsets.push_back(streamOffset);
            auto it = unit->EssenceElements();
            // The first essence element is the picture; its total size, key and length included,
            // is where the sound begins in the edit unit.
            pictureSizes.push_back(
                static_cast<uint32_t>(static_cast<KLVItem*>(it->Next().Get())->GetTotalSize()));
            for (auto& child : unit->Items())
                if (child->TypeCode() == kTypeFiller)
                    layout.fillTotals.push_back(static_cast<KLVItem*>(child.Get())->GetTotalSize());
            const uint64_t size = static_cast<uint64_t>(unit->GetTotalSize());
            // The indexer sees each edit unit before it is written, at its
            // offset in the essence.
            if (indexer) indexer->IndexEditUnit(0, static_cast<int64_t>(streamOffset), unit.Get());
            layout.streamOffsets.push_back(streamOffset);
            layout.editUnitSizes.push_back(size);
            at += size;
            // Advances by whole edit units, fills included, but not by partition packs, as
            // bodyOffset and the index expect.
            streamOffset += size;
        }
        // Drops these references so that the list does not hold on to the units beyond the flush.
        units.clear();
        body->Pack().indexByteCount = IndexBytes(body.Get());
        return Flush(body.Get());
    }

    // Builds one index segment by hand, with an entry for each edit unit in the range. It reads
    // what WriteBody recorded, so the bodies have to be written first.
    Ptr<IndexSegment_Impl> Segment(size_t first, size_t count) {
        auto segment = NewIndexSegment(Uid(), 1, 0);
        segment->AddIndexEditRate(o.editRateNumerator, o.editRateDenominator);
        segment->AddIndexStartPosition(static_cast<int64_t>(first));
        segment->AddIndexDuration(static_cast<int64_t>(count));
        segment->AddIndexSID();
        segment->AddBodySID();
        // Two elements per edit unit: the picture at the start of slice 0 and the sound at the
        // start of slice 1. Slice 1 begins at a different place in each edit unit, so its offset
        // is stored in the entries.
        segment->AddDeltaEntry(0, 0, 0);
        segment->AddDeltaEntry(0, 1, 0);
        int64_t lastKey = 0;
        for (size_t i = first; i < first + count; ++i) {
            if (o.keyFrames[i]) lastKey = static_cast<int64_t>(i);
            // Distance back to the key frame, limited to 128 because the field is a signed byte.
            // Picture 30 with a key frame at 25 gives -5. The count starts afresh in each segment,
            // so it relies on the segment opening with a key frame.
            const int64_t back = std::min<int64_t>(static_cast<int64_t>(i) - lastKey, 128);
            auto entry = segment->AddIndexEntry(static_cast<int8_t>(-back),
                                                o.keyFrames[i] ? 0xc0 : 0x22, streamOffsets[i]);
            // For a picture element of 5000 bytes, the sound is found 5000 bytes after the edit
            // unit's stream offset.
            entry->SetSliceOffset(0, pictureSizes[i]);
        }
        return segment;
    }

    bool WriteFooter(size_t index) {
        auto footer = NewPartition(Partition_Impl::kFooter, index);
        footer->Pack().indexSID = 2;
        AddFiller(footer.Get(), o.kag);
        if (indexer) {
            // Cleared so that IndexPartition sets the ID again just when the indexer has attached
            // segments.
            footer->Pack().indexSID = 0;
            IndexPartition(footer.Get());
        } else {
            // One segment per body: 60 edit units in groups of 25 give segments of 25, 25 and 10.
            for (size_t first = 0; first < EditUnits(); first += o.editUnitsPerBody)
                footer->AddChild(Ptr<MXFObj>(
                    Segment(first, std::min<size_t>(o.editUnitsPerBody, EditUnits() - first))
                        .Get()));
            AddFiller(footer.Get(), o.kag);
        }
        if (!image->ApplyCoding(true)) return false;
        uint64_t indexBytes = 0;
        // The label list is skipped because it belongs to the partition pack itself.
        for (auto& child : footer->Items())
            if (child->TypeCode() != kTypeEssenceContainerBatch)
                indexBytes +=
                    static_cast<uint64_t>(static_cast<KLVItem*>(child.Get())->GetTotalSize());
        footer->Pack().indexByteCount = indexBytes;
        auto rip = Make<RandomIndexPack_Impl>();
        // Bodies are listed with body ID 1, header and footer with 0. In the counting pass no
        // partitions are known and the pack is empty, hence shorter, which does no harm as nothing
        // comes after it.
        for (size_t i = 0; i < known.partitions.size(); ++i) {
            const bool body = i > 0 && i + 1 < known.partitions.size();
            rip->AddEntry(body ? 1 : 0, known.partitions[i]);
        }
        Ptr<MXFObj> in(rip.Get()), out;
        // Added to the image behind the footer, so the write in Flush puts it out directly after
        // the footer.
        image->AddItem(out, in);
        const uint64_t footerAt = static_cast<uint64_t>(sink.Position());
        if (!Flush(footer.Get())) return false;
        // Taken from the position saved before the flush, because the sink already stands behind
        // the random index pack by now.
        layout.rip = footerAt + static_cast<uint64_t>(footer->GetWrittenSize());
        return true;
    }

    // Runs a full pass and stops at the first failure. The streamOffset variable links the bodies
    // to one another, and index counts partitions, so the footer gets the number after the last
    // body.
    bool Run() {
        StartIndexer();
        if (!WriteHeader()) return false;
        uint64_t streamOffset = 0;
        size_t index = 1;
        // The last body takes the remainder. With no pictures there is no body, just header and
        // footer; editUnitsPerBody must not be zero, or the loop would not advance.
        for (size_t first = 0; first < EditUnits(); first += o.editUnitsPerBody, ++index)
            if (!WriteBody(first, std::min<size_t>(o.editUnitsPerBody, EditUnits() - first),
                           streamOffset, index))
                return false;
        if (!WriteFooter(index)) return false;
        layout.fileSize = static_cast<uint64_t>(sink.Position());
        return true;
    }
};

}  // namespace

// The layout's lists are appended to, so the caller should pass an empty one. After a failure it
// may be partly filled.
bool WriteOp1aFile(const Op1aOptions& options, const std::string& path, Op1aLayout* layout) {
    // The index looks up a key frame flag for each picture, so the two lists have to match.
    if (options.pictures.size() != options.keyFrames.size()) return false;
    Op1aLayout first;
    {
        FileSink counter("");
        // Brace initialisation keeps the temporary empty layout alive as long as pass, which holds
        // a reference to it; a constructor taking a reference would not.
        Writer pass{options, Op1aLayout{}, counter, first};
        if (!pass.Run()) return false;
    }
    // Opened after the counting pass has succeeded, so an earlier failure leaves an existing file
    // untouched.
    FileSink file(path);
    Writer pass{options, first, file, *layout};
    return pass.Run() && file.Close();
}

// Cuts an H.264 byte stream into one unit per picture, start codes included, and notes for each
// whether it holds an IDR slice. Parameter sets and similar NAL units go with the picture they
// precede. Results are appended to both lists.
void SplitAccessUnits(const std::vector<uint8_t>& stream, std::vector<std::vector<uint8_t>>* units,
                      std::vector<bool>* keyFrames) {
    // Start code positions.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            // A zero before 00 00 01 belongs to the four-byte form of the start code and goes with
            // the unit it opens, not with the one before.
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<uint8_t> current;
    bool hasSlice = false, idr = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t from = starts[n];
        const size_t to = n + 1 < starts.size() ? starts[n + 1] : stream.size();
        // The NAL header byte follows a start code of three or four bytes; a 1 in the third place
        // tells the short form.
        const size_t header = stream[from + 2] == 1 ? from + 3 : from + 4;
        const int type = stream[header] & 0x1f;
        const bool slice = type == 1 || type == 5;
        // A value of 0 is coded as a single 1 bit, so the top bit of the byte after the NAL header
        // shows that the slice starts a new picture.
        const bool firstOfPicture = slice && (stream[header + 1] & 0x80);  // first_mb_in_slice 0
        // A picture ends at the next NAL unit that is no slice, or at a slice that starts another
        // picture. SPS, PPS, IDR slice, P slice thus gives two units, the first with three NAL
        // units and marked as a key frame.
        if (hasSlice && (!slice || firstOfPicture)) {
            units->push_back(std::move(current));
            keyFrames->push_back(idr);
            // A moved-from vector has unspecified contents, so it is emptied before reuse.
            current.clear();
            hasSlice = idr = false;
        }
        current.insert(current.end(), stream.begin() + from, stream.begin() + to);
        hasSlice = hasSlice || slice;
        idr = idr || type == 5;
    }
    // The last picture has no successor to close it. Trailing NAL units without a slice are
    // dropped.
    if (hasSlice) {
        units->push_back(std::move(current));
        keyFrames->push_back(idr);
    }
}

}  // namespace mxf_test
