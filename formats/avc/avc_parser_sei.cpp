// SEI messages (buffering period, picture timing, recovery point, unregistered user data) and
// filler data.
#include <algorithm>
#include <cstring>

#include "formats/avc/avc_parser.h"
#include "formats/avc/resumable.h"

namespace MPEG {

namespace {

// Number of clock timestamps by pic_struct: 5 gives 3. The nine entries cover 0 to 8, the range
// PictureTiming checks before indexing.
constexpr int32_t kClockTimestamps[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};

}  // namespace

// Reads one message after another until the trailing byte. An AVC_AWAIT leaves the routine when
// input runs out and picks up there on a later call, so values live in members, not locals, and
// the nested routines use step variables of their own.
bool AVCParser::Sei() {
    AVC_RESUME(step_);
    for (;;) {
        seiType_ = 0;
        do {
            AVC_AWAIT(step_, Byte(b_));
            // Each 0xFF adds 255 and calls for another byte: FF 05 gives type 260. The size is
            // coded alike.
            seiType_ += b_;
        } while (b_ == 0xFF);
        seiSize_ = 0;
        do {
            AVC_AWAIT(step_, Byte(b_));
            seiSize_ += b_;
        } while (b_ == 0xFF);
        // ClosePayload measures from here how many bytes the fields used.
        payloadStart_ = taken_;
        // Timing payloads have fields whose presence and length come from the SPS; without a good
        // one, every payload is skipped by its size.
        if (!spsValid_) {
            skipLeft_ = seiSize_;
            AVC_AWAIT(step_, SkipBytes());
        } else if (seiType_ == 0) {
            AVC_AWAIT(step_, BufferingPeriod());
            AVC_AWAIT(step_, ClosePayload());
        } else if (seiType_ == 1) {
            AVC_AWAIT(step_, PictureTiming());
            AVC_AWAIT(step_, ClosePayload());
        } else if (seiType_ == 6) {
            AVC_AWAIT(step_, RecoveryPoint());
            AVC_AWAIT(step_, ClosePayload());
        } else if (seiType_ == 5 && seiSize_ >= 16) {
            // The size is at least 16 here, so the unsigned seiSize_ - 16 in UserData cannot wrap.
            AVC_AWAIT(step_, UserData());
        } else {
            if (seiType_ != 3 && seiType_ != 5 && seiType_ != 8 && reportErrors_)
                UnhandledSeiParsed(inPos_ - 2, seiType_, static_cast<uint8_t>(seiType_));
            skipLeft_ = seiSize_;
            AVC_AWAIT(step_, SkipBytes());
        }
        // Another message, or the rbsp trailing byte that ends the unit.
        AVC_AWAIT(step_, Peek(b_));
        // The byte was only peeked at, because another value may be the next message's type, which
        // the loop must read itself.
        if (b_ == 0x80) {
            ++inPos_;
            unit_ = kWait;
            AVC_DONE(step_);
        }
        if ((b_ & 0x80) != 0 && b_ != 0xFF) {
            Error(inPos_);
            unit_ = kWait;
            AVC_DONE(step_);
        }
    }
    AVC_END(step_);
}

// After a payload read bit by bit: its closing bits, then whatever the
// payload holds beyond the fields read.
bool AVCParser::ClosePayload() {
    AVC_RESUME(closeStep_);
    // Up to 7 bits of the last byte can be left, and they should be a one followed by zeros: with
    // 5 left, 10000. The check is off after a reserved pic_struct, where the bits left are unread
    // payload.
    if (checkClosingBits_ && accBits_ > 0) {
        const int left = accBits_ - 1;
        const uint32_t bit = static_cast<uint32_t>(acc_ >> left) & 1;
        const uint32_t rest = static_cast<uint32_t>(acc_ & ((uint64_t{1} << left) - 1));
        if ((bit != 1 || rest != 0) && reportErrors_)
            SeiTrailingErrorParsed(inPos_, bit, left, rest);
    }
    // Drops the rest of the byte, since SkipBytes and Peek work on whole input bytes.
    acc_ = 0;
    accBits_ = 0;
    checkClosingBits_ = true;
    if (taken_ - payloadStart_ > static_cast<int64_t>(seiSize_)) {
        // The fields ran past the payload into what follows it.
        Error(inPos_);
        unit_ = kWait;
        return false;
    }
    skipLeft_ = seiSize_ - (taken_ - payloadStart_);
    AVC_AWAIT(closeStep_, SkipBytes());
    AVC_END(closeStep_);
}

bool AVCParser::BufferingPeriod() {
    AVC_RESUME(payloadStep_);
    AVC_AWAIT(payloadStep_, Ue(u_));
    period_.seq_parameter_set_id = static_cast<int32_t>(u_);
    period_.cpb_count = 0;
    // period_ is reused, so the delays of an earlier message with more entries must be wiped.
    std::memset(period_.initial_cpb_removal_delay, 0, sizeof(period_.initial_cpb_removal_delay));
    std::memset(period_.initial_cpb_removal_delay_offset, 0,
                sizeof(period_.initial_cpb_removal_delay_offset));
    if (nalHrd_) {
        count_ = static_cast<uint32_t>(vui_.nal_hrd.cpb_cnt_minus1) + 1;
        for (j_ = 0; j_ < count_; ++j_) {
            AVC_AWAIT(payloadStep_,
                      Bits(vui_.nal_hrd.initial_cpb_removal_delay_length_minus1 + 1, u_));
            // Values beyond 32 entries would still be read, to keep the bit position, but not
            // stored.
            if (j_ < 32) period_.initial_cpb_removal_delay[j_] = static_cast<int32_t>(u_);
            AVC_AWAIT(payloadStep_,
                      Bits(vui_.nal_hrd.initial_cpb_removal_delay_length_minus1 + 1, u_));
            if (j_ < 32) period_.initial_cpb_removal_delay_offset[j_] = static_cast<int32_t>(u_);
        }
        period_.cpb_count = static_cast<int32_t>(count_);
    }
    // The VCL values follow the NAL ones in the payload and go into the same arrays from index 0;
    // cpb_count is then the VCL count.
    if (vclHrd_) {
        count_ = static_cast<uint32_t>(vui_.vcl_hrd.cpb_cnt_minus1) + 1;
        for (j_ = 0; j_ < count_; ++j_) {
            AVC_AWAIT(payloadStep_,
                      Bits(vui_.vcl_hrd.initial_cpb_removal_delay_length_minus1 + 1, u_));
            if (j_ < 32) period_.initial_cpb_removal_delay[j_] = static_cast<int32_t>(u_);
            AVC_AWAIT(payloadStep_,
                      Bits(vui_.vcl_hrd.initial_cpb_removal_delay_length_minus1 + 1, u_));
            if (j_ < 32) period_.initial_cpb_removal_delay_offset[j_] = static_cast<int32_t>(u_);
        }
        period_.cpb_count = static_cast<int32_t>(count_);
    }
    BufferingPeriodParsed(nalStart_, period_);
    AVC_END(payloadStep_);
}

bool AVCParser::PictureTiming() {
    AVC_RESUME(payloadStep_);
    // With none of the three there is no field to read, and ClosePayload skips the whole payload.
    if (!nalHrd_ && !vclHrd_ && !picStructPresent_) AVC_DONE(payloadStep_);
    timing_.CpbDpbDelaysPresentFlag = (nalHrd_ || vclHrd_) ? 1 : 0;
    if (timing_.CpbDpbDelaysPresentFlag) {
        AVC_AWAIT(payloadStep_, Bits(cpbRemovalDelayLength_, u_));
        timing_.cpb_removal_delay = u_;
        AVC_AWAIT(payloadStep_, Bits(dpbOutputDelayLength_, u_));
        timing_.dpb_output_delay = u_;
    }
    timing_.pic_struct_present_flag = picStructPresent_ ? 1 : 0;
    // PictureTimingParsed is raised only when pic_struct is present and at most 8; delays alone
    // raise no event.
    if (!picStructPresent_) AVC_DONE(payloadStep_);
    AVC_AWAIT(payloadStep_, Bits(4, u_));
    timing_.pic_struct = static_cast<int32_t>(u_);
    if (timing_.pic_struct > 8) {
        // Reserved: the rest of the payload is passed over unread.
        checkClosingBits_ = false;
        AVC_DONE(payloadStep_);
    }
    timing_.NumClockTS = kClockTimestamps[timing_.pic_struct];
    // ClockTimestamp overwrites u_ but leaves i_ alone and resumes through clockStep_, so a
    // timestamp cut by the end of the input continues in the same clock entry.
    for (i_ = 0; i_ < static_cast<uint32_t>(timing_.NumClockTS); ++i_)
        AVC_AWAIT(payloadStep_, ClockTimestamp(timing_.clock[i_]));
    PictureTimingParsed(inPos_, timing_);
    AVC_END(payloadStep_);
}

bool AVCParser::RecoveryPoint() {
    AVC_RESUME(payloadStep_);
    AVC_AWAIT(payloadStep_, Ue(u_));
    recovery_.recovery_frame_cnt = u_;
    AVC_AWAIT(payloadStep_, Bits(1, u_));
    recovery_.exact_match_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(payloadStep_, Bits(1, u_));
    recovery_.broken_link_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(payloadStep_, Bits(2, u_));
    recovery_.changing_slice_group_idc = static_cast<uint8_t>(u_);
    RecoveryPointParsed(nalStart_, recovery_);
    AVC_END(payloadStep_);
}

bool AVCParser::ClockTimestamp(AVCClockTimestamp& ts) {
    AVC_RESUME(clockStep_);
    AVC_AWAIT(clockStep_, Bits(1, u_));
    ts.clock_timestamp_flag = static_cast<uint8_t>(u_);
    // The other fields then keep what an earlier message left in them, so a reader must look at
    // this flag first.
    if (!ts.clock_timestamp_flag) AVC_DONE(clockStep_);
    AVC_AWAIT(clockStep_, Bits(2, u_));
    ts.ct_type = static_cast<uint8_t>(u_);
    AVC_AWAIT(clockStep_, Bits(1, u_));
    ts.nuit_field_based_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(clockStep_, Bits(5, u_));
    ts.counting_type = static_cast<uint8_t>(u_);
    AVC_AWAIT(clockStep_, Bits(1, u_));
    ts.full_timestamp_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(clockStep_, Bits(1, u_));
    ts.discontinuity_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(clockStep_, Bits(1, u_));
    ts.cnt_dropped_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(clockStep_, Bits(8, u_));
    ts.n_frames = static_cast<uint8_t>(u_);
    if (ts.full_timestamp_flag) {
        ts.seconds_flag = ts.minutes_flag = ts.hours_flag = 1;
        AVC_AWAIT(clockStep_, Bits(6, u_));
        ts.seconds_value = static_cast<uint8_t>(u_);
        AVC_AWAIT(clockStep_, Bits(6, u_));
        ts.minutes_value = static_cast<uint8_t>(u_);
        AVC_AWAIT(clockStep_, Bits(5, u_));
        ts.hours_value = static_cast<uint8_t>(u_);
    } else {
        // Minutes are sent only after seconds, and hours only after minutes. Clearing the flags
        // first makes a part that is not reached read as absent; its value field stays as it was.
        ts.seconds_flag = ts.minutes_flag = ts.hours_flag = 0;
        AVC_AWAIT(clockStep_, Bits(1, u_));
        ts.seconds_flag = static_cast<uint8_t>(u_);
        if (ts.seconds_flag) {
            AVC_AWAIT(clockStep_, Bits(6, u_));
            ts.seconds_value = static_cast<uint8_t>(u_);
            AVC_AWAIT(clockStep_, Bits(1, u_));
            ts.minutes_flag = static_cast<uint8_t>(u_);
            if (ts.minutes_flag) {
                AVC_AWAIT(clockStep_, Bits(6, u_));
                ts.minutes_value = static_cast<uint8_t>(u_);
                AVC_AWAIT(clockStep_, Bits(1, u_));
                ts.hours_flag = static_cast<uint8_t>(u_);
                if (ts.hours_flag) {
                    AVC_AWAIT(clockStep_, Bits(5, u_));
                    ts.hours_value = static_cast<uint8_t>(u_);
                }
            }
        }
    }
    ts.time_offset = 0;
    if (timeOffsetLength_ > 0) {
        AVC_AWAIT(clockStep_, Bits(timeOffsetLength_, u_));
        // Two's complement of timeOffsetLength_ bits, sign-extended.
        const uint64_t sign = uint64_t{1} << (timeOffsetLength_ - 1);
        // With 24 bits, 0xFFFFFF ^ 0x800000 is 0x7FFFFF, and taking off 0x800000 gives -1; 5 stays
        // 5.
        ts.time_offset = static_cast<int64_t>((uint64_t{u_} ^ sign) - sign);
    }
    AVC_END(clockStep_);
}

bool AVCParser::UserData() {
    AVC_RESUME(payloadStep_);
    // EndSegment moves mark_ back with each segment, so it still points at the UUID's first byte
    // if the event comes some segments later.
    mark_ = inPos_;
    for (uuidHave_ = 0; uuidHave_ < 16; ++uuidHave_) {
        AVC_AWAIT(payloadStep_, Byte(b_));
        uuid_[uuidHave_] = b_;
    }
    // Announces the whole length once; the bytes follow in pieces. Size 100 announces 84, and if
    // the segment has 30 bytes left, 30 are reported now and 54 with later input.
    UserDataUnregisteredParsed(mark_, uuid_, static_cast<int32_t>(seiSize_ - 16));
    skipLeft_ = seiSize_ - 16;
    while (skipLeft_ > 0) {
        AVC_AWAIT(payloadStep_, inPos_ < inLen_);
        {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(skipLeft_, inLen_ - inPos_));
            UserDataBytesParsed(inPos_, uuid_, in_ + inPos_, n);
            inPos_ += n;
            // Counted here because these bytes bypass Bits.
            taken_ += n;
            skipLeft_ -= n;
        }
    }
    AVC_END(payloadStep_);
}

// Needs no step variable, as unit_ being kFiller is all there is to resume. Each segment reports
// its own run of 0xFF, so one unit may raise several events.
bool AVCParser::Filler() {
    if (inPos_ >= inLen_) return false;
    const int32_t start = inPos_;
    while (inPos_ < inLen_ && in_[inPos_] == 0xFF) ++inPos_;
    if (inPos_ > start) FillerBytesParsed(start, inPos_ - start);
    if (inPos_ >= inLen_) return false;
    // The first other byte closes the unit: a one bit, then zeros.
    const uint8_t b = in_[inPos_++];
    // For a closing byte of 0x40 the event gets bit 0, 7 bits left and value 0x40.
    if (b != 0x80 && reportErrors_) SeiTrailingErrorParsed(inPos_ - 1, b >> 7, 7, b & 0x7F);
    unit_ = kWait;
    return true;
}

}  // namespace MPEG
