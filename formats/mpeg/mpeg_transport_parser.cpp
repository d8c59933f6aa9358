/*
 * Splits a transport stream, handed over in buffers of arbitrary size, into packets and routes
 * their payload by PID. Feed() drives Step(), a state machine whose whole progress is kept in
 * members, so a packet may be cut at any byte between two calls. Small fixed-size items are
 * collected in gather_ and unwanted bytes are counted in skip_; the states rely on both being
 * finished before the next step. The header state sets body_, and the adaptation field and payload
 * are then deducted from it. PAT, CAT and PMT bytes go to the inherited section parsers, while
 * elementary, network and EMM payload goes straight to callbacks.
 */
#include "formats/mpeg/mpeg_transport_parser.h"

#include <algorithm>
#include <cstring>

namespace MPEG {

namespace {

constexpr uint8_t kSyncByte = 0x47;
// A packet of 188 bytes less the sync byte and the three header bytes gathered after it.
constexpr int32_t kBodySize = 184;
// Sits just above the 4-bit counter, so a zeroed entry means "no history" and differs from a PID
// whose last counter was 0.
constexpr uint8_t kSeenBit = 0x10;

// From the highest bit to the lowest, these follow the order in which the optional fields are laid
// out, which is also the order kAdaptationFields tests them.
constexpr uint8_t kPCRFlag = 0x10;
constexpr uint8_t kOPCRFlag = 0x08;
constexpr uint8_t kSplicingPointFlag = 0x04;
constexpr uint8_t kPrivateDataFlag = 0x02;
constexpr uint8_t kExtensionFlag = 0x01;

}  // namespace

void MpegTransportParser::Reset() {
    state_ = kFirstByte;
    prefix_ = false;
    std::memset(continuity_, 0, sizeof(continuity_));
    gather_.Clear();
    skip_ = 0;
    body_ = 0;
    // Restart() exists in each of the three bases, so the calls must be qualified.
    Mpeg2PATParser::Restart();
    Mpeg2CATParser::Restart();
    Mpeg2PMTParser::Restart();
}

void MpegTransportParser::Feed(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return;
    gather_.Drive(skip_, data, length, [&](int32_t& pos) { return Step(data, length, pos); });
    // Keep remembered positions relative to the next buffer.
    gather_.Rebase(length);
    // A sync byte at offset 900 of a 1000-byte buffer is at -100 for the next call. sectionPos_
    // may lie beyond the buffer when a pointer field leads past its end: 1015 then becomes 15.
    syncPos_ -= length;
    sectionPos_ -= length;
}

void MpegTransportParser::NextPacket() {
    state_ = prefix_ ? kPrefix : kSync;
}

// After the adaptation field: the payload, if the packet has one and bytes are left.
void MpegTransportParser::AfterAdaptationField() {
    // An adaptation field of length 183 leaves body_ at 0 even when the payload bit is set.
    // Without the first test, a table packet with unit start would take body_ to -1 in kPayload.
    if (body_ > 0 && (adaptationFieldControl_ & 1) != 0 && pid_ != kNullPid) {
        state_ = kPayload;
    } else {
        skip_ = body_;
        body_ = 0;
        NextPacket();
    }
}

// Runs one state at pos. False means the buffer has nothing more to offer; state_ is kept, so the
// next call resumes in the same place. True asks for another step, even where no byte was consumed
// and only the state changed.
bool MpegTransportParser::Step(const uint8_t* data, int32_t length, int32_t& pos) {
    const int32_t available = length - pos;
    switch (state_) {
        case kFirstByte:
            if (available == 0) return false;
            // The byte is only looked at; kPrefix or kSync reads it again as part of the packet.
            prefix_ = data[pos] != kSyncByte;
            state_ = prefix_ ? kPrefix : kSync;
            return true;

        case kPrefix:
            // The four bytes are gathered only to get past them, across buffers if need be; their
            // values are not used.
            gather_.Begin(4, pos);
            state_ = kSync;
            return true;

        case kSync:
            if (available == 0) return false;
            if (data[pos] != kSyncByte) {
                ++pos;
                state_ = kResync;
                return true;
            }
            syncPos_ = pos++;
            gather_.Begin(3, pos);
            state_ = kHeader;
            return true;

        case kResync: {
            // With prefixed packets the framing cannot be recovered: stop until Reset().
            if (prefix_) {
                pos = length;
                return false;
            }
            const void* found = std::memchr(data + pos, kSyncByte, static_cast<size_t>(available));
            if (found == nullptr) {
                pos = length;
                return false;
            }
            // The match is not consumed, because kSync has to check it and record its position.
            pos = static_cast<int32_t>(static_cast<const uint8_t*>(found) - data);
            state_ = kSync;
            return true;
        }

        case kHeader: {
            const uint8_t* h = gather_.Bytes();
            const uint8_t transportError = h[0] >> 7;
            unitStart_ = ((h[0] >> 6) & 1) != 0;
            const uint8_t priority = (h[0] >> 5) & 1;
            // Thirteen bits, so at most 8191, which keeps the index into continuity_ in range.
            // Bytes 0x41 0x00 give PID 256 with unit start set.
            pid_ = static_cast<uint16_t>((h[0] & 0x1F) << 8 | h[1]);
            const uint8_t scrambling = h[2] >> 6;
            // Bit 1 announces an adaptation field and bit 0 a payload; 3 means both, in that
            // order. With 0 the body is skipped.
            adaptationFieldControl_ = (h[2] >> 4) & 3;
            const uint8_t counter = h[2] & 0x0F;

            // Null packets carry no meaningful counter.
            uint8_t& last = continuity_[pid_];
            if ((last & kSeenBit) != 0 && pid_ != kNullPid) {
                const uint8_t previous = last & 0x0F;
                // A repeated counter is accepted as well as the next one, and the mask lets 15 be
                // followed by 0. After 3, a 5 is reported; it then becomes the new reference, so
                // one gap is reported once.
                if (counter != previous && counter != ((previous + 1) & 0x0F))
                    OnContinuityError(syncPos_, pid_, h);
            }
            last = kSeenBit | counter;

            OnPacket(syncPos_, pid_, counter, scrambling, adaptationFieldControl_, transportError,
                     unitStart_ ? 1 : 0, priority);
            body_ = kBodySize;
            if ((adaptationFieldControl_ & 2) != 0) {
                gather_.Begin(1, pos);
                state_ = kAdaptationLength;
            } else if ((adaptationFieldControl_ & 1) != 0 && pid_ != kNullPid) {
                state_ = kPayload;
            } else {
                skip_ = body_;
                body_ = 0;
                NextPacket();
            }
            return true;
        }

        case kAdaptationLength: {
            const int32_t fieldLength = gather_[0];
            // The length byte is itself part of the body: a length of 7 takes body_ from 184 to
            // 183 and then to 176. A length of 184 or more cannot fit and is treated as lost sync.
            body_ -= 1;
            if (fieldLength > body_) {
                state_ = kResync;
                return true;
            }
            body_ -= fieldLength;
            adaptationLeft_ = fieldLength;
            // An empty field has no flags byte either, so kAdaptationFlags must not be entered.
            if (fieldLength == 0)
                AfterAdaptationField();
            else
                state_ = kAdaptationFlags;
            return true;
        }

        case kAdaptationFlags: {
            if (available == 0) return false;
            const uint8_t flags = data[pos++];
            // The flags byte counts towards the field's length.
            adaptationLeft_ -= 1;
            OnAdaptationField(pos, flags);
            adaptationFlags_ = flags & 0x1F;
            state_ = kAdaptationFields;
            return true;
        }

        case kAdaptationFields:
            // A field that does not fit in what is left of the adaptation field
            // ends it; the rest is passed over as stuffing.
            if ((adaptationFlags_ & (kPCRFlag | kOPCRFlag)) != 0) {
                // PCR goes first when both are pending. Flags 0x18 become 0x08 on the first pass
                // and 0 on the second, after kClockReference has returned here; clearing the bit
                // keeps a field from being read twice.
                originalClock_ = (adaptationFlags_ & kPCRFlag) == 0;
                adaptationFlags_ &= static_cast<uint8_t>(originalClock_ ? ~kOPCRFlag : ~kPCRFlag);
                if (adaptationLeft_ < 6) {
                    state_ = kStuffing;
                    return true;
                }
                gather_.Begin(6, pos);
                state_ = kClockReference;
                return true;
            }
            if ((adaptationFlags_ & kSplicingPointFlag) != 0) {
                if (adaptationLeft_ < 1) {
                    state_ = kStuffing;
                    return true;
                }
                // Tested before the flag is cleared, so that a step repeated with the next buffer
                // still finds the field pending.
                if (available == 0) return false;
                adaptationFlags_ &= static_cast<uint8_t>(~kSplicingPointFlag);
                adaptationLeft_ -= 1;
                OnSpliceCountdown(pos, data[pos]);
                ++pos;
                return true;
            }
            if ((adaptationFlags_ & kPrivateDataFlag) != 0) {
                adaptationFlags_ &= static_cast<uint8_t>(~kPrivateDataFlag);
                state_ = adaptationLeft_ < 1 ? kStuffing : kPrivateLength;
                return true;
            }
            if ((adaptationFlags_ & kExtensionFlag) != 0) {
                if (adaptationLeft_ < 1) {
                    state_ = kStuffing;
                    return true;
                }
                if (available == 0) return false;
                adaptationFlags_ &= static_cast<uint8_t>(~kExtensionFlag);
                // Clamped to the bytes left after the length byte, so a wrong length cannot reach
                // into the payload: with 5 left and a length of 9, 4 are skipped and none remain.
                const int32_t extension = std::min<int32_t>(data[pos++], adaptationLeft_ - 1);
                adaptationLeft_ -= 1 + extension;
                skip_ = extension;
                return true;
            }
            state_ = kStuffing;
            return true;

        case kClockReference: {
            const uint8_t* c = gather_.Bytes();
            // The base has 33 bits: c[0] supplies bits 32 to 25 and the top bit of c[4] supplies
            // bit 0. The extension has 9 bits, the lowest of c[4] and all of c[5]. Bytes 00 00 00
            // 01 80 05 give base 3 and extension 5.
            const uint64_t base =
                static_cast<uint64_t>(c[0]) << 25 | static_cast<uint64_t>(c[1]) << 17 |
                static_cast<uint64_t>(c[2]) << 9 | static_cast<uint64_t>(c[3]) << 1 | (c[4] >> 7);
            const uint16_t extension = static_cast<uint16_t>((c[4] & 1) << 8 | c[5]);
            if (originalClock_)
                OnOPCR(gather_.Position(), base, extension);
            else
                OnPCR(gather_.Position(), base, extension);
            adaptationLeft_ -= 6;
            state_ = kAdaptationFields;
            return true;
        }

        case kPrivateLength:
            if (available == 0) return false;
            privateLeft_ = std::min<int32_t>(data[pos++], adaptationLeft_ - 1);
            adaptationLeft_ -= 1 + privateLeft_;
            state_ = kPrivateData;
            return true;

        case kPrivateData: {
            if (privateLeft_ > 0) {
                if (available == 0) return false;
                // Private data cut by the end of a buffer is delivered in several calls, each with
                // its own position. A length of zero makes no call.
                const int32_t n = std::min(privateLeft_, available);
                OnPrivateData(pos, data + pos, n);
                pos += n;
                privateLeft_ -= n;
                if (privateLeft_ > 0) return true;
            }
            state_ = kAdaptationFields;
            return true;
        }

        case kStuffing:
            skip_ = adaptationLeft_;
            adaptationLeft_ = 0;
            AfterAdaptationField();
            return true;

        case kPayload: {
            // Looked up here rather than kept per stream, so a PID learnt from a table takes
            // effect on later packets. FeedSection() relies on kind_ staying set for the rest of
            // the packet.
            kind_ = KindOf(pid_);
            if (kind_ == PidKind::PAT || kind_ == PidKind::ProgramMap || kind_ == PidKind::CAT) {
                // Table packets leave this state at once, so the unit start is acted on once per
                // packet. Restart() discards any unfinished section before the new one is fed.
                if (unitStart_) {
                    body_ -= 1;
                    gather_.Begin(1, pos);
                    switch (kind_) {
                        case PidKind::PAT:
                            Mpeg2PATParser::Restart();
                            break;
                        case PidKind::CAT:
                            Mpeg2CATParser::Restart();
                            break;
                        default:
                            Mpeg2PMTParser::Restart();
                            break;
                    }
                    state_ = kPointerField;
                } else {
                    state_ = kSection;
                }
                return true;
            }
            if (available == 0) return false;
            const int32_t n = std::min(body_, available);
            switch (kind_) {
                case PidKind::ElementaryStream:
                    OnElementaryPayload(pos, pid_, data + pos, n);
                    break;
                case PidKind::Network:
                    OnNetworkPayload(pos, pid_, data + pos, n);
                    break;
                case PidKind::EMM:
                    OnEMMPayload(pos, pid_, data + pos, n);
                    break;
                // Payload of a PID with no known use is passed over without a callback.
                default:
                    break;
            }
            pos += n;
            body_ -= n;
            if (body_ == 0) NextPacket();
            return true;
        }

        case kPointerField: {
            const int32_t pointer = gather_[0];
            if (pointer > body_) {
                state_ = kResync;
                return true;
            }
            // The tail of a section that began in an earlier packet is dropped.
            body_ -= pointer;
            skip_ = pointer;
            sectionPos_ = pos + pointer;
            state_ = kSection;
            return true;
        }

        case kSection: {
            // A pointer can lead exactly to the end of the packet, for example 183 with 183 bytes
            // left, leaving nothing to feed.
            if (body_ == 0) {
                NextPacket();
                return true;
            }
            if (available == 0) return false;
            const int32_t n = std::min(body_, available);
            FeedSection(data + pos, n);
            pos += n;
            body_ -= n;
            if (body_ == 0) NextPacket();
            return true;
        }
    }
    // Every case returns, so this is reached only if state_ holds no listed value.
    state_ = kResync;
    return true;
}

void MpegTransportParser::FeedSection(const uint8_t* data, int32_t length) {
    switch (kind_) {
        case PidKind::PAT:
            // The qualification is essential: a plain Feed() would call this class's own and treat
            // section bytes as transport packets.
            Mpeg2PATParser::Feed(data, length);
            break;
        case PidKind::CAT:
            Mpeg2CATParser::Feed(data, length);
            break;
        case PidKind::ProgramMap:
            Mpeg2PMTParser::Feed(data, length);
            break;
        default:
            break;
    }
}

}  // namespace MPEG
