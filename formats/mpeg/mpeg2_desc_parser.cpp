/*
 * Walks a run of tag, length and body descriptors that may be cut at any byte between Feed calls,
 * and reports each through a callback chosen by its tag. Step is a state machine run by the
 * gather's Drive, which fills a pending group before calling it again. States that read straight
 * from data check for input themselves, while those that read gather_ find it filled. State
 * carries over between calls until Restart.
 */
#include "formats/mpeg/mpeg2_desc_parser.h"

#include <algorithm>

namespace MPEG {

namespace {

constexpr uint8_t kVideoStreamTag = 2;
constexpr uint8_t kAudioStreamTag = 3;
constexpr uint8_t kRegistrationTag = 5;
constexpr uint8_t kCATag = 9;
constexpr uint8_t kMaximumBitrateTag = 14;

}  // namespace

void Mpeg2DescParser::Restart() {
    state_ = kTag;
    remaining_ = 0;
    consumed_ = 0;
    // The registration_ buffer keeps its size for reuse; only its counters are cleared.
    registrationWant_ = registrationHave_ = 0;
    gather_.Clear();
}

void Mpeg2DescParser::Feed(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return;
    gather_.Drive(data, length, [&](int32_t& pos) { return Step(data, length, pos); });
    // Added after the drive, so that during it consumed_ + pos is an offset from the first byte
    // since Restart.
    consumed_ += length;
}

// After the fields a descriptor was read for, the rest of its body is passed
// over, so a descriptor longer than its known fields cannot derail the loop.
void Mpeg2DescParser::SkipRest(int32_t read) {
    // A CA descriptor of length 6 has 4 bytes read, leaving 2 for kSkip; one of length 4 goes
    // straight back to kTag.
    remaining_ -= read;
    state_ = remaining_ > 0 ? kSkip : kTag;
}

// Returns false only when it needs more input, which ends the drive with state_ kept for the next
// Feed. True means run again, even with no bytes left, since the next state may need none.
bool Mpeg2DescParser::Step(const uint8_t* data, int32_t length, int32_t& pos) {
    const int32_t available = length - pos;
    switch (state_) {
        case kTag:
            if (available == 0) return false;
            // Saved before the tag is consumed, because the callback may come in a later Feed,
            // when pos no longer relates to this buffer.
            descriptorPos_ = consumed_ + pos;
            tag_ = data[pos++];
            state_ = kLength;
            return true;

        case kLength: {
            if (available == 0) return false;
            remaining_ = data[pos++];
            const int32_t bodyStart = consumed_ + pos;
            switch (tag_) {
                case kVideoStreamTag:
                    state_ = remaining_ > 0 ? kVideo : kTag;
                    break;
                case kAudioStreamTag:
                    state_ = remaining_ > 0 ? kAudio : kTag;
                    break;
                case kRegistrationTag:
                    // A body without room for the four-byte format is passed over unreported.
                    if (remaining_ < 4) {
                        SkipRest(0);
                        break;
                    }
                    // Grows but never shrinks, so registrationWant_, not size(), tells how many
                    // bytes belong to the current descriptor.
                    if (registration_.size() < static_cast<size_t>(remaining_))
                        registration_.resize(static_cast<size_t>(remaining_));
                    registrationWant_ = remaining_;
                    registrationHave_ = 0;
                    state_ = kRegistration;
                    break;
                case kCATag:
                    if (remaining_ < 4) {
                        SkipRest(0);
                        break;
                    }
                    gather_.Begin(4, bodyStart);
                    state_ = kCA;
                    break;
                case kMaximumBitrateTag:
                    if (remaining_ < 3) {
                        SkipRest(0);
                        break;
                    }
                    // Asks for the whole declared length, not just the three bytes used, which is
                    // why kMaximumBitrate returns to kTag without SkipRest.
                    gather_.Begin(remaining_, bodyStart);
                    state_ = kMaximumBitrate;
                    break;
                default:
                    // With a length of 0 nothing is pending, so kOther runs at once and reports an
                    // empty body.
                    gather_.Begin(remaining_, bodyStart);
                    state_ = kOther;
                    break;
            }
            return true;
        }

        case kVideo: {
            if (available == 0) return false;
            videoFlags_ = data[pos++];
            const bool mpeg1Only = (videoFlags_ & 0x04) != 0;
            if (mpeg1Only) {
                OnVideoStreamDescriptor(descriptorPos_, videoFlags_ >> 7, (videoFlags_ >> 3) & 0x0F,
                                        1, (videoFlags_ >> 1) & 1, videoFlags_ & 1, 0, 0, 0);
                SkipRest(1);
            } else if (remaining_ - 1 >= 2) {
                gather_.Begin(2, consumed_ + pos);
                // Counts off the flags byte here, so that kVideoExtra has only its own two to
                // subtract: a length of 3 goes to 2, then 0.
                remaining_ -= 1;
                state_ = kVideoExtra;
            } else {
                // Too short for its two extra bytes: passed over unreported.
                SkipRest(1);
            }
            return true;
        }

        case kVideoExtra:
            OnVideoStreamDescriptor(descriptorPos_, videoFlags_ >> 7, (videoFlags_ >> 3) & 0x0F, 0,
                                    (videoFlags_ >> 1) & 1, videoFlags_ & 1, gather_[0],
                                    gather_[1] >> 6, (gather_[1] >> 5) & 1);
            SkipRest(2);
            return true;

        case kAudio: {
            if (available == 0) return false;
            const uint8_t b = data[pos++];
            OnAudioStreamDescriptor(descriptorPos_, b >> 7, (b >> 6) & 1, (b >> 4) & 3,
                                    (b >> 3) & 1);
            SkipRest(1);
            return true;
        }

        case kCA:
            // The top three bits of the third byte are masked off: 0B 00 E1 23 gives system 0x0B00
            // and PID 0x0123.
            OnCADescriptor(descriptorPos_, static_cast<uint16_t>(gather_[0] << 8 | gather_[1]),
                           static_cast<uint16_t>((gather_[2] & 0x1F) << 8 | gather_[3]));
            SkipRest(4);
            return true;

        case kSkip: {
            if (remaining_ <= 0) {
                state_ = kTag;
                return true;
            }
            if (available == 0) return false;
            const int32_t n = std::min(remaining_, available);
            pos += n;
            SkipRest(n);
            return true;
        }

        case kMaximumBitrate:
            OnMaximumBitrateDescriptor(descriptorPos_,
                                       static_cast<uint32_t>(gather_[0] & 0x3F) << 16 |
                                           static_cast<uint32_t>(gather_[1]) << 8 | gather_[2]);
            state_ = kTag;
            return true;

        case kOther:
            OnDescriptor(descriptorPos_, tag_, gather_.Bytes(), remaining_);
            state_ = kTag;
            return true;

        case kRegistration: {
            if (registrationHave_ < registrationWant_) {
                if (available == 0) return false;
                const int32_t n = std::min(registrationWant_ - registrationHave_, available);
                std::copy(data + pos, data + pos + n, registration_.begin() + registrationHave_);
                registrationHave_ += n;
                pos += n;
                // The next step finds no input and stops the drive; the copy then resumes at
                // registrationHave_.
                if (registrationHave_ < registrationWant_) return true;
            }
            state_ = kRegistrationDone;
            return true;
        }

        case kRegistrationDone: {
            const uint8_t* r = registration_.data();
            const uint32_t format = static_cast<uint32_t>(r[0]) << 24 |
                                    static_cast<uint32_t>(r[1]) << 16 |
                                    static_cast<uint32_t>(r[2]) << 8 | r[3];
            // The pointer leads into registration_, which the next registration descriptor
            // overwrites. A body of exactly four bytes gives a length of 0.
            OnRegistrationDescriptor(descriptorPos_, format, registrationWant_ - 4, r + 4);
            state_ = kTag;
            return true;
        }
    }
    state_ = kTag;
    return true;
}

}  // namespace MPEG
