// When fragments are cut, and the boxes above track level: "ftyp", "moov",
// "moof" with its "mdat", and "mfra". Every box is measured, allocated at
// its exact size and written in a second pass; a pass that disagrees with
// its measure fails the operation and emits nothing.
#include <algorithm>
#include <string>

#include "plugins/fmp4/moof_multiplexer.h"

namespace {
// Times in this file count units of 100 ns, so this is one second.
constexpr std::int64_t kSecond = 10000000;
}  // namespace

// The target length of the next fragment. With a start length of 2 s, a start count of 3 and a
// normal length of 6 s, the targets run 2, 2, 2, 6, 6 and so on.
std::int64_t MOOFMULTIPLEXER::CurrentLength() const {
    return fragmentsCut_ < startFragmentCount_ ? startLength_ : fragmentLength_;
}

// Unforced, this cuts at most one fragment: when every track is queued to one second past the
// target end, or when a single track is ten seconds past it, so a silent track cannot hold the
// others back for good. With fragmentStart_ at 0 and a length of 6 s, that means all tracks at 7 s
// or one at 16 s.
std::int32_t MOOFMULTIPLEXER::CutFragment(bool force) {
    const std::int64_t length = CurrentLength();
    std::int32_t holding = 0, oneSecondAhead = 0, tenSecondsAhead = 0;
    // A forced cut goes on until every track's queue is written out, not
    // only the last track's: a track that ended early (or never began) must
    // not leave the others' last seconds behind.
    std::int64_t lastEnd = 0;
    for (QT::TRACKINFO* track : tracks_) {
        const std::int64_t trackEnd = track->LastQueuedEnd();
        lastEnd = std::max(lastEnd, trackEnd);
        // A track with an empty queue is not counted as ahead, so oneSecondAhead stays below
        // trackCount_ and only the ten-second rule or a forced cut goes on without it.
        if (track->QueuedCount() == 0) continue;
        ++holding;
        // Each track by its own end: a track behind the others must not be
        // counted ahead, or the fragment is cut before its samples arrive.
        if (trackEnd >= fragmentStart_ + length + kSecond) ++oneSecondAhead;
        if (trackEnd >= fragmentStart_ + length + 10 * kSecond) ++tenSecondsAhead;
    }
    if (holding == 0) return KelixResult::kOk;
    if (oneSecondAhead != trackCount_ && tenSecondsAhead == 0 && !force) return KelixResult::kOk;
    // The header waits for the first cut because WriteMovie needs the start times of the tracks'
    // first samples.
    if (!headerWritten_) {
        const std::int32_t result = WriteHeader();
        if (result < 0) return result;
    }
    // Each call moves fragmentStart_ on by at least one target length, even when no sample falls
    // inside, so the forced loop ends across a gap in the samples too.
    std::int32_t result = WriteFragment();
    while (result >= 0 && force && fragmentStart_ < lastEnd) result = WriteFragment();
    return result;
}

void MOOFMULTIPLEXER::TellDecodeOrderFault(const QT::TRACKINFO& track) {
    // The code says only "out of memory"; the user is told what the samples were.
    const std::string text =
        track.constants.kind == QT::kVideoTrack
            ? "pictures out of decode order (B pictures handed over in coded order with their "
              "presentation times): the fragmented-MP4 writer takes a track's samples in "
              "increasing decode time"
            : "sound out of decode order: the fragmented-MP4 writer takes a track's samples in "
              "increasing decode time";
    // Sent straight to output_ and not through Emit, so the text is not counted in bytesWritten_
    // and does not land in an HLS segment.
    if (output_ != nullptr)
        output_->OnSample(KelixOutputRequest::kFailureText, 0, 0, 0, text.data(), text.size());
}

// Bytes count only once they are out: bytesWritten_ is the output position from which
// WriteFragment derives its offsets.
std::int32_t MOOFMULTIPLEXER::EmitBuffer(const BoxBuffer& buffer, std::uint64_t length) {
    const std::int32_t result = Emit(buffer.Data(), length);
    if (result >= 0) bytesWritten_ += static_cast<std::int64_t>(length);
    return result;
}

