/*
 * Turns per-frame picture statistics into events. Each frame becomes an entry in a ring, the
 * detectors judge its similarity, chroma and luma, and their answers set flags on the earlier
 * entry where the event lies. An entry goes back to the caller only once it is the oldest in a
 * full ring and carries a flag, so results trail the input by a fixed delay. Configure must
 * succeed before frames are accepted; at the end of a stream Flush is called until it returns
 * null, which also readies the same settings for another stream.
 */
#include "jobengine/shotchange/shot_change_handler.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace ShotChangeLibrary {

// Configure reads only the first member of each record, so the bounds kept in the other three are
// not enforced there.
const ShotChangeParameter* DefaultShotChangeParameters() {
    static const ShotChangeParameter block[kParameterCount] = {
        {0x3FFF, {5, 25, 7}}, {7, {0, 100, 25}},  {25, {5, 25, 11}},   {11, {0, 100, 20}},
        {20, {1, 1000, 10}},  {10, {0, 100, 75}}, {75, {1, 1000, 10}}, {10, {0, 100, 98}},
        {98, {1, 1000, 5}},   {5, {0, 50, 2}},    {2, {1, 1000, 3}},   {3, {0, 100, 94}},
        {94, {1, 1000, 3}},   {3, {0, 100, 6}},   {6, {5, 25, 7}},     {7, {0, 100, 15}},
        {15, {0, 0, 0}},
    };
    return block;
}

bool ShotChangeTimeline::Configure(std::uint32_t size, std::uint32_t mask) {
    Reset();
    try {
        entries_.assign(size, ShotChangeEntryImplementation());
    } catch (const std::exception&) {
        return false;
    }
    mask_ = mask;
    return true;
}

void ShotChangeTimeline::Reset() {
    entries_.clear();
    mask_ = 0;
    Clear();
}

void ShotChangeTimeline::Clear() {
    fill_ = newest_ = countdown_ = 0;
}

// After a clear the first frame takes slot 0 and later ones step round the ring. Once the ring is
// full, the slot taken is the oldest entry's, so its old contents are lost here.
ShotChangeEntryImplementation& ShotChangeTimeline::Add() {
    if (fill_ > 0) newest_ = (newest_ + 1) % entries_.size();
    if (fill_ < entries_.size()) ++fill_;
    ShotChangeEntryImplementation& entry = entries_[newest_];
    entry = ShotChangeEntryImplementation();
    if (countdown_ > 0) {
        entry.suppressed = true;
        --countdown_;
    }
    return entry;
}

void ShotChangeTimeline::Mark(std::uint32_t flags, std::uint32_t delay) {
    if (delay >= fill_) return;
    ShotChangeEntryImplementation& marked = Back(delay);
    // The mask only keeps a flag from being stored. The kCut test below looks at the unmasked
    // flags, so a cut that is masked out still silences the fades and flashes around it.
    std::uint32_t taken = flags & mask_;
    if (marked.suppressed) taken &= ~kSuppressed;
    marked.flags |= taken;
    if ((flags & kCut) == 0) return;
    // No fade or flash is reported within ten frames of a cut, those not
    // yet seen included.
    const std::uint32_t before = std::min(kCutShadow, fill_ - 1 - delay);
    // Walks from the newest entry back past the cut. Entries more than kCutShadow frames after the
    // cut are skipped; the others lose fade and flash flags already set and refuse later ones.
    for (std::uint32_t back = 0; back <= delay + before; ++back) {
        ShotChangeEntryImplementation& entry = Back(back);
        if (back < delay && delay - back > kCutShadow) continue;
        entry.flags &= ~kSuppressed;
        entry.suppressed = true;
    }
    // Covers the part of the shadow that has not arrived. A cut marked 3 frames back has 3 later
    // entries silenced above, so the next 7 frames to be added start suppressed.
    const std::uint32_t after = std::min(kCutShadow, delay);
    countdown_ = std::max(countdown_, kCutShadow - after);
}

