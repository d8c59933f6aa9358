/*
 * Turns parser callbacks into text lines that a test can compare, and writes small H.264 NAL units
 * bit by bit to provoke them. The builders' bytes go into a feed call, the parser calls the
 * overrides back, and each override logs one line, some also keeping the parsed struct or the
 * payload bytes for closer checks. Logged positions are offsets in the whole stream, because the
 * piece's offset is stored before parsing starts. The builders depend on one another: a slice
 * names the parameter set id that the PPS builder writes, and both need a matching SPS fed first.
 */
#pragma once

// A logging H.264 parser and unit builders shared by the parser's tests.
#include <string>
#include <vector>

#include "formats/avc/mpeg4_avc_parser.h"
#include "formats/avc/tests/avc_stream_builder.h"
#include "formats/avc/tests/event_log.h"

namespace parsers_test {

using Bytes = std::vector<uint8_t>;

class AvcLog : public MPEG::MPEG4AVCParser {
public:
    void FeedAt(const uint8_t* data, int32_t length, int32_t offset) {
        // Set before Feed, since the callbacks run inside it and add base_ to their positions.
        base_ = offset;
        Feed(data, length);
    }
    void FeedAll(const Bytes& b) { FeedAt(b.data(), static_cast<int32_t>(b.size()), 0); }
    // Events whose name starts with prefix.
    std::vector<std::string> Only(const std::string& prefix) const {
        std::vector<std::string> out;
        // The added space makes the name match whole: "filler" finds "filler 40 12" but not
        // "fillerbytes 41 5". The second test catches an event logged without values.
        for (const auto& l : log.lines)
            if (l.rfind(prefix + " ", 0) == 0 || l == prefix) out.push_back(l);
        return out;
    }

