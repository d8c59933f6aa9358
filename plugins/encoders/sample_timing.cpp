/*
 * Tracks samples between submission to a codec and delivery of its output. SAMPLECOUNT limits how
 * many go in while none comes out, and SAMPLETIMINGFIFO queues their times so that Pop can give
 * each access unit its own times and a presentation offset.
 */
#include "plugins/encoders/sample_timing.h"

#include <algorithm>

#include "plugins/encoders/encoder_results.h"

using QXLibrary::CriticalSectionGuard;

std::int32_t SAMPLECOUNT::CountSubmission() {
    CriticalSectionGuard hold(section_);
    // Counted even when the sample is then refused.
    ++submitted_;
    if (inFlight_ == kLimit) return KelixResult::kCodecSampleDifferenceExceeded;
    ++inFlight_;
    return KelixResult::kOk;
}

void SAMPLECOUNT::CountDelivery() {
    CriticalSectionGuard hold(section_);
    ++delivered_;
    // One delivery clears the whole count, so the limit applies to submissions since the last
    // delivery.
    inFlight_ = 0;
}

void SAMPLECOUNT::Reset() {
    CriticalSectionGuard hold(section_);
    inFlight_ = 0;
    submitted_ = 0;
    delivered_ = 0;
}

std::int64_t SAMPLECOUNT::InFlight() {
    CriticalSectionGuard hold(section_);
    return inFlight_;
}

std::int32_t SAMPLECOUNT::Submitted() {
    CriticalSectionGuard hold(section_);
    return submitted_;
}

std::int32_t SAMPLECOUNT::Delivered() {
    CriticalSectionGuard hold(section_);
    return delivered_;
}

std::int32_t SAMPLETIMINGFIFO::Push(std::int64_t start, std::int64_t end) {
    CriticalSectionGuard hold(section_);
    const std::int64_t next = (write_ + 1) % kEntries;
    // One slot stays empty, since read_ equal to write_ means an empty ring; at most kEntries - 1
    // entries fit.
    if (next == read_) return KelixResult::kCodecPutSampleTimingFailed;
    ring_[write_] = Entry{start, end};
    write_ = next;
    return KelixResult::kOk;
}

std::int32_t SAMPLETIMINGFIFO::Pop(std::int64_t libraryTime, std::int64_t* start, std::int64_t* end,
                                   std::int64_t* presentationOffset) {
    CriticalSectionGuard hold(section_);
    const std::int64_t held = Held();
    // The access unit's own times: the entry as far past the read index as
    // access units went out since.
    if (depth_ >= held) return KelixResult::kDecoderInternal;
    const Entry own = ring_[(read_ + depth_) % kEntries];
    // The entry whose start is the library's time (after the learned offset)
    // within a window that widens with every step.
    std::int64_t matched = 0;
    // With offset_ 0, starts 0, 40, 80 and libraryTime 43, entry 0 misses (43 against window 5)
    // and entry 1 matches (3 against 10). offset_ becomes 3, and with depth_ 0 the presentation
    // offset is 40.
    for (std::int64_t j = 0;; ++j) {
        if (j >= held) return KelixResult::kCodecGetSampleTimingFailed;
        const std::int64_t t = ring_[(read_ + j) % kEntries].start;
        const std::int64_t diff = (libraryTime - offset_) - t;
        const std::int64_t window = 5 * (j + 1);
        if (diff >= -window && diff <= window) {
            offset_ += diff;
            matched = t;
            break;
        }
        // Starts are taken to ascend, so later entries would lie even further ahead.
        if (diff < 0) return KelixResult::kCodecGetSampleTimingFailed;
    }
    // Some entries already passed stay in the ring, as a later library time may match an earlier
    // start.
    if (depth_ > kKeptBehind) {
        read_ = (read_ + std::min(depth_ - kKeptBehind, held)) % kEntries;
        depth_ = kKeptBehind;
    }
    *start = own.start;
    *end = own.end;
    ++depth_;
    *presentationOffset = matched - own.start;
    return KelixResult::kOk;
}

void SAMPLETIMINGFIFO::Reset() {
    CriticalSectionGuard hold(section_);
    read_ = 0;
    write_ = 0;
    offset_ = 0;
    depth_ = 0;
}
