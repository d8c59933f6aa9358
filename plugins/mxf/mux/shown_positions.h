#pragma once

#include <cstdint>
#include <set>

namespace MXFMux {

// Whether the pictures, in the order they are coded, name every edit unit
// once: a frame-wrapped file shows one picture in each edit unit, so a
// picture missing (a dropped frame, a hole in the input) or two pictures
// naming one edit unit would put every later picture off its sound.
// Positions are counted in edit units from the first picture coded.
class ShownPositions {
public:
    // The most pictures a decoder may hold back for reordering (its picture
    // buffer): a position still not named when more pictures shown after it
    // have come is a hole.
    static constexpr std::size_t kMostHeldBack = 16;

    enum class Fault { kNone, kMissing, kTwice };

    Fault Note(int64_t position);
    // After the last picture: a position below the last one named that no
    // picture named.
    Fault End();

    // The first fault's edit units: first to last missing, or the one named
    // twice (first == last).
    int64_t First() const { return first_; }
    int64_t Last() const { return last_; }

private:
    Fault Missing();

    // Every position below is named.
    int64_t complete_ = 0;
    // Named positions above complete_, and those before the first picture
    // (leading pictures of an open GOP).
    std::set<int64_t> ahead_;
    std::set<int64_t> leading_;
    int64_t first_ = 0;
    int64_t last_ = 0;
};

}  // namespace MXFMux
