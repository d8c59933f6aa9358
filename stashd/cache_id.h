#pragma once
// Numbers of segment caches: (hi, lo) with lo 0 to 49, so each cache folder "SC_<hi>"
// holds at most 50 caches, and the set of numbers in use.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include <boost/system/error_code.hpp>

namespace KRVD {

class CacheID {
public:
    static constexpr std::uint32_t PerFolder = 50;
    static constexpr std::uint32_t LinearCount = 65536u * PerFolder;

    constexpr CacheID() = default;
    constexpr explicit CacheID(std::uint32_t value) : value_(value) {}
    static constexpr CacheID FromParts(std::uint16_t hi, std::uint16_t lo) {
        return CacheID((static_cast<std::uint32_t>(hi) << 16) | lo);
    }
    // (hi + lo / 50, lo mod 50): a second number of 50 or more rolls into the next folder.
    static std::optional<CacheID> FromLinear(std::uint64_t linear);

    std::uint32_t value() const { return value_; }
    std::uint16_t hi() const { return static_cast<std::uint16_t>(value_ >> 16); }
    std::uint16_t lo() const { return static_cast<std::uint16_t>(value_ & 0xFFFF); }
    bool valid() const { return lo() < PerFolder; }
    std::uint32_t linear() const { return hi() * PerFolder + lo(); }
    std::string Text() const;

    friend bool operator==(CacheID a, CacheID b) { return a.value_ == b.value_; }
    friend bool operator<(CacheID a, CacheID b) { return a.value_ < b.value_; }

private:
    std::uint32_t value_ = 0;
};

std::ostream& operator<<(std::ostream& os, CacheID id);

// Numbers in use, as runs of consecutive numbers that never touch or overlap.
class CacheIDSet {
public:
    // The lowest free number; none when every number is in use.
    std::optional<CacheID> Allocate();
    // KRVD 14 when the number is in use already, KRVD 13 for a number that cannot exist.
    boost::system::error_code Reserve(CacheID id);
    // KRVD 13 when the number is not in use.
    boost::system::error_code Release(CacheID id);

    bool Contains(CacheID id) const;
    void Clear() { runs_.clear(); }
    // Runs as (first linear number, count).
    const std::map<std::uint32_t, std::uint32_t>& runs() const { return runs_; }

private:
    void Insert(std::uint32_t linear);
    std::map<std::uint32_t, std::uint32_t> runs_;
};

}  // namespace KRVD
