/*
 * Gathers the samples of one track into fragment tables and writes track-level MP4 boxes from
 * them. Samples wait in a locked queue; AddToFragment turns their 100 ns times into media units
 * and fills parallel tables of durations, offsets, sizes and sync positions. CloseDurations must
 * then complete the durations and sums, since the time-to-sample and run writers return 0 when the
 * tables disagree. ClearFragment empties the tables for the next round. The box writers take a
 * measureOnly flag, so the same code serves for sizing and for output.
 */
#include "plugins/fmp4/track_info.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/media/language_table.h"

namespace QT {

// Integer division truncates toward zero, so half a unit is added or subtracted according to the
// sign. At 90000, 333667 gives 3003; at 48000, -213333 gives -1024. The product x * timescale has
// to fit in 64 bits.
std::int64_t Conv(std::int64_t x, std::int64_t timescale) {
    constexpr std::int64_t kUnits = 10000000;
    return x >= 0 ? (x * timescale + kUnits / 2) / kUnits : (x * timescale - kUnits / 2) / kUnits;
}

void RotationMatrix(std::uint32_t rotation, std::uint32_t displayWidth, std::uint32_t displayHeight,
                    std::uint32_t matrix[9]) {
    // a b c d x y as the rotation followed by the translation that brings
    // the picture back into the positive quadrant.
    double m[6] = {1, 0, 0, 1, 0, 0};
    const double w = displayWidth, h = displayHeight;
    // A point maps to (a*x + c*y + tx, b*x + d*y + ty). Code 1 sends (x, y) to (h - y, x), so the
    // bottom left corner (0, h) lands on the origin. Codes outside 1 to 3 keep the identity.
    switch (rotation) {
        case 1:
            m[0] = 0, m[1] = 1, m[2] = -1, m[3] = 0, m[4] = h, m[5] = 0;
            break;
        case 2:
            m[0] = -1, m[1] = 0, m[2] = 0, m[3] = -1, m[4] = w, m[5] = h;
            break;
        case 3:
            m[0] = 0, m[1] = -1, m[2] = 1, m[3] = 0, m[4] = 0, m[5] = w;
            break;
        default:
            break;
    }
    std::uint32_t fixed[6];
    for (int i = 0; i < 6; ++i) {
        // The integer part must fit the signed upper half of a 16.16 number. One entry out of
        // range drops the whole matrix, because a turn without its translation would move the
        // picture out of view.
        const double whole = std::trunc(m[i]);
        if (whole < -32768 || whole > 32767) {
            // A translation that 16.16 cannot hold: the picture unturned.
            const std::uint32_t identity[9] = {0x00010000, 0, 0, 0,         0x00010000,
                                               0,          0, 0, 0x40000000};
            for (int k = 0; k < 9; ++k) matrix[k] = identity[k];
            return;
        }
        const auto fraction = static_cast<std::uint32_t>(std::fabs(m[i] - whole) * 65536) & 0xFFFF;
        // The shift works on the two's complement bits, so -1 becomes 0xFFFF0000 and 1 becomes
        // 0x00010000.
        fixed[i] = static_cast<std::uint32_t>(static_cast<std::int32_t>(whole)) << 16 | fraction;
    }
    // The third column is 0, 0, 1, and its last entry is a 2.30 number, so 1 is 0x40000000 there
    // and not 0x00010000.
    const std::uint32_t order[9] = {fixed[0], fixed[1], 0,        fixed[2],  fixed[3],
                                    0,        fixed[4], fixed[5], 0x40000000};
    for (int k = 0; k < 9; ++k) matrix[k] = order[k];
}

std::uint16_t LanguageCode(const char* name) {
    if (name == nullptr || *name == '\0') return 0x7FFF;
    const char* code = QuickTimeLanguageCode(name);
    if (code == nullptr || *code == '\0') return 0x7FFF;
    char* end = nullptr;
    // The code arrives as decimal text and counts only if the whole string is a number: trailing
    // characters, negative values and anything from 0x7FFF up give the unknown code. 0 is a valid
    // result.
    const long value = std::strtol(code, &end, 10);
    return end != code && *end == '\0' && value >= 0 && value < 0x7FFF
               ? static_cast<std::uint16_t>(value)
               : 0x7FFF;
}

std::uint16_t AudioSpecificConfig(std::int32_t sampleRate, std::int32_t channels) {
    static const std::int32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; i < 13; ++i)
        if (kRates[i] == sampleRate) index = i;
    const std::uint32_t configuration =
        channels >= 0 && channels <= 2 ? static_cast<std::uint32_t>(channels) : 0;
    // Five bits of object type (2 is AAC LC), four of rate index, four of channel configuration
    // and three zero bits. 44100 Hz stereo has index 4, so 0x1000 | 0x0200 | 0x0010 gives 0x1210.
    return static_cast<std::uint16_t>(2u << 11 | index << 7 | configuration << 3);
}

