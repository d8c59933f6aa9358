// The H.264 parser (Annex B, with its SEI, VUI and HRD reading) and the
// parameter-set scanner in both of its framings.
// fuzz-links: formats_avc
#include <cstddef>
#include <cstdint>

#include "formats/avc/avc_param_set_scanner.h"
#include "formats/avc/mpeg4_avc_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

// Checks what the parser reports from inside its callbacks, so a bad pointer, length or value
// stops the run at the report that carried it.
class Avc : public MPEG::MPEG4AVCParser {
public:
    std::uint32_t sum = 0;

protected:
    void OnUserDataUnregistered(int32_t, const uint8_t* uuid, int32_t) override {
        sum += fuzzing::Touch(uuid, 16);
    }
    // The identifier must be readable for 16 bytes on each call. A negative count aborts in Touch,
    // while a count of zero passes even with null bytes.
    void OnUserDataBytes(int32_t, const uint8_t* uuid, const uint8_t* bytes,
                         int32_t count) override {
        sum += fuzzing::Touch(uuid, 16) + fuzzing::Touch(bytes, count);
    }
    void OnBufferingPeriod(int32_t, const MPEG::AVCBufferingPeriod& period) override {
        // The count never exceeds the arrays it describes.
        if (period.cpb_count < 0 || period.cpb_count > 32) fuzzing::Fail();
    }
    void OnSequenceParameters(int32_t, const MPEG::AVCSequenceParameters& sps) override {
        // The cycle length is checked for order type 1 only: 255 passes, 256 fails.
        if (sps.pic_order_cnt_type == 1 && sps.num_ref_frames_in_pic_order_cnt_cycle > 255)
            fuzzing::Fail();
        // Every scale of a reported SPS is a value of 1 to 255 (delta_scale in -128..127).
        if (sps.seq_scaling_matrix_present_flag) {
            for (const auto& list : sps.ScalingList4x4)
                for (int32_t scale : list)
                    if (scale < 1 || scale > 255) fuzzing::Fail();
            for (const auto& list : sps.ScalingList8x8)
                for (int32_t scale : list)
                    if (scale < 1 || scale > 255) fuzzing::Fail();
        }
    }
};

// Feeds one scanner in pieces, then reads both stored parameter sets to their reported lengths, so
// a length beyond the storage shows up under AddressSanitizer.
void Scan(int mode, const std::uint8_t* data, std::size_t size) {
    MPEG::AVCParamSetScanner scanner(mode);
    fuzzing::FeedInPieces(data, size, [&](const std::uint8_t* piece, std::size_t length) {
        scanner.Feed(piece, static_cast<int32_t>(length));
    });
    fuzzing::Touch(scanner.Sps().Data(), scanner.Sps().Length());
    fuzzing::Touch(scanner.Pps().Data(), scanner.Pps().Length());
    if (scanner.Sps().Length() > scanner.Sps().Capacity()) fuzzing::Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The 1 MiB limit also keeps the casts of size to int32_t lossless.
    if (size > (1u << 20)) return 0;
    Avc whole;
    // Set on this parser only; the two parsers' results are not compared.
    whole.SetSavedReportErrors(1);
    Avc pieces;
    fuzzing::FeedWholeAndInPieces(whole, pieces, data, size);
    // A default-constructed scanner takes the input in one call, where Scan splits it.
    MPEG::AVCParamSetScanner scanner;
    scanner.Feed(data, static_cast<int32_t>(size));
    Scan(0, data, size);
    Scan(1, data, size);
    return 0;
}
