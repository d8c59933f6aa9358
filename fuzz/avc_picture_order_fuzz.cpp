// Where the MXF writer's H.264 indexer reads each picture's place in display order: the
// parameter sets and slice headers of an Annex B stream, NAL unit by NAL unit.
// fuzz-links: formats_mxf
#include <cstddef>
#include <cstdint>

#include "formats/mxf/avc_picture_order.h"
#include "fuzz/fuzz_support.h"

namespace {

void Nal(MXF::AvcPictureOrder& order, const std::uint8_t* nal, std::uint32_t length) {
    if (length == 0) return;
    const int type = nal[0] & 0x1f, referenceIdc = (nal[0] >> 5) & 3;
    std::int32_t rank = 0;
    if (type == 7) order.OnSequenceParameterSet(nal + 1, length - 1);
    if (type == 8) order.OnPictureParameterSet(nal + 1, length - 1);
    // A slice whose order does not read gives no rank.
    if (type >= 1 && type <= 5 &&
        order.OnSlice(nal + 1, length - 1, type, referenceIdc, rank) !=
            MXF::AvcPictureOrder::Order::kRank &&
        rank != 0)
        fuzzing::Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MXF::AvcPictureOrder order;
    const auto length = static_cast<std::uint32_t>(size > (1u << 20) ? (1u << 20) : size);
    // Each NAL unit: from its header byte after a start code to the next start code.
    bool inNal = false;
    std::uint32_t begin = 0;
    for (std::uint32_t i = 0; i + 3 <= length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if (inNal) Nal(order, data + begin, i - begin);
        begin = i + 3;
        inNal = true;
        i += 2;
    }
    if (inNal) Nal(order, data + begin, length - begin);
    return 0;
}