TRACKINFO_BASE::TRACKINFO_BASE(const TRACKCONSTANTS& constantsIn, BoxBuffer* header,
                               BoxBuffer* mdat)
    : constants(constantsIn), header_(header), mdat_(mdat) {}

// The queue owns the samples still linked in it; PopHead hands that ownership to its caller, who
// must delete the sample.
TRACKINFO_BASE::~TRACKINFO_BASE() {
    while (QUEUEDSAMPLE* sample = PopHead()) delete sample;
}

bool TRACKINFO_BASE::SetPrivateData(const void* data, std::uint64_t length) {
    // Empty input counts as success and leaves data stored earlier in place.
    if (data == nullptr || length == 0) return true;
    try {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        privateData.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Reads the parameter sets out of privateData, so SetPrivateData has to come first. ChoosePlan
// later picks the sample description from the coding stored here, so it has to come after.
void TRACKINFO_BASE::Configure(std::int32_t coding, std::int32_t frameRate, std::uint32_t width,
                               std::uint32_t height, std::uint32_t displayWidth,
                               std::uint32_t displayHeight, std::uint32_t rotation) {
    const auto length = static_cast<std::uint32_t>(privateData.size());
    // H.264 private data is searched for NAL unit type 7 (the sequence parameter set) and type 8
    // (the picture parameter set); one that is not found is left unset here.
    if (coding == 16 && length > 0) {
        Unit unit;
        if (FindNalUnit(privateData.data(), length, 7, &unit)) SetSps(unit.data, unit.length);
        if (FindNalUnit(privateData.data(), length, 8, &unit)) SetPps(unit.data, unit.length);
    } else if (coding == 40 && length > 0) {
        // For this coding the whole private data goes into the SPS slot, with no search for units.
        SetSps(privateData.data(), length);
    }
    stream.videoCoding = coding;
    stream.frameRate = frameRate;
    stream.width = width;
    stream.height = height;
    stream.displayWidth = displayWidth;
    stream.displayHeight = displayHeight;
    stream.rotation = rotation;
}

// The returned sample is already linked at the tail and still belongs to the queue. Its payload is
// empty and its key and offset are undefined until filled in through the pointer.
QUEUEDSAMPLE* TRACKINFO_BASE::Enqueue(std::int64_t start, std::int64_t end) {
    auto* sample = new (std::nothrow) QUEUEDSAMPLE();
    if (sample == nullptr) return nullptr;
    sample->start = start;
    sample->end = end;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        if (tail_ != nullptr)
            tail_->next = sample;
        else
            head_ = sample;
        tail_ = sample;
    }
    ++queued_;
    lastQueuedEnd_ = end;
    return sample;
}

// Only looks: the sample stays queued and owned by the queue. Null means the queue is empty.
QUEUEDSAMPLE* TRACKINFO_BASE::Head() {
    std::lock_guard<std::mutex> hold(queueLock_);
    return head_;
}

QUEUEDSAMPLE* TRACKINFO_BASE::PopHead() {
    QUEUEDSAMPLE* sample = nullptr;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        sample = head_;
        if (sample == nullptr) return nullptr;
        head_ = sample->next;
        // Taking the last sample must clear the tail too, or the next Enqueue would link its
        // sample behind one that has left the queue.
        if (head_ == nullptr) tail_ = nullptr;
    }
    sample->next = nullptr;
    --queued_;
    return sample;
}

void TRACKINFO_BASE::SetSideData(std::int64_t start, std::int64_t end,
                                 const ICodecSampleConfig* config) {
    // Reset comes first so that no flag or offset from the previous call survives, even when
    // config is null.
    side_.Reset();
    if (config != nullptr) side_.CopyFrom(config);
    sideStart_ = start;
    sideEnd_ = end;
    sidePending_ = true;
}

