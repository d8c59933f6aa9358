/*
 * Builds the metadata sets of an MXF header partition and later patches their durations. The sets
 * hang side by side under the partition and refer to one another by InstanceUID, so a reference
 * may be written before its target set exists; clips name packages by UMID instead.
 * BuildHeaderMetadata draws the fixed identifiers, creates the packages with empty track batches,
 * then fills them with track, sequence and clip chains and adds the descriptors. AddTimecodeTrack
 * adds one more chain to a package that already has its track batch. SetDurations reaches only the
 * sets present when it runs, so it belongs after both.
 */
#include "plugins/mxf/mux/header_build.h"

#include "formats/mxf/descriptors.h"
#include "formats/mxf/primer.h"
#include "plugins/mxf/mux/descriptor_properties.h"
#include "plugins/mxf/mux/property_adders.h"
#include "toolkit/timecode.h"

namespace MXFMux {

using namespace MXF;

namespace {

// The generic container with multiple wrappings.
constexpr UL kMultipleWrappings = Labels::kContainerMultipleWrappings;
// As a clip's source package, a zero UMID ends the chain of source references. The file package's
// clips use it, since nothing lies behind them.
constexpr uint8_t kNoPackage[IdentifierGenerator::kUmidSize] = {};
// Bit tested in the indexer's placement flags, not an enumeration value to compare with.
constexpr uint32_t kIndexInHeader = 1;

// A set of class Set with its InstanceUID, appended to the parent.
template <class Set, class... Args>
Ptr<Set> NewChildSet(ContainerItem* parent, const UL& uid, Args&&... args) {
    // The parent's child and the returned pointer are the same object, so callers can go on adding
    // properties after it is attached.
    Ptr<Set> set = NewSet<Set>(uid, std::forward<Args>(args)...);
    parent->AddChild(Ptr<MXFObj>(set.Get()));
    return set;
}

// The type tells one kind of batch from another: TracksOf finds its batch by kTypeTrackBatch, so a
// batch made with another type is invisible to it.
Ptr<BatchArray_Impl> AddUidBatch(ContainerItem* set, const Property& property, int32_t type) {
    return AddBatchProperty(set, property, type, kTypeUL);
}

// The length passed on is fixed at 32, so umid must point at that many bytes.
void AddUmid(ContainerItem* set, const Property& property, int32_t code, const uint8_t* umid) {
    AddProperty<UMID_Impl>(set, property, code, umid, size_t{32});
}

// SetDurations looks this property up by kTypeScalar64 and kCodeDuration and casts it to
// ScalarS64_Impl, so class and code here must stay in step with it.
void AddDuration(ContainerItem* set, int64_t duration) {
    AddProperty<ScalarS64_Impl>(set, Props::Duration, kCodeDuration, duration);
}

void AddEditRate(ContainerItem* set, int32_t numerator, int32_t denominator) {
    AddProperty<Rational_Impl>(set, Props::EditRate, kCodeEditRate, numerator, denominator);
}

// The Tracks batch of a package (its first batch of tracks).
BatchArray_Impl* TracksOf(ContainerItem* package) {
    // Null when the package has no such batch. The raw pointer is good only while the package
    // keeps the batch.
    Ptr<MXFObj> batch = package->FindChild(kTypeTrackBatch);
    return batch ? static_cast<BatchArray_Impl*>(batch.Get()) : nullptr;
}

// Without a Tracks batch this silently does nothing, and the track set would sit in the header
// with no package listing it. The batch must therefore be added to the package first.
void AppendTrack(ContainerItem* package, const UL& trackUid) {
    if (BatchArray_Impl* tracks = TracksOf(package)) AddBatchUID(tracks, trackUid);
}

// Adds only what timeline and static tracks share. The caller adds the sequence reference and, for
// a timeline track, the edit rate and origin.
Ptr<Track_Impl> NewTrack(ContainerItem* parent, const UL& uid, int32_t kind, int32_t trackID,
                         uint32_t trackNumber) {
    Ptr<Track_Impl> track = NewChildSet<Track_Impl>(parent, uid, kind);
    AddProperty<ScalarU32_Impl>(track.Get(), Props::TrackID, kCodeTrackID,
                                static_cast<uint32_t>(trackID));
    AddProperty<ScalarU32_Impl>(track.Get(), Props::TrackNumber, kCodeTrackNumber, trackNumber);
    return track;
}

void NewTimelineTrack(ContainerItem* parent, const UL& uid, int32_t trackID, uint32_t trackNumber,
                      int32_t rateNumerator, int32_t rateDenominator, int64_t origin,
                      const UL& sequence) {
    Ptr<Track_Impl> track = NewTrack(parent, uid, Track_Impl::kTimeline, trackID, trackNumber);
    AddEditRate(track.Get(), rateNumerator, rateDenominator);
    AddProperty<ScalarS64_Impl>(track.Get(), Props::Origin, kCodeOrigin, origin);
    AddULProperty(track.Get(), Props::Sequence, kCodeSequenceRef, sequence);
}

// Makes a sequence of exactly one component. The language track builds its own sequence because it
// needs many segments and no duration.
void NewSequence(ContainerItem* parent, const UL& uid, const UL& dataDefinition, int64_t duration,
                 const UL& component) {
    Ptr<Sequence_Impl> sequence = NewChildSet<Sequence_Impl>(parent, uid);
    AddULProperty(sequence.Get(), Props::DataDefinition, kCodeDataDefinition, dataDefinition);
    AddDuration(sequence.Get(), duration);
    AddBatchUID(AddUidBatch(sequence.Get(), Props::StructuralComponents, kTypeComponentBatch).Get(),
                component);
}

// The clip starts at position 0 of the track found by the pair of package UMID and track ID;
// kNoPackage with track 0 means no source.
void NewSourceClip(ContainerItem* parent, const UL& uid, const UL& dataDefinition, int64_t duration,
                   const uint8_t* package, int32_t trackID) {
    Ptr<SourceClip_Impl> clip = NewChildSet<SourceClip_Impl>(parent, uid);
    AddProperty<ScalarS64_Impl>(clip.Get(), Props::StartPosition, kCodeStartPosition, int64_t{0});
    AddDuration(clip.Get(), duration);
    AddUmid(clip.Get(), Props::SourcePackageID, kCodeSourcePackageID, package);
    AddProperty<ScalarU32_Impl>(clip.Get(), Props::SourceTrackID, kCodeTrackID,
                                static_cast<uint32_t>(trackID));
    AddULProperty(clip.Get(), Props::DataDefinition, kCodeDataDefinition, dataDefinition);
}

// Borrows everything: the identifiers and both packages belong to locals of BuildHeaderMetadata,
// so a context must not outlive that call.
struct BuildContext {
    IdentifierGenerator& generator;
    Partition_Impl* header;
    const HeaderInputs& in;
    const HeaderIdentifiers& ids;
    Package_Impl* material;
    Package_Impl* file;
};

// One track in each package; only the material clip points at the file
// package, only the file track carries the essence track number.
void AddTrackPair(BuildContext& c, const UL& dataDefinition, int32_t trackID,
                  uint32_t trackNumber) {
    UL uid[6];
    // Entries 0 to 2 are the material track, sequence and clip, 3 to 5 the same for the file
    // package. They are drawn up front because each set names the UID of the next.
    for (UL& u : uid) u = c.generator.NextInstanceUID();
    const MuxVideoTrack& v = *c.in.video;
    const int64_t duration = c.in.profile->duration;
    AppendTrack(c.material, uid[0]);
    // Data and sound tracks take the video edit rate too, so one duration value counts the same
    // units on every track of the pair.
    NewTimelineTrack(c.header, uid[0], trackID, 0, v.editRateNumerator, v.editRateDenominator, 0,
                     uid[1]);
    NewSequence(c.header, uid[1], dataDefinition, duration, uid[2]);
    // The file track below gets the same trackID, which is what lets this clip's source track ID
    // resolve inside the file package.
    NewSourceClip(c.header, uid[2], dataDefinition, duration, c.ids.filePackageUMID, trackID);
    AppendTrack(c.file, uid[3]);
    NewTimelineTrack(c.header, uid[3], trackID, trackNumber, v.editRateNumerator,
                     v.editRateDenominator, 0, uid[4]);
    NewSequence(c.header, uid[4], dataDefinition, duration, uid[5]);
    NewSourceClip(c.header, uid[5], dataDefinition, duration, kNoPackage, 0);
}

// The static track of the file package whose segments name each sound
// track's language.
void AddLanguageSegments(BuildContext& c) {
    const UL sequenceUid = c.generator.NextInstanceUID();
    const UL trackUid = c.generator.NextInstanceUID();
    AppendTrack(c.file, trackUid);
    Ptr<Track_Impl> track = NewTrack(c.header, trackUid, Track_Impl::kStatic,
                                     c.in.language->trackID, c.in.language->trackNumber);
    AddULProperty(track.Get(), Props::Sequence, kCodeSequenceRef, sequenceUid);
    Ptr<Sequence_Impl> sequence = NewChildSet<Sequence_Impl>(c.header, sequenceUid);
    AddULProperty(sequence.Get(), Props::DataDefinition, kCodeDataDefinition,
                  Labels::kDataDefDescriptiveMetadata);
    Ptr<BatchArray_Impl> segments =
        AddUidBatch(sequence.Get(), Props::StructuralComponents, kTypeComponentBatch);
    const MuxSoundTracks& sound = *c.in.sound;
    for (int32_t i = 0; i < sound.count; ++i) {
        // Tracks without a language get no segment: with "en", "" and "fr", segments are made for
        // tracks 0 and 2 only.
        if (sound.language[i][0] == '\0') continue;
        const UL segmentUid = c.generator.NextInstanceUID();
        Ptr<DMSegment_Impl> segment = NewChildSet<DMSegment_Impl>(c.header, segmentUid);
        AddBatchUID(segments.Get(), segmentUid);
        Ptr<BatchArray_Impl> trackIDs =
            AddBatchProperty(segment.Get(), Props::TrackIDs, kTypeTrackIDBatch, kTypeScalar32);
        // Ties the segment to its sound track through the ID that AddTrackPair gave the track in
        // the file package.
        trackIDs->AddChild(Make<ScalarU32_Impl>(&kZeroLabel, kCodeTrackID,
                                                static_cast<uint32_t>(sound.tracks[i].trackID)));
        AddULProperty(segment.Get(), Props::DataDefinition, kCodeDataDefinition,
                      Labels::kDataDefDescriptiveMetadata);
        const UL frameworkUid = c.generator.NextInstanceUID();
        Ptr<DMElement_Impl> framework = NewChildSet<DMElement_Impl>(c.header, frameworkUid);
        AddULProperty(segment.Get(), Props::DMFramework, kCodeReference, frameworkUid);
        // This value is the same for every segment; the track's own language goes into the tag
        // after it.
        framework->AddChild(Make<DMD_FETLC_Impl>("en"));
        framework->AddChild(Make<ZELAudioTrackTag_Impl>(sound.language[i]));
    }
}

void AddDates(ContainerItem* package, const MuxCreationTime& time) {
    AddTimeStampProperty(package, Props::PackageCreationDate, time);
    AddTimeStampProperty(package, Props::PackageModifiedDate, time);
}

}  // namespace

// Needs profile, creation, video and sound to be set; data and language may be null, which leaves
// out their tracks. The result is 0 on every path, also for a null header.
int32_t BuildHeaderMetadata(IdentifierGenerator& generator, Partition_Impl* header,
                            const HeaderInputs& in, IndexerSlot& indexer) {
    // Drawn before the null check, so the generator advances even when no header is built.
    const HeaderIdentifiers ids = DrawHeaderIdentifiers(generator);
    if (header == nullptr) return 0;
    const MuxProfile& profile = *in.profile;
    const bool dataTrack = in.data != nullptr;

    // Body SID 1 matches the BodySID of the essence container data set below; 0 says that this
    // partition carries no essence.
    header->Pack().bodySID = profile.separateBodyPartition ? 0 : 1;
    // Replaces whatever the slot held; a profile without a factory leaves it empty, and the index
    // entries below are then left out.
    indexer.reset(profile.indexerFactory != nullptr ? profile.indexerFactory() : nullptr);
    if (indexer) generator.SeedCompanion(*indexer);
    // The partition names index SID 2 only if the indexer places an index in the header. The
    // essence container data set names it whenever there is an indexer.
    header->Pack().indexSID = indexer && (indexer->GetIndexPlacement() & kIndexInHeader) ? 2 : 0;
    Ptr<ContainerItem> batch = NewEssenceContainerBatch();
    header->AddChild(Ptr<MXFObj>(batch.Get()));
    FillEssenceContainerBatch(static_cast<BatchArray_Impl*>(batch.Get()), profile, dataTrack);

    // MXF wants the primer pack ahead of the other metadata sets, so it is added before the
    // preface.
    header->AddChild(Make<Primer_Impl>());
    AddPreface(header, ids, *in.creation, profile, dataTrack, in.language != nullptr);
    AddIdentification(header, ids, *in.creation);

    Ptr<ContentStorage_Impl> storage = NewChildSet<ContentStorage_Impl>(header, ids.contentStorage);
    Ptr<BatchArray_Impl> packages = AddPackages(storage.Get());
    AppendBatchUL(packages.Get(), ids.materialPackage, kCodePackage);
    AppendBatchUL(packages.Get(), ids.filePackage, kCodePackage);
    AppendBatchUL(AddEssenceContainerDataBatch(storage.Get()).Get(), ids.essenceContainerData,
                  kCodeReference);

    Ptr<EssenceContainerStorage_Impl> data =
        NewChildSet<EssenceContainerStorage_Impl>(header, ids.essenceContainerData);
    AddProperty<ScalarU32_Impl>(data.Get(), Props::BodySID, kCodeBodySID, 1u);
    if (indexer) AddProperty<ScalarU32_Impl>(data.Get(), Props::IndexSID, kCodeIndexSID, 2u);
    // Links by the package's UMID, not by the InstanceUID that the storage batch uses for the same
    // package.
    AddUmid(data.Get(), Props::LinkedPackageUID, kCodePackageUID, ids.filePackageUMID);

    Ptr<Package_Impl> file =
        NewChildSet<Package_Impl>(header, ids.filePackage, int32_t{Package_Impl::kSource});
    AddDates(file.Get(), *in.creation);
    // Must exist, though empty, before the AddTrackPair calls, because AppendTrack looks it up.
    AddUidBatch(file.Get(), Props::Tracks, kTypeTrackBatch);
    AddUmid(file.Get(), Props::PackageUID, kCodePackageUID, ids.filePackageUMID);
    // Names the multiple descriptor, whose set is added only after the tracks.
    AddULProperty(file.Get(), Props::Descriptor, kCodeDescriptorRef, ids.multipleDescriptor);

    Ptr<Package_Impl> material =
        NewChildSet<Package_Impl>(header, ids.materialPackage, int32_t{Package_Impl::kMaterial});
    AddDates(material.Get(), *in.creation);
    AddUidBatch(material.Get(), Props::Tracks, kTypeTrackBatch);
    AddUmid(material.Get(), Props::PackageUID, kCodePackageUID, ids.materialPackageUMID);

    BuildContext c{generator, header, in, ids, material.Get(), file.Get()};
    // The order data, picture, sound fixes the track order in both packages, and the
    // sub-descriptor batch below follows it.
    if (dataTrack) AddTrackPair(c, Labels::kDataDefData, in.data->trackID, in.data->trackNumber);
    AddTrackPair(c, Labels::kDataDefPicture, in.video->trackID, in.video->trackNumber);
    const MuxSoundTracks& sound = *in.sound;
    for (int32_t i = 0; i < sound.count; ++i)
        AddTrackPair(c, Labels::kDataDefSound, sound.tracks[i].trackID,
                     sound.tracks[i].trackNumber);
    bool anyLanguage = false;
    for (int32_t i = 0; i < sound.count; ++i) anyLanguage |= sound.language[i][0] != '\0';
    // With no language on any sound track the static track is left out altogether, rather than
    // added with an empty sequence.
    if (in.language != nullptr && anyLanguage) AddLanguageSegments(c);

    Ptr<MultipleDescriptor_Impl> multiple =
        NewChildSet<MultipleDescriptor_Impl>(header, ids.multipleDescriptor);
    AddProperty<Rational_Impl>(multiple.Get(), Props::SampleRate, kCodeSampleRate,
                               profile.editRateNumerator, profile.editRateDenominator);
    Ptr<BatchArray_Impl> subs =
        AddUidBatch(multiple.Get(), Props::SubDescriptorUIDs, kTypeSubDescriptorBatch);
    if (dataTrack) AddBatchUID(subs.Get(), ids.ancDescriptor);
    AddBatchUID(subs.Get(), ids.pictureDescriptor);
    for (int32_t i = 0; i < sound.count; ++i) AddBatchUID(subs.Get(), ids.soundDescriptors[i]);
    AddULProperty(multiple.Get(), Props::EssenceContainer, kCodeEssenceContainer,
                  kMultipleWrappings);

    if (dataTrack) {
        Ptr<SMPTE436ANCDescriptor_Impl> anc =
            NewChildSet<SMPTE436ANCDescriptor_Impl>(header, ids.ancDescriptor);
        AddProperty<ScalarU32_Impl>(anc.Get(), Props::LinkedTrackID, kCodeTrackID,
                                    static_cast<uint32_t>(in.data->trackID));
        AddProperty<Rational_Impl>(anc.Get(), Props::SampleRate, kCodeSampleRate,
                                   in.video->editRateNumerator, in.video->editRateDenominator);
        AddULProperty(anc.Get(), Props::EssenceContainer, kCodeEssenceContainer,
                      profile.dataContainer);
    }
    if (profile.pictureDescriptor != nullptr) {
        Ptr<Descriptor_Impl> picture = profile.pictureDescriptor(header, ids.pictureDescriptor);
        if (picture) AddPictureProperties(picture.Get(), profile, *in.video);
    }
    // Assumes sound.count fits the arrays of identifiers, tracks and languages. A factory that
    // returns null leaves that track without sound properties.
    for (int32_t i = 0; i < sound.count && profile.soundDescriptor != nullptr; ++i) {
        Ptr<Descriptor_Impl> descriptor = profile.soundDescriptor(header, ids.soundDescriptors[i]);
        if (descriptor) AddSoundProperties(descriptor.Get(), profile, sound, i);
    }
    return 0;
}

// Adds track, sequence and timecode component, each naming the next by UID. The package must
// already have its Tracks batch. Unlike the essence tracks, origin and edit rate come from the
// caller's values.
void AddTimecodeTrack(IdentifierGenerator& generator, Partition_Impl* header, Package_Impl* package,
                      const TimecodeTrackValues& v) {
    const UL trackUid = generator.NextInstanceUID();
    const UL sequenceUid = generator.NextInstanceUID();
    const UL componentUid = generator.NextInstanceUID();
    AppendTrack(package, trackUid);
    NewTimelineTrack(header, trackUid, v.trackID, static_cast<uint32_t>(v.trackNumber),
                     v.editRateNumerator, v.editRateDenominator, v.origin, sequenceUid);
    NewSequence(header, sequenceUid, Labels::kDataDefTimecode, v.duration, componentUid);
    Ptr<TimecodeComp_Impl> component = NewChildSet<TimecodeComp_Impl>(header, componentUid);
    AddULProperty(component.Get(), Props::DataDefinition, kCodeDataDefinition,
                  Labels::kDataDefTimecode);
    AddDuration(component.Get(), v.duration);
    AddProperty<ScalarU16_Impl>(component.Get(), Props::RoundedTimecodeBase,
                                kCodeRoundedTimecodeBase, v.base);
    AddProperty<ScalarS64_Impl>(component.Get(), Props::StartTimecode, kCodeStartTimecode, v.start);
    AddProperty<Boolean_Impl>(component.Get(), Props::DropFrame, kCodeDropFrame, v.dropFrame);
}

// Turns BCD hours, minutes, seconds and frames into frames since 00:00:00:00. Unusable input also
// gives 0, so callers cannot tell it from midnight.
int64_t TimecodeFrameCount(const uint8_t bcd[4], uint16_t base, bool dropFrame) {
    // The high nibble holds the tens: 0x59 gives 5 * 10 + 9 = 59.
    auto value = [](uint8_t b) { return static_cast<int64_t>((b >> 4) * 10 + (b & 0x0f)); };
    const int64_t h = value(bcd[0]), m = value(bcd[1]), s = value(bcd[2]), f = value(bcd[3]);
    if (base == 0 || h > 23 || m > 59 || s > 59 || f >= base) return 0;
    // For other bases, such as 25, the drop-frame flag is ignored and counting is plain.
    const bool counted = dropFrame && (base == 30 || base == 60);
    // A label that drop-frame numbering skips names no frame.
    if (counted && s == 0 && m % 10 != 0 && f < (base == 30 ? 2 : 4)) return 0;
    int64_t count = ((h * 60 + m) * 60 + s) * base + f;
    if (counted) {
        const int64_t minutes = h * 60 + m;
        // Two labels (four at base 60) are skipped each minute except every tenth. At base 30,
        // 00:01:00:02 gives 1802 - 2 = 1800, right after 00:00:59:29 at 1799; 00:10:00:00 gives
        // 18000 - 2 * (10 - 1) = 17982.
        count -= (base == 30 ? 2 : 4) * (minutes - minutes / 10);
    }
    return count;
}

// Overwrites the duration of sequences, source clips and timecode components with one value.
// Looking at direct children is enough because the builders attach these sets straight to the
// header.
void SetDurations(Partition_Impl* header, int64_t duration) {
    for (auto& child : header->Items()) {
        const int32_t type = child->TypeCode();
        if (type != kTypeSequence && type != kTypeSourceClip && type != kTypeTimecodeComponent)
            continue;
        auto* set = static_cast<ContainerItem*>(child.Get());
        Ptr<MXFObj> item = set->FindProperty(kTypeScalar64, kCodeDuration);
        // The language track's sequence has no duration property, so the lookup finds nothing and
        // it stays as it is.
        if (item) static_cast<ScalarS64_Impl*>(item.Get())->SetValue(duration);
    }
}

}  // namespace MXFMux
