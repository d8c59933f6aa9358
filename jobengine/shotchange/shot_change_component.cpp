/*
 * Measures how an image plane differs from the one before it. Configure must succeed before
 * Process, and it sizes the copy of the previous plane that Process compares against and
 * overwrites on each call. Process makes one pass for the mean, then a second for the squared
 * deviations and the histogram of differences, in which ModalDifference finds the centre of the
 * window behind the similarity figure.
 */
#include "jobengine/shotchange/shot_change_component.h"

#include <cstring>
#include <new>

namespace ShotChangeLibrary {

// Differences beyond this many bins from the centre are counted but never
// chosen, so the five-bin window around the mode stays inside the histogram.
constexpr int kModalReach = 30;

bool ShotChangeComponent::Configure(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                    std::uint32_t step) {
    // Reset runs before the checks, so a refused size leaves the component unconfigured rather
    // than on its old settings.
    if (configured_) Reset();
    const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
    // An empty plane has no mean.
    if (count == 0 || count > 0x7FFFFFFFu) return false;
    try {
        previous_.assign(static_cast<std::size_t>(count), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    width_ = width;
    height_ = height;
    stride_ = stride;
    step_ = step;
    count_ = static_cast<std::uint32_t>(count);
    configured_ = true;
    return true;
}

void ShotChangeComponent::Reset() {
    // Swapping with an empty vector gives up the storage, which clear() would keep as capacity.
    std::vector<std::uint8_t>().swap(previous_);
    width_ = height_ = stride_ = step_ = count_ = 0;
    configured_ = false;
}

int ShotChangeComponent::ModalDifference() const {
    int best = 0;
    for (int distance = 1; distance <= kModalReach; ++distance) {
        if (histogram_[kCentre + distance] > histogram_[kCentre + best]) best = distance;
        if (histogram_[kCentre - distance] > histogram_[kCentre + best]) best = -distance;
    }
    return best;
}

bool ShotChangeComponent::Process(const std::uint8_t* samples, PlaneStatistics* out) {
    if (!configured_ || samples == nullptr || out == nullptr) return false;
    const std::uint32_t n = count_;

    std::uint32_t sum = 0;
    for (std::uint32_t row = 0; row < height_; ++row) {
        const std::uint8_t* line = samples + static_cast<std::size_t>(row) * stride_;
        for (std::uint32_t column = 0; column < width_; ++column)
            sum += line[static_cast<std::size_t>(column) * step_];
    }
    const std::uint32_t mean = Divide(sum, n);

    std::memset(histogram_, 0, sizeof histogram_);
    std::uint32_t squares = 0;
    std::uint8_t* previous = previous_.data();
    for (std::uint32_t row = 0; row < height_; ++row) {
        const std::uint8_t* line = samples + static_cast<std::size_t>(row) * stride_;
        for (std::uint32_t column = 0; column < width_; ++column) {
            const int s = line[static_cast<std::size_t>(column) * step_];
            const int change = static_cast<int>(*previous) - s;
            // Changes beyond 32 either way get no bin but still count in n, so they lower the
            // similarity.
            if (change >= -kCentre && change <= kCentre) ++histogram_[kCentre + change];
            *previous++ = static_cast<std::uint8_t>(s);
            // The difference wraps when s is below the mean, yet its square comes out right modulo
            // 2^32: s = 10 and mean = 12 give 4.
            const std::uint32_t off = static_cast<std::uint32_t>(s) - mean;
            squares += off * off;
        }
    }
    const std::uint32_t deviation = Root(Divide(squares, n));

    const int mode = kCentre + ModalDifference();
    std::uint32_t near = 0;
    // In a plane that brightens evenly by 5 every change is -5, so bins 25 to 29 hold all samples
    // and the similarity is 100.
    for (int bin = mode - 2; bin <= mode + 2; ++bin) near += histogram_[bin];

    out->similarity = Divide(near * 100, n);
    out->mean = (mean * 100 + 127) / 255;
    out->deviation = (deviation * 100 + 127) / 255;
    return true;
}

ShotChangeComponent* shot_change_component_new() {
    return new (std::nothrow) ShotChangeComponent();
}

}  // namespace ShotChangeLibrary