void TRACKINFO_BASE::TakeSideData(std::int64_t start, std::int64_t end, QUEUEDSAMPLE* sample) {
    if (!sidePending_) return;
    // Cleared before the intervals are compared, so side data that does not match this sample is
    // dropped and cannot reach a later one.
    sidePending_ = false;
    if (sideStart_ != start || sideEnd_ != end || sample == nullptr) return;
    bool key = false;
    if (side_.GetSampleFlag2(key)) {
        sample->key = key;
        sample->keyDefined = true;
    }
    std::int64_t offset = 0;
    if (side_.GetSampleTime2(offset)) {
        sample->offset = offset;
        sample->offsetDefined = true;
    }
}

// Empties only the per-sample tables. fragmentIndex stays, as it collects records across
// fragments, and so do the time shift and lead, which hold for the whole track.
void TRACKINFO_BASE::ClearFragment() {
    durations.clear();
    compositionOffsets.clear();
    compositionUsed = false;
    compositionRepeats = 0;
    sampleOffsets.clear();
    sizes.clear();
    syncSamples.clear();
}

// Picks the writers by track kind, coding and sample size. Needs constants and stream filled in,
// and the tables in their final state, because emptyMark is a snapshot of them. An unknown coding
// gets WriteNothing and so no sample description.
void TRACKINFO_BASE::ChoosePlan() {
    emptyMark =
        durations.empty() && compositionOffsets.empty() && sampleOffsets.empty() && sizes.empty();
    if (constants.kind == kVideoTrack) {
        mediaBox = &TRACKINFO_BASE::WriteMediaVideo;
        sampleDescription = stream.videoCoding == 16   ? &TRACKINFO_BASE::WriteSampleDescriptionAvc
                            : stream.videoCoding == 40 ? &TRACKINFO_BASE::WriteSampleDescriptionAv1
                                                       : &TRACKINFO_BASE::WriteNothing;
    } else {
        mediaBox = &TRACKINFO_BASE::WriteMediaAudio;
        sampleDescription = stream.audioCoding == 13 ? &TRACKINFO_BASE::WriteSampleDescriptionAac
                                                     : &TRACKINFO_BASE::WriteNothing;
    }
    if (constants.constantSampleSize > 0) {
        sampleToChunk = &TRACKINFO_BASE::WriteConstantSampleToChunk;
        sampleSizesWriter = &TRACKINFO_BASE::WriteConstantSampleSizes;
        timeToSample = &TRACKINFO_BASE::WriteConstantTimeToSample;
        return;
    }
    sampleToChunk = &TRACKINFO_BASE::WriteSampleToChunk;
    sampleSizesWriter = &TRACKINFO_BASE::WriteSampleSizes;
    // The function is virtual, so a call through this pointer still reaches the override in the
    // derived class.
    timeToSample = static_cast<Writer>(&TRACKINFO_BASE::WriteTimeToSample);
}

// Both timescales are used as divisors below, so neither may be 0, which is their default in
// TRACKCONSTANTS.
TRACKINFO::BasicTRACKINFO(const TRACKCONSTANTS& constantsIn, BoxBuffer* header, BoxBuffer* mdat)
    : TRACKINFO_BASE(constantsIn, header, mdat) {
    durationMediaTimescale = constantsIn.mediaTimescale;
    durationMovieTimescale = constantsIn.movieTimescale;
}

// A start of -213333 at 48000 gives dts -1024, so mediaShift becomes 1024 and firstDecodeTime 0.
// firstStart is taken from the unshifted dts and stays negative: -21 with a movie timescale of
// 1000.
void TRACKINFO::NoteFirstSample(std::int64_t start) {
    const std::int64_t dts = Conv(start, durationMediaTimescale);
    mediaShift = dts < 0 ? -dts : 0;
    firstTicks = start;
    firstDecodeTime = dts + mediaShift;
    firstStart = dts * durationMovieTimescale / durationMediaTimescale;
    hasSamples = true;
    receivedSample = true;
}

// Compares against firstTicks, so NoteFirstSample must have run; without a sample the lead is 0.
// With a first sample at -213333 and the picture at 0, leadMedia is 1024 at 48000 and leadMovie is
// 21 at 1000.
void TRACKINFO::SetPictureStart(std::int64_t pictureStart) {
    leadMedia = receivedSample && firstTicks < pictureStart
                    ? Conv(pictureStart - firstTicks, durationMediaTimescale)
                    : 0;
    leadMovie = leadMedia * durationMovieTimescale / durationMediaTimescale;
}