std::int32_t MOOFMULTIPLEXER::WriteHeader() {
    for (QT::TRACKINFO* track : tracks_) track->ChoosePlan();
    const std::uint32_t fileType = WriteFileType(true);
    const std::uint32_t movie = WriteMovie(true);
    // A measure of 0 means that SettleStartTimes found no track with samples, which is reported
    // differently from a failed allocation.
    if (movie == 0 || !headerBuffer_.Allocate(fileType + movie))
        return movie == 0 ? KelixResult::kMultiplexerInternal
                          : KelixResult::kMultiplexerOutOfMemory;
    // Both boxes share headerBuffer_, which is handed out front to back, so the ftyp has to be
    // written before the moov.
    if (WriteFileType(false) != fileType || WriteMovie(false) != movie)
        return KelixResult::kMultiplexerInternal;
    const std::int32_t result = EmitBuffer(headerBuffer_, fileType + movie);
    if (result >= 0) headerWritten_ = true;
    return result;
}

// Moves the samples that start in [fragmentStart_, end) out of the queues into one mdat and emits
// it behind its moof. The mdat is filled first, because the moof describes what AddToFragment was
// told about each sample.
std::int32_t MOOFMULTIPLEXER::WriteFragment() {
    if (tracks_.empty()) return KelixResult::kMultiplexerInternal;
    const std::int64_t start = fragmentStart_;
    const std::int64_t length = CurrentLength();
    std::int64_t end = start + length;
    // The first track sets the end: its first key sample at or after the target opens the next
    // fragment. With a target of 6 s and key samples at 0, 4 and 8 s the fragment runs to 8 s; if
    // the one at 8 s is not queued yet, it ends at 6 s.
    for (QT::QUEUEDSAMPLE* s = tracks_.front()->Head(); s != nullptr; s = s->next) {
        if (s->keyDefined && s->key && s->start >= end) {
            end = s->start;
            break;
        }
    }
    std::vector<std::uint64_t> runs(tracks_.size(), 0);
    // The 8 is the mdat header. The walk stops at the first sample outside the range, as the
    // copying loop below does, so both passes must meet the same samples.
    std::uint64_t total = 8;
    for (std::size_t k = 0; k < tracks_.size(); ++k) {
        for (QT::QUEUEDSAMPLE* s = tracks_[k]->Head(); s != nullptr; s = s->next) {
            if (s->start < start || s->start >= end) break;
            runs[k] += s->payload.size();
        }
        total += runs[k];
    }
    if (total > 8) {
        // Both size fields are 32 bits: a larger fragment cannot be described.
        if (total > LargestBox()) return KelixResult::kMultiplexerInternal;
        if (!mdatBuffer_.Allocate(total)) return KelixResult::kMultiplexerOutOfMemory;
        std::uint8_t* mdatHeader = mdatBuffer_.Reserve(8);
        std::uint64_t offset = 8;
        for (QT::TRACKINFO* track : tracks_) {
            track->ClearFragment();
            track->hasSamples = false;
            std::int32_t index = 0;
            for (QT::QUEUEDSAMPLE* head = track->Head();
                 head != nullptr && head->start >= start && head->start < end;
                 head = track->Head()) {
                // PopHead hands over ownership, so the sample is freed at the end of each turn and
                // on the early returns.
                std::unique_ptr<QT::QUEUEDSAMPLE> sample(track->PopHead());
                const std::uint64_t n = sample->payload.size();
                std::uint8_t* at = mdatBuffer_.Reserve(n);
                if (offset + n > total || (n > 0 && at == nullptr))
                    return KelixResult::kMultiplexerInternal;
                if (n > 0) std::copy(sample->payload.begin(), sample->payload.end(), at);
                // The offset counts from the start of the mdat box, so the first payload lies at
                // 8.
                const std::int32_t result = track->AddToFragment(
                    *sample, static_cast<std::int64_t>(offset), index, index == 0);
                if (result < 0 && track->decodeOrderBroken) TellDecodeOrderFault(*track);
                if (result < 0) return result;
                latestEnd_ = std::max(latestEnd_, sample->end);
                offset += n;
                ++index;
            }
            track->CloseDurations();
        }
        if (offset != total) return KelixResult::kMultiplexerInternal;
        BoxFields(mdatHeader).U32(static_cast<std::uint32_t>(total)).Tag("mdat");

        // The moof goes out before the mdat, so its size must be known before the data offsets can
        // be set. They are filled in between the two passes and must not change the size of any
        // box, or the comparison below fails the fragment.
        const std::uint32_t moof = WriteMovieFragment(true);
        if (moof == 0 || moof > LargestBox()) return KelixResult::kMultiplexerInternal;
        if (!headerBuffer_.Allocate(moof)) return KelixResult::kMultiplexerOutOfMemory;
        std::int64_t t = moof;
        // t runs from the start of the moof to 8 bytes short of the track's payload. With
        // bytesWritten_ 1000, a moof of 200 and runs of 5000 and 300 bytes, the bases are 1200 and
        // 6200, and the payloads start at 1208 and 6208. In HLS the run offsets are 208 and 5208,
        // counted from the moof.
        for (std::size_t k = 0; k < tracks_.size(); ++k) {
            tracks_[k]->baseDataOffset = bytesWritten_ + t;
            tracks_[k]->runDataOffset = hls_ ? static_cast<std::int32_t>(t + 8) : 8;
            tracks_[k]->moofOffset = static_cast<std::uint64_t>(bytesWritten_);
            t += static_cast<std::int64_t>(runs[k]);
        }
        if (WriteMovieFragment(false) != moof) return KelixResult::kMultiplexerInternal;
        std::int32_t result = EmitBuffer(headerBuffer_, moof);
        if (result >= 0) result = EmitBuffer(mdatBuffer_, total);
        if (result < 0) return result;
    }
    // A stretch without samples uses up one of the short starting fragments too.
    if (fragmentsCut_ < startFragmentCount_) ++fragmentsCut_;
    fragmentStart_ = end;
    return KelixResult::kOk;
}

