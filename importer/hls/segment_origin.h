#pragma once
// The segment a picture's bytes came from, as a pipeline sample carries it: the decoder
// tells the pictures it found damaged against it, and its report names the segment, as
// the report of a segment's lost frames does.

#include <cstdint>
#include <string>
#include <vector>

#include "importer/base/sample_origin.h"

namespace HLS {

class Segment_Impl;

class SegmentOrigin final : public DPIPEL::SampleOrigin {
public:
    // The segment as read for the stream of `kind` (2 video) and rendition `index` of the
    // clip tagged `clip`.
    SegmentOrigin(const Segment_Impl& segment, std::int32_t kind, std::int32_t index,
                  std::uint32_t clip);

    void DamageReport(const std::vector<std::int64_t>& frames, std::uint64_t& p1,
                      std::uint64_t& p2) const override;
    void DropReport(std::uint64_t p1) const override;
    bool Same(const DPIPEL::SampleOrigin& other) const override;
    // True when it names the bytes of `segment`.
    bool Names(const Segment_Impl& segment) const;

    // Frames in ascending order as a reader takes them in: "52, 57-60".
    static std::string FrameList(const std::vector<std::int64_t>& frames);

private:
    std::string uri_;
    std::uint64_t range_offset_ = 0;
    std::uint64_t range_length_ = 0;
    double start_ = 0.0;
    std::int32_t kind_ = 2;
    std::int32_t index_ = 0;
    std::uint32_t clip_ = 0;
};

}  // namespace HLS
