/*
 * Joins the parsed header records into a graph of packages, tracks and descriptors, then uses it
 * to route essence and count content packages. The first essence element or system item normally
 * triggers ResolveAndReport, where Resolve picks the essence package and LinkPackage connects its
 * tracks. After that BeginEssenceElement selects currentTrack_, and the data and end callbacks act
 * on it until the next element begins. System items and essence elements share phase_,
 * packageState_ and frameCounter_, and between them decide when a new package starts.
 */
#include <cstring>

#include "formats/mxf/mxf_stream_parser.h"

// Header resolution and essence routing of the MXF stream parser.
namespace MXF {
namespace {

// Compares the raw bytes of both records, so UMIDRecord must have no padding, whose contents would
// count as differences.
bool SameUMID(const UMIDRecord& a, const UMIDRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

void MXFStreamParser::ResolveAndReport(int32_t position) {
    if (headerReported_) return;
    const bool result = Resolve();
    // Set before the hook runs, so that parsing resumed from inside the hook cannot report the
    // header twice.
    headerReported_ = true;
    OnHeaderComplete(position, result);
}

bool MXFStreamParser::Resolve() {
    // The lists are gone after the first run, so a second call can only repeat the stored answer.
    if (metadataClosed_) return resolutionResult_;
    bool result = false;
    // A file of one essence track (ffmpeg's H.264 without sound) names its one
    // descriptor directly, without a multiple descriptor.
    const auto describesDirectly = [this](const PackageRecord& package) {
        for (uint32_t d = 0; d < pictures_.count; ++d)
            if (pictures_.records[d].instanceUID == package.descriptorRef) return true;
        for (uint32_t d = 0; d < sounds_.count; ++d)
            if (sounds_.records[d].instanceUID == package.descriptorRef) return true;
        return false;
    };
    // Asks only whether some source package is described directly. Package 0 has to pass the same
    // test itself further down, after the choice is made.
    bool single = false;
    for (uint32_t p = 0; p < sourcePackages_.count && !single; ++p)
        single = describesDirectly(sourcePackages_.records[p]);
    if (sourcePackages_.count > 0 && tracks_.count > 0 &&
        (opAtom_ || multiples_.count > 0 || single)) {
        // The package that carries the essence becomes source package 0.
        int chosen = -1;
        // Follows the material package's first track to its sequence, the first component to a
        // source clip, and the clip's UMID to a source package. Each search stops at its first
        // match, and a break anywhere in the chain leaves chosen at -1.
        if (opAtom_ && materialPackages_.count > 0 &&
            materialPackages_.records[0].trackRefCount > 0) {
            const UL& firstRef = materialPackages_.records[0].trackRefs[0];
            for (uint32_t t = 0; t < tracks_.count && chosen < 0; ++t) {
                if (!(tracks_.records[t].instanceUID == firstRef)) continue;
                for (const SequenceNode& s : sequences_) {
                    if (!(s.instanceUID == tracks_.records[t].sequenceRef)) continue;
                    for (const SourceClipNode& c : clips_) {
                        if (!(c.instanceUID == s.firstComponent)) continue;
                        for (uint32_t p = 0; p < sourcePackages_.count; ++p)
                            if (SameUMID(sourcePackages_.records[p].packageUID,
                                         c.sourcePackageID)) {
                                chosen = static_cast<int>(p);
                                break;
                            }
                        break;
                    }
                    break;
                }
                break;
            }
            auto describedBy = [&](auto& table) {
                for (uint32_t p = 0; p < sourcePackages_.count; ++p)
                    for (uint32_t d = 0; d < table.count; ++d)
                        if (table.records[d].instanceUID ==
                            sourcePackages_.records[p].descriptorRef)
                            return static_cast<int>(p);
                return -1;
            };
            // Falls back to the first package whose descriptorRef names a picture descriptor, then
            // a sound descriptor.
            if (chosen < 0) chosen = describedBy(pictures_);
            if (chosen < 0) chosen = describedBy(sounds_);
        }
        // Neither -1 (nothing found) nor 0 (already in place) needs a swap. The swap has to
        // precede linking, which fills in record 0.
        if (chosen > 0) std::swap(sourcePackages_.records[0], sourcePackages_.records[chosen]);

        PackageRecord& package = sourcePackages_.records[0];
        package.multiple = nullptr;
        for (uint32_t m = 0; m < multiples_.count; ++m)
            if (multiples_.records[m].instanceUID == package.descriptorRef) {
                package.multiple = &multiples_.records[m];
                break;
            }
        if (MultipleDescriptorRecord* m = package.multiple) {
            m->pictureCount = m->soundCount = m->ancCount = 0;
            for (uint32_t i = 0; i < m->subDescriptorCount; ++i) {
                const UL& ref = m->subDescriptors[i];
                auto add = [&](auto& table, auto** list, uint32_t& count, uint32_t capacity) {
                    for (uint32_t d = 0; d < table.count; ++d) {
                        if (!(table.records[d].instanceUID == ref)) continue;
                        // A descriptor named twice is listed once.
                        for (uint32_t j = 0; j < count; ++j)
                            if (list[j] == &table.records[d]) return true;
                        // A full list still returns true: the reference was recognised, so the
                        // remaining tables must not be tried for it.
                        if (count < capacity) list[count++] = &table.records[d];
                        return true;
                    }
                    return false;
                };
                // A reference that matches none of the three tables is skipped without failing the
                // header. The limits 1, 32 and 4 equal the capacities of those tables.
                if (!add(pictures_, m->pictures, m->pictureCount, 1) &&
                    !add(sounds_, m->sounds, m->soundCount, 32))
                    add(ancs_, m->ancs, m->ancCount, 4);
            }
        }
        if (opAtom_ || package.multiple || describesDirectly(package)) {
            result = LinkPackage(&package);
            // The result is ignored, so a material package that cannot be linked fully does not
            // turn a resolved header into a failed one.
            if (result && materialPackages_.count > 0) LinkPackage(&materialPackages_.records[0]);
        }
    }
    resolutionResult_ = result;
    metadataClosed_ = true;
    // Comes last because both LinkPackage calls still read the lists.
    FreeLists();
    return result;
}

bool MXFStreamParser::LinkPackage(PackageRecord* package) {
    const uint32_t n = package->trackRefCount;
    for (uint32_t i = 0; i < n; ++i) {
        package->tracks[i] = nullptr;
        for (uint32_t t = 0; t < tracks_.count; ++t)
            if (tracks_.records[t].instanceUID == package->trackRefs[i]) {
                package->tracks[i] = &tracks_.records[t];
                break;
            }
        // One unknown track reference fails the package; the sorting and linking below dereference
        // all n entries without a null check.
        if (!package->tracks[i]) return false;
    }
    // Stable exchange sort by TrackNumber.
    for (uint32_t i = 1; i < n; ++i)
        for (uint32_t j = i;
             j > 0 && package->tracks[j - 1]->trackNumber > package->tracks[j]->trackNumber; --j)
            std::swap(package->tracks[j - 1], package->tracks[j]);
    // Numbers the tracks within each group that shares the top byte of TrackNumber. Sorted numbers
    // 0x15010500, 0x16010100 and 0x16010101 get the indexes 0, 0 and 1, which works only because
    // the sort put equal top bytes together.
    for (uint32_t i = 0; i < n; ++i) {
        const bool sameType = i > 0 && (package->tracks[i - 1]->trackNumber >> 24) ==
                                           (package->tracks[i]->trackNumber >> 24);
        package->tracks[i]->index = sameType ? package->tracks[i - 1]->index + 1 : 0;
    }
    for (SequenceNode& s : sequences_) {
        // A timecode already set here means an earlier call went through the whole list, so the
        // second package need not repeat the search.
        if (s.timecode) break;
        for (TimecodeNode& tc : timecodeComponents_)
            if (tc.instanceUID == s.firstComponent && s.componentCount) {
                s.timecode = &tc;
                break;
            }
    }
    for (uint32_t i = 0; i < n; ++i) {
        TrackRecord* track = package->tracks[i];
        for (SequenceNode& s : sequences_) {
            if (!(s.instanceUID == track->sequenceRef)) continue;
            // A zero duration in the sequence leaves the track's own value alone.
            if (s.duration != 0) track->duration = s.duration;
            // A track that already has a kind keeps it, and a full table leaves the track without
            // one. After Commit the new record sits at count - 1, and that is the address the
            // track keeps.
            if (s.timecode && !track->kind && timecodes_.count < timecodes_.kLimit) {
                TimecodeRecord& tc = timecodes_.Filling();
                tc.kind = 4;
                tc.instanceUID = s.timecode->instanceUID;
                tc.track = track;
                tc.roundedBase = s.timecode->roundedBase;
                tc.dropFrame = s.timecode->dropFrame;
                tc.startTimecode = s.timecode->startTimecode;
                timecodes_.Commit();
                track->kind = &timecodes_.records[timecodes_.count - 1];
            }
        }
    }
    if (opAtom_) {
        package->descriptor = nullptr;
        for (uint32_t d = 0; d < pictures_.count && !package->descriptor; ++d)
            if (pictures_.records[d].instanceUID == package->descriptorRef)
                package->descriptor = &pictures_.records[d];
        for (uint32_t d = 0; d < sounds_.count && !package->descriptor; ++d)
            if (sounds_.records[d].instanceUID == package->descriptorRef)
                package->descriptor = &sounds_.records[d];
        // In OP-Atom the package's own descriptor applies to all its tracks, replacing any
        // timecode kind set above. Linked track IDs and descriptive segments are not consulted on
        // this path.
        if (!package->descriptor || n == 0) return false;
        for (uint32_t i = 0; i < n; ++i) package->tracks[i]->kind = package->descriptor;
        return true;
    }
    if (!LinkDescriptors(pictures_) || !LinkDescriptors(sounds_) || !LinkDescriptors(ancs_))
        return false;
    for (const SegmentNode& seg : segments_) {
        DescriptiveRecord* record = nullptr;
        for (uint32_t d = 0; d < descriptives_.count; ++d)
            if (descriptives_.records[d].instanceUID == seg.shared) {
                record = &descriptives_.records[d];
                break;
            }
        // Track IDs can repeat across packages, so each track with the ID gets the record. The
        // first record found for a track stays; a segment without a matching record stores null
        // and leaves the track open to later segments.
        for (uint32_t i = 0; i < seg.trackIDCount; ++i)
            for (uint32_t t = 0; t < tracks_.count; ++t)
                if (tracks_.records[t].trackID == seg.trackIDs[i] &&
                    !tracks_.records[t].descriptive)
                    tracks_.records[t].descriptive = record;
    }
    return true;
}

template <class Table>
bool MXFStreamParser::LinkDescriptors(Table& table) {
    // An empty table succeeds, but a single descriptor without a track fails the whole link.
    for (uint32_t d = 0; d < table.count; ++d) {
        auto& record = table.records[d];
        TrackRecord* found = nullptr;
        // Searches the tracks of all packages, so an ID alone can be ambiguous. Tracks numbered 0
        // are passed over, since a descriptor belongs to a track with a TrackNumber.
        for (uint32_t t = 0; t < tracks_.count; ++t)
            if (tracks_.records[t].trackNumber != 0 &&
                tracks_.records[t].trackID == record.linkedTrackID) {
                found = &tracks_.records[t];
                break;
            }
        if (!found) return false;
        found->kind = &record;
        record.track = found;
    }
    return true;
}

void MXFStreamParser::BeginEssenceElement(int32_t position, uint8_t, uint8_t itemType,
                                          uint8_t elementCount, uint8_t elementType,
                                          uint8_t elementNumber, uint64_t valueLength) {
    // Packs the four key bytes in TrackNumber order: 0x15, 0x01, 0x05, 0x01 become 0x15010501.
    const uint32_t number = uint32_t(itemType) << 24 | uint32_t(elementCount) << 16 |
                            uint32_t(elementType) << 8 | elementNumber;
    // Must precede the lookup, so that the track's kind and index are set before any hook sees
    // them.
    if (phase_ != 4) ResolveAndReport(position);
    TrackRecord* track = nullptr;
    for (uint32_t t = 0; t < tracks_.count; ++t)
        if (tracks_.records[t].trackNumber == number) {
            track = &tracks_.records[t];
            break;
        }
    currentTrack_ = track;
    // An unmatched element still marks essence as seen, so the next system item starts a new
    // package.
    if (!track) {
        phase_ = 4;
        packageState_ = Package::kEssence;
        return;
    }
    // A track left without a kind record (resolution failed or did not
    // reach it) counts as kind 0.
    const int32_t kind = track->kind ? track->kind->kind : 0;
    // The first matched element sets the kind that later marks package starts, and announces
    // package 0. If a system item came before it, phase_ is already 4 and this is skipped.
    if (phase_ >= 1 && phase_ <= 3) {
        firstKind_ = kind;
        firstKindRecorded_ = true;
        if (frameCounter_ == 0) OnContentPackage(position);
    }
    // For this item type each element after the first opens a package, unless a system item just
    // before it has already done so.
    if (itemType == 0x18) {
        if (!packagePending_) {
            packagePending_ = true;
        } else if (packageState_ != Package::kSystem) {
            OnContentPackage(position);
            ++frameCounter_;
        }
    } else if (firstKindRecorded_) {
        // Without system items, a return to the first kind opens a package: kinds 1, 2, 2, 1 are
        // reported with counters 0, 0, 0, 1.
        if (kind != firstKind_) {
            packagePending_ = true;
        } else if (packagePending_) {
            ++frameCounter_;
            OnContentPackage(position);
            packagePending_ = false;
        }
    }
    OnElementStart(position, number, track, valueLength, frameCounter_);
    phase_ = 4;
    packageState_ = Package::kEssence;
}

void MXFStreamParser::EssenceElementData(int32_t position, const uint8_t* bytes, uint32_t count) {
    if (currentTrack_) OnElementData(position, currentTrack_, bytes, count);
}

void MXFStreamParser::EndEssenceElement(int32_t position) {
    if (currentTrack_) OnElementEnd(position, currentTrack_);
}

void MXFStreamParser::OnSystemPack(int32_t position, uint64_t, uint8_t, uint8_t, uint8_t, uint16_t,
                                   uint16_t) {
    SystemItem(position);
}

void MXFStreamParser::BeginSystemItemSet(int32_t position, uint8_t, uint8_t, uint8_t, uint8_t,
                                         uint8_t) {
    SystemItem(position);
}

void MXFStreamParser::SystemItem(int32_t position) {
    if (phase_ >= 1 && phase_ <= 3) {
        ResolveAndReport(position);
        phase_ = 4;
    }
    if (phase_ == 4) SystemSetParser::Reset(2, 2);
    // A pack and the sets that follow it belong to one package, so only the first of them is
    // counted.
    if (packageState_ == Package::kSystem) return;
    // For the order system, essence, system the counter reads 0, 0, 1; the very first item finds
    // kNone and adds nothing.
    if (packageState_ == Package::kEssence) ++frameCounter_;
    OnContentPackage(position);
    packageState_ = Package::kSystem;
}

void MXFStreamParser::BeginAudioTimingDeltaArray(int32_t, uint64_t) {
    deltaHaveFirst_ = false;
    deltaCount_ = 0;
    // A fresh object for each array means that one already handed to OnTimingDeltas is not written
    // to again.
    deltaArray_ = Ptr<AudioTimingDeltaArray_Impl>(new AudioTimingDeltaArray_Impl());
}

void MXFStreamParser::AudioTimingDeltaArrayData(int32_t, const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!deltaHaveFirst_) {
            deltaFirst_ = bytes[i];
            deltaHaveFirst_ = true;
            continue;
        }
        deltaHaveFirst_ = false;
        // Values are big-endian, so 0x07 then 0x80 gives 0x0780, or 1920. The pair may be split
        // between calls, and an odd last byte is discarded when the next array begins.
        const uint16_t value = static_cast<uint16_t>(deltaFirst_ << 8 | bytes[i]);
        if (deltaCount_ < kMaxTimingDeltas) {
            deltas_[deltaCount_++] = value;
            if (deltaArray_) deltaArray_->AddDelta(value);
        }
    }
}

void MXFStreamParser::EndAudioTimingDeltaArray(int32_t) {
    // Makes sure the hook gets an object, with no deltas in it, even when none was created at the
    // start.
    if (!deltaArray_)
        deltaArray_ = Ptr<AudioTimingDeltaArray_Impl>(new AudioTimingDeltaArray_Impl());
    OnTimingDeltas(deltaArray_);
}

}  // namespace MXF
