#pragma once

#include <cstdint>
#include <vector>

// The small filters the shot-change handler runs over its per-frame values.
namespace ShotChangeLibrary {

// Weighted moving average over an odd window; reports the window's centre
// value against the average.
class ShotChangeSmooth {
public:
    // False for a window below 3 or when memory fails.
    bool Configure(std::uint32_t window);
    void Reset();
    void Clear();
    // False until the window is full.
    bool Update(std::uint32_t value, std::uint32_t* smoothed, std::int32_t* difference);
    std::uint32_t Size() const { return size_; }
    std::uint32_t Half() const { return half_; }
    const std::vector<std::uint32_t>& Weights() const { return weights_; }

private:
    std::uint32_t size_ = 0, half_ = 0, weightSum_ = 0, position_ = 0, fill_ = 0;
    std::vector<std::uint32_t> ring_, weights_;
};

// Finds dips: a fall over at least `half` steps followed by a rise of
// `half` steps; the depth is the centre against the higher of the ends.
class ShotChangeFade {
public:
    bool Configure(std::uint32_t window);
    void Reset();
    void Clear();
    bool Update(std::uint32_t value, std::int32_t* depth);
    std::uint32_t Size() const { return size_; }
    std::uint32_t Half() const { return half_; }

private:
    std::uint32_t size_ = 0, half_ = 0, position_ = 0;
    int state_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t previous_ = 0;
    bool hasPrevious_ = false;
    std::vector<std::uint32_t> ring_;
};

// Running median over an odd window, kept sorted by insertion.
class ShotChangeMedian {
public:
    bool Configure(std::uint32_t window);
    void Reset();
    void Clear();
    bool Update(std::uint32_t value, std::uint32_t* median, std::int32_t* difference);
    std::uint32_t Size() const { return size_; }
    std::uint32_t Half() const { return half_; }

private:
    std::uint32_t size_ = 0, half_ = 0, position_ = 0, fill_ = 0;
    std::vector<std::uint32_t> sorted_, ring_;
};

// A run of frames passing Test: Update answers 1 when the run reaches its
// length, 2 when a run that had reached it ends, else 0.
class ShotChangeThreshold {
public:
    virtual ~ShotChangeThreshold() = default;
    bool Configure(std::uint32_t run, std::uint32_t threshold) {
        run_ = run;
        threshold_ = threshold;
        count_ = 0;
        return true;
    }
    void Reset() { run_ = threshold_ = count_ = 0; }
    void ClearRun() { count_ = 0; }
    int Update(std::uint32_t value) {
        if (Test(value)) return ++count_ == run_ ? 1 : 0;
        const bool ended = count_ >= run_;
        count_ = 0;
        return ended ? 2 : 0;
    }
    virtual std::uint32_t StartDelay() const { return run_ - 1; }
    virtual std::uint32_t EndDelay() const { return 1; }
    virtual bool Test(std::uint32_t value) const = 0;

    std::uint32_t Threshold() const { return threshold_; }
    std::uint32_t Run() const { return run_; }

protected:
    std::uint32_t threshold_ = 0, run_ = 0, count_ = 0;
};

class ShotChangeLower : public ShotChangeThreshold {
public:
    bool Test(std::uint32_t value) const override { return threshold_ >= value; }
    std::uint32_t EndDelay() const override { return 2; }
};

class ShotChangeHigher : public ShotChangeThreshold {
public:
    bool Test(std::uint32_t value) const override { return value >= threshold_; }
    std::uint32_t StartDelay() const override { return run_; }
};

class ShotChangeMonoHelper {};

class ShotChangeMono : public ShotChangeThreshold, public ShotChangeMonoHelper {
public:
    bool Test(std::uint32_t value) const override { return threshold_ >= value; }
};

// White (level 0, not inverted) or black (level 100, inverted) pictures by
// their luma; a coloured picture is never white.
class ShotChangeBlackWhite : public ShotChangeThreshold, public ShotChangeMonoHelper {
public:
    ShotChangeBlackWhite(std::uint32_t level, bool inverted) : level_(level), inverted_(inverted) {}
    bool Test(std::uint32_t value) const override {
        return inverted_ ? threshold_ >= value : value >= threshold_;
    }
    int UpdateLevel(std::uint32_t luma, bool neutral) {
        return Update(!inverted_ && !neutral ? level_ : luma);
    }

private:
    std::uint32_t level_;
    bool inverted_;
};

class ShotChangeWhite : public ShotChangeBlackWhite {
public:
    ShotChangeWhite() : ShotChangeBlackWhite(0, false) {}
};

class ShotChangeBlack : public ShotChangeBlackWhite {
public:
    ShotChangeBlack() : ShotChangeBlackWhite(100, true) {}
};

}  // namespace ShotChangeLibrary
