/*
 * Builds a header-metadata model from a streamed MXF file. The object listens to its own base
 * parsers: SystemParser reports the KLV structure and value bytes, the bytes go on to
 * MetaSetParser, DescMetaParser or SystemSetParser, and decoded properties come back to the
 * setters. A small stack of open sets tells which record a property belongs to, and the end of a
 * set files that record. Once metadataClosed_ is set, header sets, descriptive elements and primer
 * entries no longer change the model.
 */
#include "formats/mxf/mxf_stream_parser.h"

#include <algorithm>

namespace MXF {
namespace {

// Set kinds as compared with the key byte that BeginSet stacks for category 1. kDescriptive is
// pushed by BeginDMElement instead, and 256 lies outside the range of a byte, so the two cannot
// collide.
enum SetKind : uint32_t {
    kSequence = 15,
    kSourceClip = 17,
    kTimecodeComponent = 20,
    kContentStorage = 24,
    kCdci = 40,
    kPreface = 47,
    kMaterialPackage = 54,
    kSourcePackage = 55,
    kEventTrack = 57,
    kStaticTrack = 58,
    kTrack = 59,
    kDMSegment = 65,
    kGenericSound = 66,
    kMultipleDescriptor = 68,
    kAES3Sound = 71,
    kPCMSound = 72,
    kMPEGVideo = 81,
    kAncData = 92,
    kMPEGAudio = 94,
    kDescriptive = 256,
};

bool IsPicture(uint32_t k) {
    return k == kCdci || k == kMPEGVideo;
}
bool IsSound(uint32_t k) {
    return k == kGenericSound || k == kAES3Sound || k == kPCMSound || k == kMPEGAudio;
}
// Relies on the three track kinds being consecutive, 57 to 59.
bool IsTrack(uint32_t k) {
    return k >= kEventTrack && k <= kTrack;
}

}  // namespace

// Registers the object with each of its base parsers, so that their callbacks land in the methods
// below.
MXFStreamParser::MXFStreamParser() {
    SystemParser::AddListener(this, true, true);
    MetaSetParser::AddListener(this, true);
    DescMetaParser::AddListener(this, true);
    SystemSetParser::AddListener(this, true);
    MetaSetParser::Reset(&metaPrimer_);
    Reset(true);
}

MXFStreamParser::~MXFStreamParser() = default;

// With clear the whole model is dropped. Without it the records collected so far stay and only the
// parsing state is rewound, so reading can go on elsewhere in the same stream.
void MXFStreamParser::Reset(bool clear) {
    if (clear) {
        ClearModel();
        SystemParser::Reset(false);
        MetaSetParser::Reset(&metaPrimer_);
        return;
    }
    SystemParser::Reset(true);
    MetaSetParser::Reset(&metaPrimer_);
    // A set cut off by the reposition never ends: forget it rather than let
    // its entry shadow the sets that follow.
    depth_ = overflow_ = 0;
    // With phase 1 the next OnPartitionKey leaves this -1 alone, since it zeroes the counter only
    // from phase 0.
    frameCounter_ = -1;
    phase_ = 1;
    packageState_ = Package::kNone;
    packagePending_ = false;
}

void MXFStreamParser::ClearModel() {
    sourcePackages_.Clear();
    materialPackages_.Clear();
    tracks_.Clear();
    pictures_.Clear();
    sounds_.Clear();
    ancs_.Clear();
    multiples_.Clear();
    timecodes_.Clear();
    descriptives_.Clear();
    FreeLists();
    depth_ = overflow_ = 0;
    contentStorageRef_ = UL{};
    packageRefCount_ = 0;
    company_ = Text{};
    product_ = Text{};
    version_ = Text{};
    text_ = nullptr;
    dmText_.clear();
    dmCollecting_ = false;
    opAtom_ = false;
    phase_ = 0;
    packageState_ = Package::kNone;
    frameCounter_ = 0;
    metadataClosed_ = false;
    resolutionResult_ = false;
    headerReported_ = false;
    currentTrack_ = nullptr;
    firstKind_ = 0;
    firstKindRecorded_ = false;
    packagePending_ = false;
    deltaCount_ = 0;
    deltaHaveFirst_ = false;
}

// currentSequence_ and currentTimecode_ point into the lists, so they are nulled with them.
// Clearing the open flags keeps EndSet from storing a clip or segment begun before the lists were
// emptied.
void MXFStreamParser::FreeLists() {
    sequences_.clear();
    clips_.clear();
    timecodeComponents_.clear();
    segments_.clear();
    currentSequence_ = nullptr;
    currentTimecode_ = nullptr;
    clipOpen_ = segmentOpen_ = false;
}

// Reaches committed packages only; an index at or past the count, where the record being filled
// lies, gives null.
PackageRecord* MXFStreamParser::GetSourcePackage(uint32_t index) {
    return index < sourcePackages_.count ? &sourcePackages_.records[index] : nullptr;
}

// Returns the n-th track, from 0, of the given kind in the first source package. n is decremented
// only on a match: with tracks of kinds 1, 2, 2 and kind 2, n = 1 passes the second track and
// returns the third. Slots without a track or a kind are passed over.
TrackRecord* MXFStreamParser::FindTrack(uint32_t n, int32_t kind) {
    if (sourcePackages_.count == 0) return nullptr;
    PackageRecord& p = sourcePackages_.records[0];
    for (uint32_t i = 0; i < p.trackRefCount; ++i) {
        TrackRecord* t = p.tracks[i];
        if (t && t->kind && t->kind->kind == kind && n-- == 0) return t;
    }
    return nullptr;
}

// Kind of the innermost tracked set, or 0, which matches no enumerator, when none is open or its
// category is not 1.
uint32_t MXFStreamParser::TopKind() const {
    return depth_ ? stack_[depth_ - 1][1] : 0;
}

PackageRecord* MXFStreamParser::FillingPackage() {
    if (InKind(kMaterialPackage)) return &materialPackages_.Filling();
    if (InKind(kSourcePackage)) return &sourcePackages_.Filling();
    return nullptr;
}

// ---- KLV structure ----

void MXFStreamParser::OnPartitionKey(int32_t, uint64_t, uint32_t) {
    if (phase_ == 0) frameCounter_ = 0;
    phase_ = 1;
}

void MXFStreamParser::EndPartition(int32_t position, uint64_t lengthSize) {
    OnPartitionEnd(position, lengthSize);
}

void MXFStreamParser::BeginPartition(int32_t, uint32_t, uint8_t, const PartitionPack& pack) {
    // Byte 12 of the operational pattern label is 0x10 for OP-Atom. Once set, the flag holds for
    // later partitions until ClearModel.
    if (pack.operationalPattern.bytes[12] == 0x10) opAtom_ = true;
}

// Opens a set and prepares where its properties go. Sequences and timecode components enter their
// list at once and are filled through a pointer, while source clips and DM segments are filled in
// a pending copy that EndSet stores. The table-backed kinds need no preparation, as their tables
// keep a spare record ready.
void MXFStreamParser::BeginSet(int32_t, uint32_t category, uint32_t keyByte) {
    phase_ = 2;
    if (metadataClosed_) return;
    if (depth_ < 4) {
        stack_[depth_][0] = category;
        // A set of another category is still stacked, with kind 0, so that its EndSet finds an
        // entry to pop.
        stack_[depth_][1] = category == 1 ? keyByte : 0;
        ++depth_;
    } else {
        ++overflow_;  // deeper sets are not tracked
    }
    switch (TopKind()) {
        case kSequence:
            sequences_.push_front(SequenceNode{});
            currentSequence_ = &sequences_.front();
            break;
        case kSourceClip:
            pendingClip_ = SourceClipNode{};
            clipOpen_ = true;
            break;
        case kTimecodeComponent:
            timecodeComponents_.push_front(TimecodeNode{});
            currentTimecode_ = &timecodeComponents_.front();
            break;
        case kDMSegment:
            pendingSegment_ = SegmentNode{};
            segmentOpen_ = true;
            break;
        default:
            break;
    }
}

// Closes the innermost set and files its record. Sets past the fourth level end first, so
// overflow_ is used up before the stack is popped: with five nested sets the first EndSet only
// lowers overflow_ to 0. The kind is read before depth_ drops, because the switch needs the set
// that is ending.
void MXFStreamParser::EndSet(int32_t) {
    if (metadataClosed_) return;
    if (overflow_) {
        --overflow_;
        return;
    }
    const uint32_t kind = TopKind();
    if (depth_) --depth_;
    switch (kind) {
        case kSequence:
            currentSequence_ = nullptr;
            break;
        case kTimecodeComponent:
            currentTimecode_ = nullptr;
            break;
        case kSourceClip:
            if (clipOpen_) clips_.push_front(pendingClip_);
            clipOpen_ = false;
            break;
        case kDMSegment:
            if (segmentOpen_) segments_.push_front(pendingSegment_);
            segmentOpen_ = false;
            break;
        case kMaterialPackage:
            materialPackages_.Commit();
            break;
        case kSourcePackage:
            sourcePackages_.Commit();
            break;
        case kMultipleDescriptor:
            multiples_.Commit();
            break;
        case kAncData:
            ancs_.Commit();
            break;
        default:
            if (IsPicture(kind))
                pictures_.Commit();
            else if (IsSound(kind))
                sounds_.Commit();
            else if (IsTrack(kind))
                tracks_.Commit();
            break;
    }
}

// Descriptive elements share the stack with the sets. DescMetaParser is restarted for each element
// with the primer that KlvPrimer() supplies.
void MXFStreamParser::BeginDMElement(int32_t, uint8_t, uint8_t, uint8_t, uint8_t) {
    phase_ = 2;
    if (metadataClosed_) return;
    DescMetaParser::Reset(&KlvPrimer());
    if (depth_ < 4) {
        stack_[depth_][0] = 1;
        stack_[depth_][1] = kDescriptive;
        ++depth_;
    } else {
        ++overflow_;
    }
}

void MXFStreamParser::EndDMElement(int32_t) {
    if (metadataClosed_) return;
    if (overflow_) {
        --overflow_;
        return;
    }
    // A first UID byte of 0 counts as unset: the record is not committed, and the next element
    // fills the same one.
    if (descriptives_.Filling().instanceUID.bytes[0] != 0) descriptives_.Commit();
    if (depth_) --depth_;
}

void MXFStreamParser::BeginIndexSegment(int32_t) {
    phase_ = 3;
}

void MXFStreamParser::AddPrimerEntry(int32_t, uint16_t tag, const UL& label) {
    if (!metadataClosed_) metaPrimer_.Add(&label, tag);
}

void MXFStreamParser::SetData(int32_t, const uint8_t* bytes, uint32_t count) {
    if (!metadataClosed_) MetaSetParser::Feed(bytes, count);
}

void MXFStreamParser::DMElementData(int32_t, const uint8_t* bytes, uint32_t count) {
    if (!metadataClosed_) DescMetaParser::Feed(bytes, count);
}

void MXFStreamParser::SystemItemSetData(int32_t, const uint8_t* bytes, uint32_t count) {
    // Unlike the header data above, this is passed on even after metadataClosed_ is set.
    SystemSetParser::Feed(bytes, count);
}

// ---- header-metadata properties ----

void MXFStreamParser::SetInstanceUID(int32_t, const UL& uid) {
    // Stores the UID in the record that the innermost set is filling. For descriptors this also
    // sets the record's kind, so one without an instance UID keeps kind 0 and FindTrack does not
    // match it as picture, sound or ANC data.
    const uint32_t k = TopKind();
    switch (k) {
        case kSequence:
            if (currentSequence_) currentSequence_->instanceUID = uid;
            return;
        case kSourceClip:
            pendingClip_.instanceUID = uid;
            return;
        case kTimecodeComponent:
            if (currentTimecode_) currentTimecode_->instanceUID = uid;
            return;
        case kDMSegment:
            // The segment has one field for this UID and the framework reference; whichever
            // arrives last stays.
            pendingSegment_.shared = uid;
            return;
        case kMultipleDescriptor:
            multiples_.Filling().instanceUID = uid;
            return;
        case kAncData:
            ancs_.Filling().instanceUID = uid;
            ancs_.Filling().kind = 3;
            return;
        case kDescriptive:
            descriptives_.Filling().instanceUID = uid;
            return;
        default:
            break;
    }
    if (IsPicture(k)) {
        pictures_.Filling().instanceUID = uid;
        pictures_.Filling().kind = 1;
    } else if (IsSound(k)) {
        sounds_.Filling().instanceUID = uid;
        sounds_.Filling().kind = 2;
    } else if (IsTrack(k)) {
        tracks_.Filling().instanceUID = uid;
    } else if (PackageRecord* p = FillingPackage()) {
        p->instanceUID = uid;
    }
}

void MXFStreamParser::SetTrackID(int32_t, uint32_t value) {
    if (IsTrack(TopKind())) tracks_.Filling().trackID = value;
}

void MXFStreamParser::SetSequenceRef(int32_t, const UL& uid) {
    if (IsTrack(TopKind())) tracks_.Filling().sequenceRef = uid;
}

void MXFStreamParser::SetTrackNumber(int32_t, uint32_t value) {
    // Number, edit rate and origin are taken from kTrack only; event and static tracks leave them
    // 0.
    if (InKind(kTrack)) tracks_.Filling().trackNumber = value;
}

void MXFStreamParser::SetEditRate(int32_t, int32_t numerator, int32_t denominator) {
    if (!InKind(kTrack)) return;
    tracks_.Filling().rateNumerator = numerator;
    tracks_.Filling().rateDenominator = denominator;
}

void MXFStreamParser::SetOrigin(int32_t, int64_t value) {
    if (InKind(kTrack)) tracks_.Filling().origin = value;
}

void MXFStreamParser::SetLinkedTrackID(int32_t, uint32_t value) {
    const uint32_t k = TopKind();
    if (IsPicture(k))
        pictures_.Filling().linkedTrackID = value;
    else if (IsSound(k))
        sounds_.Filling().linkedTrackID = value;
    else if (k == kAncData)
        ancs_.Filling().linkedTrackID = value;
}

void MXFStreamParser::SetDuration(int32_t, int64_t value) {
    if (InKind(kSequence) && currentSequence_) currentSequence_->duration = value;
}

void MXFStreamParser::AddStructuralComponentRef(int32_t, const UL& uid) {
    // Only the first component is kept: componentCount goes from 0 to 1 and then shuts out the
    // rest.
    if (currentSequence_ && currentSequence_->componentCount == 0) {
        currentSequence_->firstComponent = uid;
        currentSequence_->componentCount = 1;
    }
}

void MXFStreamParser::SetSourcePackageID(int32_t, const UMIDRecord& umid) {
    if (InKind(kSourceClip)) pendingClip_.sourcePackageID = umid;
}

void MXFStreamParser::SetRoundedTimecodeBase(int32_t, uint16_t value) {
    // EndSet nulls the pointer, so values that arrive after the component has ended are ignored.
    if (currentTimecode_) currentTimecode_->roundedBase = value;
}

void MXFStreamParser::SetDropFrame(int32_t, uint8_t value) {
    if (currentTimecode_) currentTimecode_->dropFrame = value != 0;
}

void MXFStreamParser::SetStartTimecode(int32_t, int64_t value) {
    if (currentTimecode_) currentTimecode_->startTimecode = value;
}

void MXFStreamParser::SetPackageUID(int32_t, const UMIDRecord& umid) {
    if (PackageRecord* p = FillingPackage()) p->packageUID = umid;
}

void MXFStreamParser::SetDescriptorRef(int32_t, const UL& uid) {
    // The counts are of packages already committed, so a reference is stored for the first three
    // of each kind, at indexes 0 to 2.
    if (InKind(kMaterialPackage) && materialPackages_.count < 3)
        materialPackages_.Filling().descriptorRef = uid;
    else if (InKind(kSourcePackage) && sourcePackages_.count < 3)
        sourcePackages_.Filling().descriptorRef = uid;
}

void MXFStreamParser::AddTrackRef(int32_t, const UL& uid) {
    PackageRecord* p = FillingPackage();
    // References past the 160th are dropped, which keeps the index within trackRefs.
    if (p && p->trackRefCount < PackageRecord::kMaxTracks) p->trackRefs[p->trackRefCount++] = uid;
}

void MXFStreamParser::AddPackageRef(int32_t, const UL& uid) {
    if (InKind(kContentStorage) && packageRefCount_ < 5) packageRefs_[packageRefCount_++] = uid;
}

void MXFStreamParser::SetContentStorageRef(int32_t, const UL& uid) {
    if (InKind(kPreface)) contentStorageRef_ = uid;
}

void MXFStreamParser::AddSubDescriptorRef(int32_t, const UL& uid) {
    if (!InKind(kMultipleDescriptor)) return;
    MultipleDescriptorRecord& m = multiples_.Filling();
    if (m.subDescriptorCount < MultipleDescriptorRecord::kMaxSubDescriptors)
        m.subDescriptors[m.subDescriptorCount++] = uid;
}

void MXFStreamParser::SetPictureEssenceCoding(int32_t, const UL& label) {
    pictures_.Filling().essenceCoding = label;
}

void MXFStreamParser::SetBitRate(int32_t, uint32_t value) {
    pictures_.Filling().bitRate = value;
}

void MXFStreamParser::SetFrameLayout(int32_t, uint8_t value) {
    pictures_.Filling().frameLayout = value;
}

void MXFStreamParser::SetAspectRatio(int32_t, int32_t numerator, int32_t denominator) {
    pictures_.Filling().aspectNumerator = numerator;
    pictures_.Filling().aspectDenominator = denominator;
}

void MXFStreamParser::SetDisplayWidth(int32_t, uint32_t value) {
    pictures_.Filling().displayWidth = value;
}

void MXFStreamParser::SetDisplayHeight(int32_t, uint32_t value) {
    pictures_.Filling().displayHeight = value;
}

void MXFStreamParser::SetDisplayXOffset(int32_t, int32_t value) {
    pictures_.Filling().displayXOffset = value;
}

void MXFStreamParser::SetDisplayYOffset(int32_t, int32_t value) {
    pictures_.Filling().displayYOffset = value;
}

void MXFStreamParser::SetStoredWidth(int32_t, uint32_t value) {
    PictureDescriptorRecord& p = pictures_.Filling();
    p.storedWidth = value;
    // The stored size stands in for a display size not seen yet. Stored 1920 alone gives a display
    // width of 1920; a display width of 1440 wins whether read before or after, since
    // SetDisplayWidth overwrites and a nonzero value is left alone here.
    if (p.displayWidth == 0) p.displayWidth = value;
}

void MXFStreamParser::SetStoredHeight(int32_t, uint32_t value) {
    PictureDescriptorRecord& p = pictures_.Filling();
    p.storedHeight = value;
    if (p.displayHeight == 0) p.displayHeight = value;
}

void MXFStreamParser::SetHorizontalSubsampling(int32_t, uint32_t value) {
    pictures_.Filling().horizontalSubsampling = value;
}

void MXFStreamParser::SetVerticalSubsampling(int32_t, uint32_t value) {
    pictures_.Filling().verticalSubsampling = value;
}

void MXFStreamParser::SetSoundEssenceCompression(int32_t, const UL& label) {
    sounds_.Filling().essenceCoding = label;
}

void MXFStreamParser::SetChannelCount(int32_t, uint32_t value) {
    sounds_.Filling().channelCount = value;
}

void MXFStreamParser::SetQuantizationBits(int32_t, uint32_t value) {
    sounds_.Filling().quantizationBits = value;
}

void MXFStreamParser::SetAudioSamplingRate(int32_t, int32_t numerator, int32_t denominator) {
    SoundDescriptorRecord& s = sounds_.Filling();
    // A denominator of 0 marks the rate as unset; the first rate with a nonzero one stays.
    if (s.rateDenominator != 0) return;
    s.rateNumerator = numerator;
    s.rateDenominator = denominator;
}

void MXFStreamParser::SetSampleRate(int32_t, int32_t numerator, int32_t denominator) {
    // For MPEG audio the sample rate serves as the sound rate and overwrites one set by
    // SetAudioSamplingRate. Sample rates in other sets are ignored.
    if (!InKind(kMPEGAudio)) return;
    sounds_.Filling().rateNumerator = numerator;
    sounds_.Filling().rateDenominator = denominator;
}

void MXFStreamParser::SetAvgBps(int32_t, uint32_t value) {
    SoundDescriptorRecord& s = sounds_.Filling();
    // Bytes per second become bits per second: 24000 gives 192000. A bit rate that is already set
    // is kept.
    if (s.bitRate == 0) s.bitRate = value * 8;
}

void MXFStreamParser::SetMPEGAudioBitRate(int32_t, uint32_t value) {
    // Values up to 1000 are taken as kilobits: 384 becomes 384000, while 256000 is stored as it
    // is. The write is unconditional, so a nonzero value here takes precedence over SetAvgBps in
    // either order.
    sounds_.Filling().bitRate = value <= 1000 ? value * 1000 : value;
}

void MXFStreamParser::AddDMTrackID(int32_t, uint32_t value) {
    if (InKind(kDMSegment) && segmentOpen_ && pendingSegment_.trackIDCount < 160)
        pendingSegment_.trackIDs[pendingSegment_.trackIDCount++] = value;
}

void MXFStreamParser::SetDMFrameworkRef(int32_t, const UL& uid) {
    if (segmentOpen_) pendingSegment_.shared = uid;
}

// Makes the given field the target of AppendTextUnit; one text is collected at a time. room holds
// the announced length and caps what is appended, and assigning before clearing gets the storage
// up front. With length 0 text_ stays null, so units are ignored and an earlier text remains.
void MXFStreamParser::BeginText(Text& text, uint32_t length) {
    text_ = nullptr;
    if (length == 0) return;  // a string of no units allocates nothing
    text.text.assign(length, u'\0');
    text.room = length;
    text.collecting = true;
    text.text.clear();
    text_ = &text;
}

void MXFStreamParser::EndText(Text& text) {
    text.collecting = false;
    text_ = nullptr;
}

void MXFStreamParser::AppendTextUnit(int32_t, char16_t unit) {
    // Shrinking room to the current size makes this test reject later units: after A, B and a
    // zero, size and room are both 2.
    if (!text_ || text_->text.size() >= text_->room) return;
    // A zero unit written by the file ends the text.
    if (unit == 0)
        text_->room = static_cast<uint32_t>(text_->text.size());
    else
        text_->text.push_back(unit);
}

void MXFStreamParser::BeginCompanyName(int32_t, uint32_t length) {
    BeginText(company_, length);
}
void MXFStreamParser::EndCompanyName(int32_t) {
    EndText(company_);
}
void MXFStreamParser::BeginProductName(int32_t, uint32_t length) {
    BeginText(product_, length);
}
void MXFStreamParser::EndProductName(int32_t) {
    EndText(product_);
}
void MXFStreamParser::BeginVersionString(int32_t, uint32_t length) {
    BeginText(version_, length);
}
void MXFStreamParser::EndVersionString(int32_t) {
    EndText(version_);
}

// ---- descriptive text ----

void MXFStreamParser::SetDMInstanceUID(int32_t position, const UL& uid) {
    if (InKind(kDescriptive)) descriptives_.Filling().instanceUID = uid;
}

void MXFStreamParser::AppendDMText(int32_t, const uint8_t* bytes, uint32_t count) {
    if (dmCollecting_) dmText_.append(reinterpret_cast<const char*>(bytes), count);
}

// Copies the collected bytes into the record, cut at the first zero byte and at 12 bytes. The
// array of 13 is zeroed first, so the text stays terminated. With onlyWhenEmpty a text already in
// the record is kept.
void MXFStreamParser::EndDescriptiveText(bool onlyWhenEmpty) {
    dmCollecting_ = false;
    DescriptiveRecord& d = descriptives_.Filling();
    if (onlyWhenEmpty && d.text[0] != 0) return;
    std::memset(d.text, 0, sizeof d.text);
    std::memcpy(d.text, dmText_.c_str(), std::min<size_t>(strnlen(dmText_.c_str(), 12), 12));
}

void MXFStreamParser::BeginPESLC(int32_t, uint64_t) {
    // One buffer serves all three text properties, so each start empties it.
    dmText_.clear();
    dmCollecting_ = true;
}
void MXFStreamParser::EndPESLC(int32_t) {
    EndDescriptiveText(false);
}
void MXFStreamParser::BeginFETLC(int32_t, uint64_t) {
    dmText_.clear();
    dmCollecting_ = true;
}
void MXFStreamParser::EndFETLC(int32_t) {
    // FETLC only fills a gap: after a PESLC of "ENG" it changes nothing, while a PESLC that
    // follows it overwrites it.
    EndDescriptiveText(true);
}
void MXFStreamParser::BeginAudioTrackTag(int32_t, uint64_t) {
    dmText_.clear();
    dmCollecting_ = true;
}
void MXFStreamParser::EndAudioTrackTag(int32_t) {
    // Overwrites as PESLC does, so of those two the later one stays.
    EndDescriptiveText(false);
}

}  // namespace MXF
