#pragma once

#include <cstdint>

#include "formats/avc/avc_records.h"

namespace MPEG {

// Where each H.264 access unit begins, with or without access unit delimiters (H.264
// 7.4.1.2.3): at the first delimiter, SPS, PPS, SEI or NAL unit of types 14 to 18 after a
// picture's last slice, or else at the first slice of the next picture, the slice whose
// header differs from the slice before it as 7.4.1.2.4 tells (frame_num, the PPS, the
// field flags, nal_ref_idc being 0 in one only, the picture order count, IDR or not and
// idr_pic_id). Fed the NAL headers and slice headers a parser reports, in stream order; a
// slice whose header the parser could not read (no parameter set yet) still ends its
// picture's access unit for the units after it.
class AccessUnitStarts {
public:
    // The stream starts afresh (read from another place): the next unit that may begin an
    // access unit begins one.
    void Reset();
    // A NAL unit's header. True when the unit begins an access unit. A slice's answer
    // waits for its header (Slice); slices of data partitioning (types 2 to 4), which
    // carry none that is read, stay in the picture before.
    bool Nal(std::uint8_t nal_ref_idc, std::uint8_t nal_unit_type);
    // The header of the slice whose NAL header came last. True when the slice begins an
    // access unit: the first slice of a new picture with no other unit before it that
    // began the access unit.
    bool Slice(const AVCSliceHeader& slice);
    // Whether the slice Slice was given last is its picture's first (whether or not it
    // began the access unit).
    bool PictureBegan() const { return picture_began_; }

private:
    // The access unit in hand holds a picture's slices; a unit after them began the next
    // access unit; a slice's NAL header came and its header is awaited.
    bool picture_ = false;
    bool begun_ = false;
    bool slice_pending_ = false;
    bool picture_began_ = false;
    // The slice before (valid with picture_ and last_known_: its header was read).
    AVCSliceHeader last_{};
    bool last_known_ = false;
};

}  // namespace MPEG
