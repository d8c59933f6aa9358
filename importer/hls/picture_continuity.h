#pragma once
// The pictures of a video stream keep an index for every frame of the timeline. A
// lost segment (or a seek that lands in one) leaves indexes that no picture fills:
// they are named as lost, so that readers of the stream move past them, and the
// pictures after them are taken only from the next key picture on, a random access point
// (an IDR, an I picture or a recovery point): the ones before it would be decoded without
// their references.

#include <cstdint>

namespace DPIPEL {

class PictureContinuity {
public:
    // A hole longer than this (a stream timed far off) is not filled picture by picture.
    static constexpr int64_t kMostLost = int64_t(1) << 16;

    struct Step {
        int64_t lostFrom = 0;  // [lostFrom, lostTo): indexes no picture will fill
        int64_t lostTo = 0;
        bool take = true;  // false: this picture is lost too
        // A key picture taken after pictures were lost or the stream went on from elsewhere:
        // what the pictures after it may refer to from before it is lost; the pictures from
        // `wantedFrom` on are wanted (-1: not known).
        bool afresh = false;
        int64_t wantedFrom = -1;
        // Lost (this picture, or the indexes before it) because it lies before the stream's
        // first random access point: the stream was taken up mid-way.
        bool beforeFirstKey = false;
        // The stream's first key picture: nothing before it was read.
        bool firstKey = false;
    };

    // The stream goes on from `expected` (a seek's target); -1: from wherever the next
    // picture is. Pictures before the next key picture are not decodable.
    void Restart(int64_t expected);
    // The stream begins at index `first`: a first picture that comes later (the segments
    // before it are gaps) leaves the indexes before it lost, as a hole does. Pictures
    // before the stream's first key picture are lost (it was taken up mid-way), and that
    // key picture is taken afresh (its leading pictures refer to none read).
    void Begin(int64_t first);
    // The picture at `index`, key or not, has come; `references_kept`: every picture it
    // may refer to was taken (only pictures no other refers to were lost before it).
    Step Next(int64_t index, bool key, bool references_kept = false);
    // The picture just taken shows on the indexes up to `to` too.
    void Extend(int64_t to) {
        if (to > expected_) expected_ = to;
    }
    // The index the next picture is awaited at; -1 when not known yet.
    int64_t Expected() const { return expected_; }

private:
    int64_t expected_ = -1;
    bool awaitingKey_ = false;
    bool beforeFirstKey_ = false;
};

}  // namespace DPIPEL
