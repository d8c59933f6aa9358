#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/avc/avc_parser.h"

namespace MXFMux {

// How an H.264 picture is coded, from its sequence parameter set and first
// slice header: a frame of frame macroblocks only (progressive), or
// interlaced (a field, or a frame of macroblock pairs that may each be coded
// as two fields: MBAFF). A frame of a sequence that may code fields picture
// by picture, without macroblock pairs, says neither.
enum class CodedLayout { kUnknown, kProgressive, kInterlaced };

class AvcCodedLayout final : private MPEG::AVCParser {
public:
    // Forgets the parameter sets seen (a new file).
    void Forget();
    // Begins a picture (access unit); the parameter sets seen stay known.
    void Begin();
    // Takes the picture's next bytes; true once its layout is known (no more
    // bytes are needed).
    bool Feed(const uint8_t* data, size_t length);
    // After the picture's bytes (or once Feed said true).
    CodedLayout Layout() const { return layout_; }

private:
    void SequenceParametersParsed(int32_t position,
                                  const MPEG::AVCSequenceParameters& sps) override;
    void SliceHeaderParsed(int32_t position, const MPEG::AVCSliceHeader& slice) override;

    bool macroblockPairs_ = false;  // the last sequence parameter set's
    bool sliceRead_ = false;
    CodedLayout layout_ = CodedLayout::kUnknown;
};

}  // namespace MXFMux