std::int32_t TRACKINFO::AddToFragment(const QUEUEDSAMPLE& sample, std::int64_t offset,
                                      std::int32_t index, bool firstInFragment) {
    // Start and end are converted separately, and durations come from their differences, so
    // rounding errors do not add up over a long track.
    const std::int64_t dts = Conv(sample.start, durationMediaTimescale) + mediaShift;
    const std::int64_t de = Conv(sample.end, durationMediaTimescale) + mediaShift;
    const std::int64_t c = sample.offsetDefined ? Conv(sample.offset, durationMediaTimescale) : 0;
    if (firstInFragment) {
        firstDecodeTime = dts;
        // The shift is taken off again: firstStart is on the movie's timeline, while
        // firstDecodeTime is on the shifted one.
        firstStart = (dts - mediaShift) * durationMovieTimescale / durationMediaTimescale;
        hasSamples = true;
    }
    try {
        if (durationPending) {
            // Checked before anything is appended, so the tables are unchanged here. The result is
            // the same as for a failed allocation; decodeOrderBroken tells the two apart.
            if (dts < pendingDts) {
                decodeOrderBroken = true;
                return KelixResult::kMultiplexerOutOfMemory;
            }
            // A sample lasts until the next one begins: a picture missing
            // from the input (a dropped frame) or uneven spacing leaves the
            // later samples at their own times, not one sample length on.
            durations.push_back(dts > pendingDts ? static_cast<std::int32_t>(dts - pendingDts)
                                                 : pendingDuration);
        }
        // This sample's own length is held back until the next sample or CloseDurations settles
        // it. Until then durations is one entry shorter than sizes.
        pendingDts = dts;
        pendingDuration = static_cast<std::int32_t>(de - dts);
        durationPending = true;
        // Zero offsets are stored too, to keep this table parallel to sizes; compositionUsed
        // decides whether it is written.
        compositionOffsets.push_back(c);
        if (c != 0) compositionUsed = true;
        sampleOffsets.push_back(offset);
        sizes.push_back(static_cast<std::int32_t>(sample.payload.size()));
        // Indexes are kept strictly rising, because WriteTrackRun walks them with a single cursor.
        // A sample without a defined key flag does not count as a sync sample.
        if (sample.keyDefined && sample.key && (syncSamples.empty() || syncSamples.back() < index))
            syncSamples.push_back(index);
    } catch (const std::bad_alloc&) {
        return KelixResult::kMultiplexerOutOfMemory;
    }
    return KelixResult::kOk;
}

// Must run after the last AddToFragment and before the headers and runs are written. Durations
// 3003, 3003, 3000 give a sum of 9006 and one repeat. Calling it again without a new sample
// appends nothing and yields the same sums.
void TRACKINFO::CloseDurations() {
    if (durationPending) {
        durations.push_back(pendingDuration);
        durationPending = false;
    }
    durationSum = 0;
    repeatedDurations = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        durationSum += durations[i];
        if (i > 0 && durations[i] == durations[i - 1]) ++repeatedDurations;
    }
    durationSumMovie = durationSum * durationMovieTimescale / durationMediaTimescale;
}

// The number of entries less the repeats is the number of runs of equal offsets, as with the
// durations in WriteTimeToSample.
void TRACKINFO::CountCompositionRepeats() {
    compositionRepeats = 0;
    for (std::size_t i = 1; i < compositionOffsets.size(); ++i)
        if (compositionOffsets[i] == compositionOffsets[i - 1]) ++compositionRepeats;
}

std::uint32_t TRACKINFO::WriteTrackHeader(bool measureOnly) {
    return LeafBox(header_, measureOnly, "tkhd", 104, [&](BoxFields& f) {
        std::uint32_t matrix[9];
        const bool video = constants.kind == kVideoTrack;
        RotationMatrix(video ? stream.rotation : 0, video ? stream.displayWidth : 0,
                       video ? stream.displayHeight : 0, matrix);
        // Version 1 makes the times and the duration 64 bits wide, which the fixed size of 104
        // counts on. The lowest flag bit marks the track as enabled.
        f.U8(1).U24(constants.enabled ? 0x00000F : 0x00000E);
        f.U64(constants.creationTime).U64(constants.creationTime);
        f.U32(constants.trackId).U32(0);
        // The lead is not played, so it is taken off; the clamp keeps a lead longer than the track
        // from turning into a huge unsigned duration.
        f.U64(static_cast<std::uint64_t>(
                  std::max<std::int64_t>(durationSumMovie + startOffset - leadMovie, 0)))
            .U64(0);
        f.U16(0).U16(static_cast<std::uint32_t>(constants.alternateGroup)).U16(0x0100).U16(0);
        for (std::uint32_t value : matrix) f.U32(value);
        // Sizes are 16.16 numbers: 1920 is written as 0x07800000. Tracks other than video write 0
        // and the identity matrix.
        f.U32((video ? stream.displayWidth : 0) << 16)
            .U32((video ? stream.displayHeight : 0) << 16);
    });
}

