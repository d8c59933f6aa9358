/*
 * Runs three sliding-window filters over a series of numbers: a weighted average, a detector of a
 * fall followed by a rise, and a running median. Each keeps its latest values in a ring of odd
 * size; once position_ has advanced, it points at the oldest value and position_ + half_ at the
 * middle one. Results concern that middle value, so they lag the input by half_ values. Configure
 * must succeed before Update reports anything, and Clear restarts a filter without losing its
 * configuration.
 */
#include "jobengine/shotchange/shot_change_filters.h"

#include <algorithm>
#include <new>

namespace ShotChangeLibrary {

namespace {

// Ring storage of `size` zeroed values; false when memory fails.
bool MakeRing(std::vector<std::uint32_t>* ring, std::uint32_t size) {
    try {
        ring->assign(size, 0);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

bool ShotChangeSmooth::Configure(std::uint32_t window) {
    Reset();
    if (window < 3) return false;
    // An even window is widened by one so that it has a middle: 4 gives size_ 5 and half_ 2.
    size_ = window | 1;
    half_ = window / 2;
    if (!MakeRing(&ring_, size_) || !MakeRing(&weights_, size_)) {
        Reset();
        return false;
    }
    // Symmetric weights growing by half, half - 1, ... toward the centre.
    std::uint32_t weight = 1;
    // For half_ 2 the weights become 1, 3, 4, 3, 1, with a sum of 12.
    for (std::uint32_t i = 0; i < half_; ++i) {
        weights_[i] = weights_[size_ - 1 - i] = weight;
        weight += half_ - i;
    }
    weights_[half_] = weight;
    weightSum_ = 0;
    for (std::uint32_t w : weights_) weightSum_ += w;
    return true;
}

void ShotChangeSmooth::Reset() {
    size_ = half_ = weightSum_ = 0;
    ring_.clear();
    weights_.clear();
    Clear();
}

// The ring may keep old values, since Update reports nothing until size_ new ones have replaced
// them.
void ShotChangeSmooth::Clear() {
    position_ = fill_ = 0;
}

bool ShotChangeSmooth::Update(std::uint32_t value, std::uint32_t* smoothed,
                              std::int32_t* difference) {
    if (size_ == 0) return false;
    ring_[position_] = value;
    position_ = (position_ + 1) % size_;
    if (fill_ < size_) ++fill_;
    if (fill_ < size_) return false;
    std::uint32_t total = 0;
    // Starting at position_, the oldest value, lines the ring up with the weights. With window 5
    // the values 0, 0, 12, 0, 0 give 48 / 12 = 4 and a difference of 8.
    for (std::uint32_t i = 0; i < size_; ++i) total += ring_[(position_ + i) % size_] * weights_[i];
    *smoothed = total / weightSum_;
    *difference = static_cast<std::int32_t>(ring_[(position_ + half_) % size_]) -
                  static_cast<std::int32_t>(*smoothed);
    return true;
}

bool ShotChangeFade::Configure(std::uint32_t window) {
    Reset();
    size_ = window | 1;
    half_ = window / 2;
    if (!MakeRing(&ring_, size_)) {
        Reset();
        return false;
    }
    return true;
}

void ShotChangeFade::Reset() {
    size_ = half_ = 0;
    ring_.clear();
    Clear();
}

void ShotChangeFade::Clear() {
    position_ = count_ = previous_ = 0;
    state_ = 0;
    hasPrevious_ = false;
}

// State 0 waits for a fall, state 1 counts steps down and state 2 steps up; a level value counts
// toward the direction in progress. With window 5 the values 90, 50, 10, 40, 80 report on the last
// one, with a depth of 10 - 90 = -80.
bool ShotChangeFade::Update(std::uint32_t value, std::int32_t* depth) {
    if (size_ == 0) return false;
    ring_[position_] = value;
    const std::uint32_t newest = position_;
    position_ = (position_ + 1) % size_;
    const bool first = !hasPrevious_;
    const std::int64_t diff = static_cast<std::int64_t>(value) - previous_;
    previous_ = value;
    hasPrevious_ = true;
    if (first) return false;

    switch (state_) {
        case 0:
            if (diff < 0) {
                state_ = 1;
                count_ = 1;
            }
            return false;
        case 1:
            if (diff > 0) {
                // count_ stops at half_, so a longer fall also qualifies, while a rise that comes
                // sooner returns to state 0.
                if (count_ == half_) {
                    state_ = 2;
                    count_ = 1;
                } else {
                    state_ = 0;
                    count_ = 0;
                }
            } else if (count_ < half_) {
                ++count_;
            }
            return false;
        default:
            if (diff < 0) {
                state_ = 1;
                count_ = 1;
                return false;
            }
            if (++count_ < half_) return false;
            {
                const std::uint32_t oldest = ring_[position_];
                const std::uint32_t centre = ring_[(position_ + half_) % size_];
                *depth = static_cast<std::int32_t>(centre) -
                         static_cast<std::int32_t>(std::max(oldest, ring_[newest]));
            }
            state_ = 0;
            count_ = 0;
            return true;
    }
}

bool ShotChangeMedian::Configure(std::uint32_t window) {
    Reset();
    if (window < 3) return false;
    size_ = window | 1;
    half_ = window / 2;
    if (!MakeRing(&ring_, size_) || !MakeRing(&sorted_, size_)) {
        Reset();
        return false;
    }
    return true;
}

void ShotChangeMedian::Reset() {
    size_ = half_ = 0;
    ring_.clear();
    sorted_.clear();
    Clear();
}

// Update looks up the ring's oldest value in sorted_, so both arrays must hold the same values;
// zeroing them together keeps that true.
void ShotChangeMedian::Clear() {
    position_ = fill_ = 0;
    std::fill(ring_.begin(), ring_.end(), 0);
    std::fill(sorted_.begin(), sorted_.end(), 0);
}

bool ShotChangeMedian::Update(std::uint32_t value, std::uint32_t* median,
                              std::int32_t* difference) {
    if (size_ == 0) return false;
    // The oldest value leaves the sorted array, the new one is inserted in
    // its place and moved to keep the order.
    const std::uint32_t oldest = ring_[position_];
    // With window 3 the values 5, 9, 7 leave sorted_ as 5, 7, 9: the median is 7, the middle value
    // 9 and the difference 2.
    auto slot = std::lower_bound(sorted_.begin(), sorted_.end(), oldest);
    *slot = value;
    while (slot != sorted_.begin() && *(slot - 1) > *slot) {
        std::iter_swap(slot - 1, slot);
        --slot;
    }
    while (slot + 1 != sorted_.end() && *(slot + 1) < *slot) {
        std::iter_swap(slot + 1, slot);
        ++slot;
    }
    ring_[position_] = value;
    position_ = (position_ + 1) % size_;
    if (fill_ < size_) ++fill_;
    if (fill_ < size_) return false;
    *median = sorted_[half_];
    *difference = static_cast<std::int32_t>(ring_[(position_ + half_) % size_]) -
                  static_cast<std::int32_t>(*median);
    return true;
}

}  // namespace ShotChangeLibrary