    EventLog log;
    // Each struct holds the last one reported and is overwritten by the next. They start zeroed,
    // so a zero field can also mean that no such event came; the log tells the two apart.
    MPEG::AVCSequenceParameters sps{};
    MPEG::AVCVuiParameters vui{};
    MPEG::AVCPictureTiming timing{};
    MPEG::AVCBufferingPeriod period{};
    MPEG::AVCRecoveryPoint recovery{};
    Bytes userData;

protected:
    void OnNalUnit(int32_t pos, uint8_t ref, uint8_t type) override {
        log.Add("nal", base_ + pos, ref, type);
    }
    void OnAccessUnitDelimiter(int32_t pos, uint8_t type) override {
        log.Add("aud", base_ + pos, type);
    }
    void OnSequenceParameters(int32_t pos, const MPEG::AVCSequenceParameters& s) override {
        log.Add("sps", base_ + pos, s.width, s.height);
        sps = s;
    }
    void OnVuiParameters(const MPEG::AVCVuiParameters& v) override {
        log.Add("vui", v.time_scale);
        vui = v;
    }
    void OnPictureTiming(int32_t pos, const MPEG::AVCPictureTiming& t) override {
        log.Add("pt", base_ + pos, t.pic_struct, t.NumClockTS);
        timing = t;
    }
    void OnEndOfSequence(int32_t pos, uint8_t type) override { log.Add("eos", base_ + pos, type); }
    void OnSliceHeader(int32_t pos, const MPEG::AVCSliceHeader& s) override {
        log.Add("slice", base_ + pos, s.first_mb_in_slice, s.slice_type, s.pic_parameter_set_id,
                s.frame_num, s.field_coding_flag, s.field_pic_flag, s.bottom_field_flag);
    }
    void OnBufferingPeriod(int32_t pos, const MPEG::AVCBufferingPeriod& b) override {
        log.Add("bp", base_ + pos, b.seq_parameter_set_id, b.cpb_count);
        period = b;
    }
    void OnRecoveryPoint(int32_t pos, const MPEG::AVCRecoveryPoint& r) override {
        log.Add("rp", base_ + pos, r.recovery_frame_cnt);
        recovery = r;
    }
    void OnPictureParameters(int32_t pos, const MPEG::AVCPictureParameters& p) override {
        log.Add("pps", base_ + pos, p.pic_parameter_set_id, p.seq_parameter_set_id,
                p.entropy_coding_mode_flag, p.bottom_field_pic_order_in_frame_present_flag,
                p.num_slice_groups_minus1);
    }
    void OnUserDataUnregistered(int32_t pos, const uint8_t* uuid, int32_t n) override {
        log.Add("udu", base_ + pos, Hex(uuid, 16), n);
    }
    void OnUserDataBytes(int32_t pos, const uint8_t*, const uint8_t* b, int32_t n) override {
        log.Add("udbytes", base_ + pos, n);
        // Appended, so a payload delivered in several calls comes out joined. Nothing empties it
        // between messages, so a second message's bytes follow the first's.
        userData.insert(userData.end(), b, b + n);
    }
    void OnFillerData(int32_t pos, uint8_t type) override { log.Add("filler", base_ + pos, type); }
    void OnFillerBytes(int32_t pos, int32_t n) override { log.Add("fillerbytes", base_ + pos, n); }
    void OnUnknownNalUnit(int32_t pos, uint8_t type) override {
        log.Add("unknown", base_ + pos, type);
    }
    void OnUnhandledSei(int32_t pos, uint32_t type, uint8_t low) override {
        log.Add("unhandled", base_ + pos, type, low);
    }
    void OnSyntaxError(int32_t pos) override { log.Add("syntax", base_ + pos); }
    void OnSeiTrailingError(int32_t, uint32_t bit, int32_t left, uint32_t value) override {
        // No position is logged, so these lines compare equal wherever the SEI unit lies.
        log.Add("trailing", bit, left, value);
    }

private:
    int32_t base_ = 0;
};

inline Bytes Aud(uint8_t type, int zeros = 3) {
    // The type fills the top three bits, followed by the stop bit and four zeros: type 1 gives
    // 0x30, type 7 gives 0xF0.
    return Nal(0x09, {static_cast<uint8_t>(type << 5 | 0x10)}, zeros);
}

inline Bytes Pps() {
    BitWriter w;
    // Id 3 is the one Slice() refers to, so the two must change together.
    w.Ue(3);
    w.Ue(0);
    w.U(1, 1);
    w.U(1, 0);
    w.Ue(0);
    w.U(1, 1);  // the rest of a PPS, unread
    w.Trailing();
    return Nal(0x68, w.Data());
}

inline Bytes Slice(uint32_t firstMb, uint32_t type, uint32_t frameNum, uint8_t header = 0x65) {
    BitWriter w;
    w.Ue(firstMb);
    w.Ue(type);
    w.Ue(3);
    // Four bits fit an SPS whose log2_max_frame_num_minus4 is 0, so frameNum runs from 0 to 15.
    // That SPS must also be frames-only, or the first bits of 0xA5 (1, 0) would be read as
    // field_pic_flag 1 and bottom_field_flag 0.
    w.U(4, frameNum);
    w.U(8, 0xA5);  // slice data, unread
    w.Trailing();
    return Nal(header, w.Data());
}

// An SEI NAL unit from (payloadType, payload) messages.
inline Bytes Sei(std::initializer_list<std::pair<uint32_t, Bytes>> messages, bool trailing = true) {
    Bytes rbsp;
    for (const auto& [type, payload] : messages) {
        // One 0xFF for each full 255, then a last byte below 255: type 300 gives FF 2D.
        for (uint32_t t = type;; t -= 255) {
            if (t < 255) {
                rbsp.push_back(static_cast<uint8_t>(t));
                break;
            }
            rbsp.push_back(0xFF);
        }
        // The size is coded the same way: 255 gives FF 00, and an empty payload gives a single 00.
        for (size_t s = payload.size();; s -= 255) {
            if (s < 255) {
                rbsp.push_back(static_cast<uint8_t>(s));
                break;
            }
            rbsp.push_back(0xFF);
        }
        rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    }
    if (trailing) rbsp.push_back(0x80);
    return Nal(0x06, rbsp);
}

inline const Bytes kUuid{0xDC, 0x45, 0xE9, 0xBD, 0xE6, 0xD9, 0x48, 0xB7,
                         0x96, 0x2C, 0xD8, 0x20, 0xD9, 0x23, 0xEE, 0xEF};

inline Bytes UserDataPayload(const Bytes& data) {
    return Join({kUuid, data});
}

}  // namespace parsers_test