std::int32_t MOOFMULTIPLEXER::WriteTrailer() {
    const std::uint32_t size = WriteRandomAccess(true);
    if (!headerBuffer_.Allocate(size)) return KelixResult::kMultiplexerOutOfMemory;
    if (WriteRandomAccess(false) != size) return KelixResult::kMultiplexerInternal;
    return EmitBuffer(headerBuffer_, size);
}

std::uint32_t MOOFMULTIPLEXER::WriteFileType(bool measureOnly) {
    // 24 bytes are the 8-byte header, the brand with its version, and two compatible brands; the
    // HLS form lists four.
    return LeafBox(&headerBuffer_, measureOnly, "ftyp", hls_ ? 32 : 24, [&](BoxFields& f) {
        f.Tag("mp42").U32(1);
        if (hls_)
            f.Tag("mp41").Tag("mp42").Tag("isom").Tag("hlsf");
        else
            f.Tag("mp42").Tag("isom");
    });
}

bool MOOFMULTIPLEXER::SettleStartTimes() {
    // The picture starts the presentation: a track that starts before it has
    // that lead skipped by its edit list (the priming of an AAC coder).
    // Without a picture (an HLS sound rendition) the presentation starts at
    // time 0, where the other renditions' pictures start.
    bool picture = false;
    std::int64_t pictureStart = 0;
    for (QT::TRACKINFO* track : tracks_) {
        if (!track->receivedSample || track->constants.kind != QT::kVideoTrack) continue;
        if (!picture || track->firstTicks < pictureStart) pictureStart = track->firstTicks;
        picture = true;
    }
    for (QT::TRACKINFO* track : tracks_) track->SetPictureStart(pictureStart);
    bool any = false;
    std::int64_t earliest = 0;
    // A track's presentation begins after its skipped lead, so leadMovie is added before the
    // starts are compared.
    for (QT::TRACKINFO* track : tracks_) {
        if (!track->hasSamples) continue;
        const std::int64_t start = track->firstStart + track->leadMovie;
        if (!any || start < earliest) earliest = start;
        any = true;
    }
    if (!any) return false;
    movieDuration_ = 0;
    for (QT::TRACKINFO* track : tracks_) {
        // A track without samples is placed at the earliest start. Multiplying before dividing
        // keeps the precision: 500 * 48000 / 1000 gives 24000.
        if (!track->hasSamples) {
            track->firstStart = earliest;
            track->firstDecodeTime = earliest * track->durationMediaTimescale / movieTimescale_;
            track->hasSamples = true;
        }
        track->startOffset = track->firstStart + track->leadMovie - earliest;
        movieDuration_ = std::max(movieDuration_,
                                  track->durationSumMovie - track->leadMovie + track->startOffset);
        // A lead longer than the durations summed so far would go negative, and WriteMovieHeader
        // casts the value to an unsigned field.
        movieDuration_ = std::max<std::int64_t>(movieDuration_, 0);
    }
    return true;
}