// The block must hold kParameterCount records; null selects the defaults. Any refusal ends in
// Reset, so a failed call leaves the handler unconfigured, even if it was configured before.
bool ShotChangeHandler::Configure(const ShotChangeParameter* block) {
    if (configured_) Reset();
    if (block == nullptr) block = DefaultShotChangeParameters();
    for (int i = 0; i < kParameterCount; ++i) parameters_[i] = block[i].value;
    const std::uint32_t* p = parameters_;
    if ((p[kMask] & kAllEvents) == 0 || p[kLowThreshold] > p[kHighThreshold] ||
        !smooth_.Configure(p[kSmoothWindow]) || !fade_.Configure(p[kFadeWindow]) ||
        !low_.Configure(p[kLowRun], p[kLowThreshold]) ||
        !high_.Configure(p[kHighRun], p[kHighThreshold]) ||
        !mono_.Configure(p[kMonoRun], p[kMonoThreshold]) ||
        !white_.Configure(p[kWhiteRun], p[kWhiteThreshold]) ||
        !black_.Configure(p[kBlackRun], p[kBlackThreshold]) ||
        !median_.Configure(p[kMedianWindow])) {
        Reset();
        return false;
    }
    cutDelay_ = smooth_.Half();
    // The fade filter is fed with smoothed values, so the lags of both filters add up.
    fadeDelay_ = smooth_.Half() + fade_.Half() + 1;
    flashDelay_ = median_.Half() + 1;
    // The timeline must reach back as far as the longest detector looks, or its marks would be
    // dropped. The sum is taken in 64 bits so that two large windows cannot wrap round and pass
    // the limit below.
    const std::uint64_t spans[] = {
        smooth_.Size(), static_cast<std::uint64_t>(smooth_.Size()) + fade_.Size(),
        p[kLowRun],     p[kHighRun],
        p[kMonoRun],    p[kWhiteRun],
        p[kBlackRun],   median_.Size()};
    const std::uint64_t longest = *std::max_element(std::begin(spans), std::end(spans));
    // One entry per frame of the longest span and the newest: refuse what
    // cannot be held.
    if (longest >= 1u << 20 ||
        !timeline_.Configure(static_cast<std::uint32_t>(longest) + 1, p[kMask] & kAllEvents)) {
        Reset();
        return false;
    }
    delay_ = static_cast<std::uint32_t>(longest);
    cutArmed_ = true;
    configured_ = true;
    return true;
}

void ShotChangeHandler::Reset() {
    smooth_.Reset();
    fade_.Reset();
    median_.Reset();
    low_.Reset();
    high_.Reset();
    mono_.Reset();
    white_.Reset();
    black_.Reset();
    timeline_.Reset();
    std::fill(std::begin(parameters_), std::end(parameters_), 0u);
    cutDelay_ = fadeDelay_ = flashDelay_ = delay_ = 0;
    flushPosition_ = 0;
    flushing_ = cutArmed_ = configured_ = false;
    flashState_ = 0;
}

// With a run of 10 the begin answer comes on the tenth frame, and a delay of 9 lands on the first.
// The higher detector goes one frame further back. An end answer comes on the first failing frame,
// so a delay of 1 is the run's last frame; the lower detector uses 2.
void ShotChangeHandler::MarkRun(int answer, const ShotChangeThreshold& detector,
                                std::uint32_t begin, std::uint32_t end) {
    if (answer == 1) timeline_.Mark(begin, detector.StartDelay());
    if (answer == 2) timeline_.Mark(end, detector.EndDelay());
}

void ShotChangeHandler::FeedSmoothing(ShotChangeEntryImplementation& entry, bool filler) {
    std::uint32_t smoothed = 0;
    std::int32_t difference = 0;
    if (!smooth_.Update(entry.similarity, &smoothed, &difference)) return;
    entry.smoothedSimilarity = smoothed;
    entry.smoothedDifference = difference;
    const std::int32_t cut = static_cast<std::int32_t>(parameters_[kCutThreshold]);
    // Repeated frames at the end of a stream must pass the thresholds strictly and ignore
    // cutArmed_, while real frames may equal them.
    if (filler) {
        if (difference < -cut) timeline_.Mark(kCut, cutDelay_);
    } else {
        if (cutArmed_ && difference <= -cut) timeline_.Mark(kCut, cutDelay_);
        // One drop gives one cut: marking disarms until the difference has recovered to half the
        // threshold. With 25, the differences -30, -26, -10, -25 mark the first and the last,
        // since -10 is above -12 and arms again.
        cutArmed_ = difference >= -(cut / 2);
    }
    const std::int32_t fade = static_cast<std::int32_t>(parameters_[kFadeThreshold]);
    std::int32_t depth = 0;
    if (fade_.Update(smoothed, &depth) && (filler ? depth < -fade : depth <= -fade))
        timeline_.Mark(kFade, fadeDelay_);
}

// The result points into the ring and holds only until the next frame is added, which reuses that
// slot.
const ShotChangeEntry* ShotChangeHandler::Leaving() {
    if (!timeline_.Full()) return nullptr;
    const ShotChangeEntryImplementation& oldest = timeline_.Oldest();
    return oldest.flags != 0 ? &oldest : nullptr;
}

