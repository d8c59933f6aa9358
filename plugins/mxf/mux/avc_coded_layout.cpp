/*
 * Tells how a picture is coded by letting the AVC parser call back for parameter sets and slice
 * headers, and stopping at the first slice.
 */
#include "plugins/mxf/mux/avc_coded_layout.h"

#include <algorithm>

namespace MXFMux {

void AvcCodedLayout::Forget() {
    Reset(0, 0);
    macroblockPairs_ = false;
    sliceRead_ = false;
    layout_ = CodedLayout::kUnknown;
}

void AvcCodedLayout::Begin() {
    Reset(2, 0);
    sliceRead_ = false;
    layout_ = CodedLayout::kUnknown;
}

bool AvcCodedLayout::Feed(const uint8_t* data, size_t length) {
    // The first slice header says it; the rest of the picture is not read.
    constexpr size_t kPiece = 4096;
    // sliceRead_ is tested between pieces, so 10000 bytes go as 4096, 4096 and 1808 unless a slice
    // header ends the loop sooner.
    for (size_t at = 0; at < length && !sliceRead_; at += kPiece)
        MPEG::AVCParser::Feed(data + at, static_cast<int32_t>(std::min(kPiece, length - at)));
    return sliceRead_;
}

void AvcCodedLayout::SequenceParametersParsed(int32_t, const MPEG::AVCSequenceParameters& sps) {
    macroblockPairs_ = sps.frame_mbs_only_flag == 0 && sps.mb_adaptive_frame_field_flag != 0;
}

void AvcCodedLayout::SliceHeaderParsed(int32_t, const MPEG::AVCSliceHeader& slice) {
    if (sliceRead_) return;
    sliceRead_ = true;
    // With field_coding_flag set, a frame without macroblock pairs matches neither branch and
    // stays kUnknown.
    if (slice.field_coding_flag == 0)
        layout_ = CodedLayout::kProgressive;
    else if (slice.field_pic_flag != 0 || macroblockPairs_)
        layout_ = CodedLayout::kInterlaced;
}

}  // namespace MXFMux
