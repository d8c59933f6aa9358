#pragma once

// Builds small H.264 Annex B streams bit by bit for the parser's tests.
#include <cstdint>
#include <vector>

namespace parsers_test {

class BitWriter {
public:
    void U(int n, uint64_t v) {
        for (int i = n - 1; i >= 0; --i) Bit(static_cast<int>((v >> i) & 1));
    }
    void Ue(uint32_t v) {
        const uint64_t code = uint64_t{v} + 1;
        int bits = 0;
        while ((code >> bits) > 1) ++bits;
        U(bits, 0);
        U(bits + 1, code);
    }
    void Se(int32_t v) {
        Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v));
    }
    void Byte(uint8_t b) { U(8, b); }
    void Bytes(const std::vector<uint8_t>& b) {
        for (uint8_t x : b) Byte(x);
    }
    // rbsp_trailing_bits: a one, then zeros to the byte boundary.
    void Trailing() {
        Bit(1);
        while (count_ % 8 != 0) Bit(0);
    }
    void Align() {
        while (count_ % 8 != 0) Bit(0);
    }
    const std::vector<uint8_t>& Data() const { return bytes_; }

private:
    void Bit(int b) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
        ++count_;
    }
    std::vector<uint8_t> bytes_;
    int count_ = 0;
};

// Inserts emulation-prevention bytes where the payload would imitate a start code.
inline std::vector<uint8_t> Escape(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A NAL unit with a start code of startZeros zero bytes and 0x01.
inline std::vector<uint8_t> Nal(uint8_t header, const std::vector<uint8_t>& rbsp,
                                int startZeros = 3) {
    std::vector<uint8_t> out(static_cast<size_t>(startZeros), 0);
    out.push_back(1);
    out.push_back(header);
    const std::vector<uint8_t> escaped = Escape(rbsp);
    out.insert(out.end(), escaped.begin(), escaped.end());
    return out;
}

inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// A Main-profile SPS, 320x240, POC type 0, optionally with a VUI of timing
// info, NAL HRD (cpbCount CPB specifications) and pic_struct_present_flag.
// Field-coded (frame_mbs_only_flag 0) when fieldCoded: 320x480 in frames.
inline std::vector<uint8_t> SimpleSps(bool vui, bool hrd = false, bool picStruct = false,
                                      int timeOffsetLength = 24, uint32_t cpbCount = 2,
                                      bool fieldCoded = false) {
    BitWriter w;
    w.U(8, 77);
    w.U(8, 0x40);
    w.U(8, 30);
    w.Ue(0);  // seq_parameter_set_id
    w.Ue(0);  // log2_max_frame_num_minus4
    w.Ue(0);  // pic_order_cnt_type
    w.Ue(2);  // log2_max_pic_order_cnt_lsb_minus4
    w.Ue(1);  // max_num_ref_frames
    w.U(1, 0);
    w.Ue(19);                    // 320 / 16 - 1
    w.Ue(14);                    // 240 / 16 - 1
    w.U(1, fieldCoded ? 0 : 1);  // frame_mbs_only_flag
    if (fieldCoded) w.U(1, 0);   // mb_adaptive_frame_field_flag
    w.U(1, 1);                   // direct_8x8_inference_flag
    w.U(1, 0);                   // frame_cropping_flag
    w.U(1, vui ? 1 : 0);
    if (vui) {
        w.U(1, 0);  // aspect ratio
        w.U(1, 0);  // overscan
        w.U(1, 0);  // video signal type
        w.U(1, 0);  // chroma location
        w.U(1, 1);  // timing
        w.U(32, 1001);
        w.U(32, 60000);
        w.U(1, 1);
        w.U(1, hrd ? 1 : 0);
        if (hrd) {
            w.Ue(cpbCount - 1);  // cpb_cnt_minus1
            w.U(4, 2);
            w.U(4, 3);
            for (uint32_t i = 0; i < cpbCount && i < 64; ++i) {  // enough to be refused
                w.Ue(1000 + i);
                w.Ue(2000 + i);
                w.U(1, i & 1);
            }
            w.U(5, 23);  // initial_cpb_removal_delay_length_minus1
            w.U(5, 15);  // cpb_removal_delay_length_minus1
            w.U(5, 5);   // dpb_output_delay_length_minus1
            w.U(5, static_cast<uint64_t>(timeOffsetLength));
        }
        w.U(1, 0);           // vcl HRD
        if (hrd) w.U(1, 0);  // low_delay_hrd_flag
        w.U(1, picStruct ? 1 : 0);
        w.U(1, 0);  // bitstream restriction
    }
    w.Trailing();
    return w.Data();
}

}  // namespace parsers_test