std::uint32_t MOOFMULTIPLEXER::WriteMovie(bool measureOnly) {
    if (!SettleStartTimes()) return 0;
    return ContainerBox(
        &headerBuffer_, measureOnly, "moov", [&](bool m) { return WriteMovieHeader(m); },
        [&](bool m) {
            std::uint32_t size = 0;
            for (QT::TRACKINFO* track : tracks_) size += track->WriteTrak(m);
            return size;
        },
        [&](bool m) {
            return ContainerBox(&headerBuffer_, m, "mvex", [&](bool mm) {
                std::uint32_t size = 0;
                for (QT::TRACKINFO* track : tracks_) size += track->WriteTrackExtends(mm);
                return size;
            });
        });
}

std::uint32_t MOOFMULTIPLEXER::WriteMovieHeader(bool measureOnly) {
    // Skip leaves bytes untouched and relies on Allocate having zero-filled the buffer.
    return LeafBox(&headerBuffer_, measureOnly, "mvhd", 120, [&](BoxFields& f) {
        f.U8(1).U24(0).U64(creationTime_).U64(creationTime_);
        f.U32(static_cast<std::uint32_t>(movieTimescale_));
        f.U64(static_cast<std::uint64_t>(movieDuration_));
        f.U32(0x00010000).U16(0x0100).Skip(10);
        f.U32(0x00010000).U32(0).U32(0).U32(0).U32(0x00010000).U32(0).U32(0).U32(0);
        f.U32(0x40000000).Skip(24).U32(nextTrackId_);
    });
}

std::uint32_t MOOFMULTIPLEXER::WriteMovieFragment(bool measureOnly) {
    const std::uint32_t size = ContainerBox(
        &headerBuffer_, measureOnly, "moof",
        [&](bool m) {
            return LeafBox(&headerBuffer_, m, "mfhd", 16,
                           [&](BoxFields& f) { f.U32(0).U32(sequenceNumber_); });
        },
        [&](bool m) {
            std::uint32_t total = 0;
            for (QT::TRACKINFO* track : tracks_) total += track->WriteTrackFragment(m);
            return total;
        });
    // Only the writing pass counts, so measuring has no side effect and the first fragment carries
    // number 0.
    if (!measureOnly) ++sequenceNumber_;
    return size;
}

// The first child stores the size of the whole mfra and the second writes it into mfro, so the
// children must run in order. With 100 bytes from the tracks it is 8 + 100 + 16 = 124.
std::uint32_t MOOFMULTIPLEXER::WriteRandomAccess(bool measureOnly) {
    std::uint32_t size = 0;
    return ContainerBox(
        &headerBuffer_, measureOnly, "mfra",
        [&](bool m) {
            std::uint32_t total = 0;
            for (QT::TRACKINFO* track : tracks_) total += track->WriteFragmentRandomAccess(m);
            size = 8 + total + 16;
            return total;
        },
        [&](bool m) {
            return LeafBox(&headerBuffer_, m, "mfro", 16,
                           [&](BoxFields& f) { f.U32(0).U32(size); });
        });
}