std::uint32_t TRACKINFO::WriteMediaHeader(bool measureOnly) {
    return LeafBox(header_, measureOnly, "mdhd", 44, [&](BoxFields& f) {
        // startOffset is in movie units and is converted first. The lead is not subtracted, unlike
        // in the track header, because those samples are still part of the media.
        const std::int64_t duration =
            durationSum + startOffset * durationMediaTimescale / durationMovieTimescale;
        f.U8(1).U24(0).U64(constants.creationTime).U64(constants.creationTime);
        f.U32(static_cast<std::uint32_t>(durationMediaTimescale));
        f.U64(static_cast<std::uint64_t>(duration));
        f.U16(LanguageCode(stream.language.c_str())).U16(0);
    });
}

std::uint32_t TRACKINFO::WriteEditList(bool measureOnly) {
    // A second entry, the empty edit, is needed only when a track with samples starts at an offset
    // and has no lead. The count also fixes the box size, so it must match the entries written
    // below.
    const std::uint32_t entries = leadMedia == 0 && hasSamples && startOffset != 0 ? 2 : 1;
    return LeafBox(header_, measureOnly, "elst", 16 + 20 * entries, [&](BoxFields& f) {
        f.U8(1).U24(0).U32(entries);
        if (leadMedia > 0) {
            // Plays from the picture's start: the media before it is skipped.
            const std::int64_t skipTo =
                Conv(firstTicks, durationMediaTimescale) + mediaShift + leadMedia;
            // With a first sample at -1024, a shift of 1024 and a lead of 1024, skipTo is 1024:
            // exactly the priming is passed over.
            f.U64(static_cast<std::uint64_t>(
                      std::max<std::int64_t>(durationSumMovie - leadMovie, 0)))
                .U64(static_cast<std::uint64_t>(skipTo))
                .U32(0x00010000);
            return;
        }
        // Fragment decode times are absolute, so after an empty edit the
        // media starts at the time the edit skips, not at 0: a reader then
        // presents the track's first sample at its start offset once, not twice.
        std::int64_t mediaTime = 0;
        if (entries == 2) {
            // A media time of all ones is -1, which marks an empty edit. An offset of 500 at movie
            // timescale 1000 waits 500 units, and at 48000 the media then starts at 24000.
            f.U64(static_cast<std::uint64_t>(startOffset)).U64(~0ull).U32(0x00010000);
            mediaTime = startOffset * durationMediaTimescale / durationMovieTimescale;
        }
        f.U64(static_cast<std::uint64_t>(durationSumMovie))
            .U64(static_cast<std::uint64_t>(mediaTime))
            .U32(0x00010000);
    });
}

std::uint32_t TRACKINFO::WriteTimeToSample(bool measureOnly) {
    // Run count expected from CloseDurations: three durations with one repeat make 2 runs, (2,
    // 3003) and (1, 3000). If the table has changed since then, the counts can differ and no box
    // is written.
    const auto k = static_cast<std::uint32_t>(durations.size()) -
                   static_cast<std::uint32_t>(repeatedDurations);
    std::vector<std::pair<std::uint32_t, std::int64_t>> runs;
    for (std::int64_t d : durations) {
        if (!runs.empty() && runs.back().second == d)
            ++runs.back().first;
        else
            runs.emplace_back(1, d);
    }
    if (runs.size() != k) return 0;
    return LeafBox(header_, measureOnly, "stts", 16 + 8 * k, [&](BoxFields& f) {
        f.U32(0).U32(k);
        for (const auto& run : runs) f.U32(run.first).U32(static_cast<std::uint32_t>(run.second));
    });
}

std::uint32_t TRACKINFO::WriteDecodeTime(bool measureOnly, std::uint64_t decodeTime) {
    return LeafBox(header_, measureOnly, "tfdt", 20,
                   [&](BoxFields& f) { f.U8(1).U24(0).U64(decodeTime); });
}