const ShotChangeEntry* ShotChangeHandler::AddFrame(std::uint32_t frame,
                                                   const ShotChangeInput& input) {
    if (!configured_ || flushing_) return nullptr;
    ShotChangeEntryImplementation& entry = timeline_.Add();
    entry.frame = frame;
    std::copy(std::begin(input.values), std::end(input.values), entry.values);
    const std::uint32_t* v = input.values;
    entry.similarity = std::min({100u, v[0], v[3], v[6]});
    entry.luma = std::min(100u, v[1]);
    const std::uint32_t uOffset = static_cast<std::uint32_t>(std::abs(static_cast<int>(v[4]) - 50));
    const std::uint32_t vOffset = static_cast<std::uint32_t>(std::abs(static_cast<int>(v[7]) - 50));
    const bool flatChroma = v[5] <= 2 && v[8] <= 2;
    // Distance of the chroma means from the neutral 50. Uneven chroma counts as 100, so a picture
    // whose colours merely average out to grey does not pass as monochrome at ordinary thresholds.
    const std::uint32_t chroma = flatChroma ? std::max(uOffset, vOffset) : 100;
    const bool neutral = flatChroma && uOffset <= 5 && vOffset <= 5;

    FeedSmoothing(entry, false);

    std::uint32_t median = 0;
    std::int32_t difference = 0;
    if (median_.Update(entry.luma, &median, &difference)) {
        entry.medianLuma = median;
        entry.medianDifference = difference;
        const std::int32_t t = static_cast<std::int32_t>(parameters_[kFlashThreshold]);
        // A flash is a single frame between quiet ones. States: 0 unsettled, 1 quiet, 2 bright
        // jump, 3 dark jump. With a threshold of 15 the differences 0, 20, 3 mark a bright flash
        // when the 3 arrives, one frame late, hence the extra 1 in flashDelay_. 0, 20, 20, 3 marks
        // nothing, because the second 20 falls back to state 0.
        const bool quiet = -(t / 2) <= difference && difference <= t / 2;
        if (flashState_ == 1 && difference >= t) {
            flashState_ = 2;
        } else if (flashState_ == 1 && difference <= -t) {
            flashState_ = 3;
        } else {
            if (quiet && flashState_ == 2) timeline_.Mark(kFlashBright, flashDelay_);
            if (quiet && flashState_ == 3) timeline_.Mark(kFlashDark, flashDelay_);
            flashState_ = quiet ? 1 : 0;
        }
    }

    OnFrame(frame, input, entry.similarity, entry.luma);

    MarkRun(low_.Update(entry.similarity), low_, kLowBegin, kLowEnd);
    MarkRun(high_.Update(entry.similarity), high_, kHighBegin, kHighEnd);
    MarkRun(mono_.Update(chroma), mono_, kMonoBegin, kMonoEnd);
    MarkRun(white_.UpdateLevel(entry.luma, neutral), white_, kWhiteBegin, kWhiteEnd);
    MarkRun(black_.UpdateLevel(entry.luma, neutral), black_, kBlackBegin, kBlackEnd);
    return Leaving();
}

// Hands out one flagged entry per call and keeps its place in flushPosition_. Until it has
// returned null, AddFrame ignores new frames.
const ShotChangeEntry* ShotChangeHandler::Flush() {
    if (!configured_) return nullptr;
    if (timeline_.Fill() == 0) {
        ClearStream();
        return nullptr;
    }
    if (!flushing_) {
        flushing_ = true;
        flushPosition_ = 0;
        // Open stretches end with the stream.
        if (low_.Update(low_.Threshold() + 1) == 2) timeline_.Mark(kLowEnd, 0);
        // A value just past the threshold fails the test and so closes the run; with a threshold
        // of 0 no lower value exists. Monochrome, white and black runs still open here get no end
        // mark.
        if (high_.Threshold() > 0 && high_.Update(high_.Threshold() - 1) == 2)
            timeline_.Mark(kHighEnd, 0);
    }
    // Exactly delay_ copies of the last frame are needed to make the last real frame the oldest,
    // so the copies themselves are never returned.
    while (flushPosition_ < delay_) {
        const ShotChangeEntryImplementation last = timeline_.Newest();
        ShotChangeEntryImplementation& entry = timeline_.Add();
        entry.frame = last.frame;
        std::copy(std::begin(last.values), std::end(last.values), entry.values);
        entry.similarity = last.similarity;
        FeedSmoothing(entry, true);
        ++flushPosition_;
        if (const ShotChangeEntry* leaving = Leaving()) return leaving;
    }
    ClearStream();
    return nullptr;
}

// Forgets the stream but keeps the settings. The run detectors need ClearRun here, as their Reset
// would also zero the run length and threshold.
void ShotChangeHandler::ClearStream() {
    smooth_.Clear();
    fade_.Clear();
    median_.Clear();
    low_.ClearRun();
    high_.ClearRun();
    mono_.ClearRun();
    white_.ClearRun();
    black_.ClearRun();
    timeline_.Clear();
    flushPosition_ = 0;
    flushing_ = false;
    flashState_ = 0;
    cutArmed_ = true;
}

IShotChangeHandler* CreateShotChangeHandler() {
    return new (std::nothrow) ShotChangeHandler();
}

}  // namespace ShotChangeLibrary
