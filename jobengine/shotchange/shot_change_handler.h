#pragma once

#include <cstdint>
#include <vector>

#include "jobengine/shotchange/shot_change_filters.h"

// Finds cuts, dips, flashes and stretches of low or high similarity, of
// monochrome, white or black pictures in a stream of per-frame statistics,
// each reported a fixed number of frames after it happened.
namespace ShotChangeLibrary {

enum ShotChangeEvent : std::uint32_t {
    kCut = 1,
    kFade = 2,
    kFlashBright = 4,
    kFlashDark = 8,
    kLowBegin = 16,
    kLowEnd = 32,
    kHighBegin = 64,
    kHighEnd = 128,
    kMonoBegin = 256,
    kMonoEnd = 512,
    kWhiteBegin = 1024,
    kWhiteEnd = 2048,
    kBlackBegin = 4096,
    kBlackEnd = 8192,
    kAllEvents = 0x3FFF,
};

// Per frame: Y, U and V similarity, mean and deviation (0-100 each).
struct ShotChangeInput {
    std::uint32_t values[9];
};

struct ShotChangeEntry {
    std::uint32_t frame = 0;
    std::uint32_t flags = 0;
    std::uint32_t values[9] = {0, 50, 0, 0, 50, 0, 0, 50, 0};
    std::uint32_t similarity = 0;  // S
    std::uint32_t smoothedSimilarity = 0;
    std::int32_t smoothedDifference = 0;
    std::uint32_t luma = 0;  // L
    std::uint32_t medianLuma = 0;
    std::int32_t medianDifference = 0;
};

struct ShotChangeEntryImplementation : ShotChangeEntry {
    bool suppressed = false;
};

// One parameter record: the value first; the default block keeps the next
// parameter's lower bound, upper bound and default in the other three.
struct ShotChangeParameter {
    std::uint32_t value;
    std::uint32_t next[3];
};

enum ShotChangeParameterIndex {
    kMask,
    kSmoothWindow,
    kCutThreshold,
    kFadeWindow,
    kFadeThreshold,
    kLowRun,
    kLowThreshold,
    kHighRun,
    kHighThreshold,
    kMonoRun,
    kMonoThreshold,
    kWhiteRun,
    kWhiteThreshold,
    kBlackRun,
    kBlackThreshold,
    kMedianWindow,
    kFlashThreshold,
    kParameterCount
};

// The defaults, one record per parameter.
const ShotChangeParameter* DefaultShotChangeParameters();

class IShotChangeHandler {
public:
    virtual ~IShotChangeHandler() = default;
    virtual bool Configure(const ShotChangeParameter* block) = 0;
    virtual void Reset() = 0;
    virtual const ShotChangeEntry* AddFrame(std::uint32_t frame, const ShotChangeInput& input) = 0;
    virtual const ShotChangeEntry* Flush() = 0;
    virtual std::uint32_t GetDelay() const = 0;
};

// The entries of the last D + 1 frames, marks landing some frames back.
class ShotChangeTimeline {
public:
    bool Configure(std::uint32_t size, std::uint32_t mask);
    void Reset();
    void Clear();
    ShotChangeEntryImplementation& Add();
    // Flags on the entry `delay` frames before the newest (dropped when none
    // is there); a cut also silences fades and flashes around it.
    void Mark(std::uint32_t flags, std::uint32_t delay);
    bool Full() const { return fill_ == entries_.size() && fill_ > 0; }
    std::uint32_t Fill() const { return fill_; }
    ShotChangeEntryImplementation& Newest() { return entries_[newest_]; }
    ShotChangeEntryImplementation& Oldest() { return entries_[(newest_ + 1) % entries_.size()]; }

private:
    static constexpr std::uint32_t kSuppressed = kFade | kFlashBright | kFlashDark;
    static constexpr std::uint32_t kCutShadow = 10;
    ShotChangeEntryImplementation& Back(std::uint32_t delay) {
        const std::uint32_t size = static_cast<std::uint32_t>(entries_.size());
        return entries_[(newest_ + size - delay) % size];
    }
    std::vector<ShotChangeEntryImplementation> entries_;
    std::uint32_t fill_ = 0, newest_ = 0, mask_ = 0, countdown_ = 0;
};

class ShotChangeHandler : public IShotChangeHandler {
public:
    bool Configure(const ShotChangeParameter* block) override;
    void Reset() override;
    const ShotChangeEntry* AddFrame(std::uint32_t frame, const ShotChangeInput& input) override;
    const ShotChangeEntry* Flush() override;
    std::uint32_t GetDelay() const override { return delay_; }
    // Called for every frame with its derived values; a hook for observers.
    virtual void OnFrame(std::uint32_t, const ShotChangeInput&, std::uint32_t, std::uint32_t) {}

private:
    void MarkRun(int answer, const ShotChangeThreshold& detector, std::uint32_t begin,
                 std::uint32_t end);
    void FeedSmoothing(ShotChangeEntryImplementation& entry, bool filler);
    const ShotChangeEntry* Leaving();
    void ClearStream();

    ShotChangeSmooth smooth_;
    ShotChangeFade fade_;
    ShotChangeLower low_;
    ShotChangeHigher high_;
    ShotChangeMono mono_;
    ShotChangeWhite white_;
    ShotChangeBlack black_;
    ShotChangeMedian median_;
    std::uint32_t parameters_[kParameterCount] = {};
    std::uint32_t cutDelay_ = 0, fadeDelay_ = 0, flashDelay_ = 0, delay_ = 0;
    ShotChangeTimeline timeline_;
    std::uint32_t flushPosition_ = 0;
    bool flushing_ = false;
    bool cutArmed_ = false;
    int flashState_ = 0;
    bool configured_ = false;
};

// A new unconfigured handler, or null; the caller deletes it.
IShotChangeHandler* CreateShotChangeHandler();

}  // namespace ShotChangeLibrary