std::uint32_t TRACKINFO::WriteTrackRun(bool measureOnly, std::uint32_t, bool equalDurations,
                                       std::uint32_t, bool equalSizes, bool allSync) {
    const auto n = static_cast<std::uint32_t>(sizes.size());
    // The first flag announces the data offset, the others a field in each sample's row. Values
    // shared by all samples are left out of the rows, since the track fragment header carries them
    // as defaults.
    std::uint32_t flags = 0x000001;
    if (!equalDurations) flags |= 0x000100;
    if (!equalSizes) flags |= 0x000200;
    if (!allSync) flags |= 0x000400;
    if (compositionUsed) flags |= 0x000800;
    const std::uint32_t fields = !equalDurations + !equalSizes + !allSync + compositionUsed;
    // Rows are read by index from all the tables, so unequal lengths end here. A missing
    // CloseDurations shows up this way, as durations is then one short.
    if (durations.size() != n || (compositionUsed && compositionOffsets.size() != n)) return 0;
    // 30 samples with their own sizes and sync flags, but equal durations and no composition
    // offsets, take 20 + 4 * 30 * 2 = 260 bytes.
    const std::uint32_t size = 20 + 4 * n * fields;
    const std::uint32_t written = LeafBox(header_, measureOnly, "trun", size, [&](BoxFields& f) {
        // Version 1 makes the composition offsets signed, so a negative one keeps its meaning
        // through the cast. runDataOffset must be set before the writing pass.
        f.U8(1).U24(flags).U32(n).U32(static_cast<std::uint32_t>(runDataOffset));
        std::size_t nextSync = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const bool sync = nextSync < syncSamples.size() &&
                              syncSamples[nextSync] == static_cast<std::int32_t>(i);
            if (sync) ++nextSync;
            if (!equalDurations) f.U32(static_cast<std::uint32_t>(durations[i]));
            if (!equalSizes) f.U32(static_cast<std::uint32_t>(sizes[i]));
            // 0x00010000 is the non-sync bit of the sample flags.
            if (!allSync) f.U32(sync ? 0x00000000 : 0x00010000);
            if (compositionUsed) f.U32(static_cast<std::uint32_t>(compositionOffsets[i]));
        }
    });
    // Recorded only in the writing pass, so that measuring adds no duplicate entry. moofOffset
    // must already be that of this fragment.
    if (!measureOnly && written == size && hasSamples && !syncSamples.empty()) {
        FRAGMENTRECORD record;
        record.moofOffset = moofOffset;
        record.decodeTime = static_cast<std::uint64_t>(firstDecodeTime);
        // Sample numbers count from 1, while sync positions count from 0: a first sync sample at
        // index 4 is recorded as 5.
        record.sampleNumber = allSync ? 1 : 1 + static_cast<std::uint32_t>(syncSamples.front());
        try {
            fragmentIndex.push_back(record);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    return written;
}

// Decides once which values are uniform and passes the same answers to the header and the run, in
// both passes. If the two disagreed, a value could be missing from both or the measured size could
// be wrong.
std::uint32_t TRACKINFO::WriteTrackFragment(bool measureOnly) {
    const std::size_t n = sizes.size();
    // An empty fragment has no first value to serve as a default, so both start as false then.
    bool equalDurations = n > 0, equalSizes = n > 0, allSync = syncSamples.size() == n;
    for (std::size_t i = 1; i < n; ++i) {
        equalDurations = equalDurations && i < durations.size() && durations[i] == durations[0];
        equalSizes = equalSizes && sizes[i] == sizes[0];
    }
    // An equal count is not enough: the positions must be exactly 0 to n - 1.
    for (std::size_t i = 0; allSync && i < n; ++i)
        allSync = syncSamples[i] == static_cast<std::int32_t>(i);
    const auto d0 = durations.empty() ? 0u : static_cast<std::uint32_t>(durations[0]);
    const auto z0 = sizes.empty() ? 0u : static_cast<std::uint32_t>(sizes[0]);
    return ContainerBox(
        header_, measureOnly, "traf",
        [&](bool m) {
            return WriteTrackFragmentHeader(m, d0, equalDurations, z0, equalSizes, allSync);
        },
        [&](bool m) {
            return hasSamples ? WriteDecodeTime(m, static_cast<std::uint64_t>(firstDecodeTime)) : 0;
        },
        [&](bool m) { return WriteTrackRun(m, d0, equalDurations, z0, equalSizes, allSync); });
}

}  // namespace QT
