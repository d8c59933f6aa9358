#pragma once

#include <cstdint>
#include <vector>

// The three per-plane numbers that travel with every frame: how much of the
// plane changed by about the most common amount since the previous frame,
// its mean and its standard deviation, each as a percentage.
struct PlaneStatistics {
    std::uint32_t similarity = 0;
    std::uint32_t mean = 50;
    std::uint32_t deviation = 0;
};

namespace ShotChangeLibrary {

// Rounded division and integer square root over one unsigned type.
template <typename T>
struct ROUNDUP {
    static T Divide(T value, T divisor) { return (value + divisor / 2) / divisor; }
};

template <typename T>
struct ISQRT {
    // Newton's iteration from the value itself, rounding each step up; 0 for
    // 0. It settles within a few dozen steps for any 32-bit value.
    static T Root(T value) {
        if (value == 0) return 0;
        T estimate = value;
        for (int round = 0; round < 64; ++round) {
            T next = static_cast<T>((estimate + value / estimate + 1) / 2);
            if (next == estimate) break;
            estimate = next;
        }
        return estimate;
    }
};

class IShotChangeComponent {
public:
    virtual ~IShotChangeComponent() = default;
    virtual bool Configure(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                           std::uint32_t step) = 0;
    virtual void Reset() = 0;
    virtual bool Process(const std::uint8_t* samples, PlaneStatistics* out) = 0;
};

// Statistics of one plane against the plane it saw last.
class ShotChangeComponent : public IShotChangeComponent,
                            protected ROUNDUP<std::uint32_t>,
                            protected ISQRT<std::uint32_t> {
public:
    ShotChangeComponent() = default;

    // Resets first when configured; the previous plane starts all zero, so
    // the first frame is measured against black. False when memory fails or
    // the plane is empty.
    bool Configure(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                   std::uint32_t step) override;
    void Reset() override;
    // False when not configured.
    bool Process(const std::uint8_t* samples, PlaneStatistics* out) override;

    bool IsConfigured() const { return configured_; }

private:
    static constexpr int kBins = 65;
    static constexpr int kCentre = 32;
    // The bin of the window's centre: 0, +1, -1, +2, -2 ... +30, -30, first
    // strictly largest count wins.
    int ModalDifference() const;

    std::uint32_t histogram_[kBins] = {};
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t stride_ = 0;
    std::uint32_t step_ = 0;
    std::uint32_t count_ = 0;
    std::vector<std::uint8_t> previous_;
    bool configured_ = false;
};

// Allocates and constructs one component, or null.
ShotChangeComponent* shot_change_component_new();

}  // namespace ShotChangeLibrary
