/*
 * Finds ADTS frames in a byte stream and reports their header fields, payload pieces and ends.
 * Feed first fills header_ with the bytes Collect asked for, then calls Step, which handles one
 * state and returns false when it needs more input. The states run from the two sync bytes through
 * the fixed and variable header to the payload, then back to kSeek. A frame may be split anywhere
 * between calls, since all progress is held in members.
 */
#include "formats/mpeg/mpeg4_adts_parser.h"

#include <algorithm>
#include <cstring>

namespace MPEG {

uint32_t MPEG4ADTSParser::SamplingFrequency(uint8_t index) {
    static const uint32_t kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                        16000, 12000, 11025, 8000,  0,     0,     0,     0};
    return kRates[index & 15];
}

void MPEG4ADTSParser::Reset() {
    enable_ = 2;
    state_ = kSeek;
    collectWant_ = collectHave_ = 0;
    collectAt_ = header_;
    skip_ = 0;
    payloadLeft_ = 0;
    syncLost_ = false;
    stopOnSyncLoss_ = false;
}

// Collects count more header bytes after those already held.
void MPEG4ADTSParser::Collect(int32_t count) {
    collectWant_ = count;
    // collectAt_ stays where it is, so bytes are appended: 2 sync bytes, 2 from the first call and
    // 3 or 5 from the second fill 7 or 9 of the 9 bytes in header_.
    collectHave_ = 0;
}

void MPEG4ADTSParser::SyncLost(int32_t position) {
    // The flag holds until the next full sync, so a stretch of garbage is reported once.
    if (syncLost_) return;
    syncLost_ = true;
    OnAdtsSyncLost(position);
    if (stopOnSyncLoss_) state_ = kStopped;
}

int MPEG4ADTSParser::Feed(const uint8_t* data, int32_t length) {
    if (enable_ <= 0 || data == nullptr || length <= 0) return 0;
    int32_t pos = 0;
    for (;;) {
        if (skip_ > 0) {
            const int32_t n = std::min(skip_, length - pos);
            skip_ -= n;
            pos += n;
            if (skip_ > 0) break;
        }
        if (collectHave_ < collectWant_) {
            const int32_t n = std::min(collectWant_ - collectHave_, length - pos);
            std::memcpy(collectAt_, data + pos, static_cast<size_t>(n));
            collectAt_ += n;
            collectHave_ += n;
            pos += n;
            if (collectHave_ < collectWant_) break;
        }
        if (!Step(data, length, pos)) break;
    }
    // Rebases the sync position for the next call: a sync byte at 99 of a 100-byte chunk becomes
    // -1.
    syncPos_ -= length;
    return 0;
}

bool MPEG4ADTSParser::Step(const uint8_t* data, int32_t length, int32_t& pos) {
    const int32_t available = length - pos;
    switch (state_) {
        case kSeek:
            if (available == 0) return false;
            if (data[pos] == 0xFF) {
                syncPos_ = pos;
                state_ = kSecondSync;
            } else {
                SyncLost(pos);
            }
            ++pos;
            return true;

        case kSecondSync: {
            if (available == 0) return false;
            const uint8_t b = data[pos];
            // A second 0xFF would mean layer 3, never ADTS: it is taken as a
            // new first sync byte instead.
            if ((b & 0xF0) == 0xF0 && b != 0xFF) {
                ++pos;
                lowNibble_ = b & 0x0F;
                syncLost_ = false;
                header_[0] = 0xFF;
                header_[1] = b;
                collectAt_ = header_ + 2;
                Collect(2);
                state_ = kFixedHeader;
            } else {
                // The byte is not consumed, so kSeek examines it again: in FF FF F1 the second FF
                // becomes the first sync byte.
                SyncLost(pos);
                // SyncLost may just have stopped the parser, and that state must survive.
                if (state_ != kStopped) state_ = kSeek;
            }
            return true;
        }

        case kFixedHeader: {
            const uint8_t b2 = header_[2];
            const uint8_t b3 = header_[3];
            // Bytes 50 80 give profile 1, index 4 (44100 Hz) and channel configuration 2. The low
            // bit of lowNibble_ set means no CRC, hence its inversion.
            OnAdtsHeader(syncPos_, (lowNibble_ >> 3) & 1, (lowNibble_ >> 1) & 3,
                         (lowNibble_ & 1) ? 0 : 1, b2 >> 6, SamplingFrequency((b2 >> 2) & 15),
                         (b2 >> 1) & 1, static_cast<uint8_t>((b2 & 1) << 2 | b3 >> 6),
                         (b3 >> 5) & 1, (b3 >> 4) & 1, (b3 >> 3) & 1, (b3 >> 2) & 1);
            headerLength_ = (lowNibble_ & 1) ? 7 : 9;
            Collect(headerLength_ - 4);
            state_ = kVariableHeader;
            return true;
        }

        case kVariableHeader: {
            const uint8_t* h = header_;
            // The 13-bit length spans three bytes and includes the header: 80 2E 7F in bytes 3 to
            // 5 gives 46 * 8 + 3 = 371.
            frameLength_ = static_cast<uint16_t>((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5);
            const uint16_t fullness = static_cast<uint16_t>((h[5] & 0x1F) << 6 | h[6] >> 2);
            if (frameLength_ < headerLength_) {
                // A frame shorter than its own header cannot be framed: search again.
                SyncLost(pos);
                if (state_ != kStopped) state_ = kSeek;
                return true;
            }
            OnAdtsFrame(pos, frameLength_, headerLength_, fullness, h[6] & 3);
            payloadLeft_ = frameLength_ - headerLength_;
            state_ = kPayload;
            return true;
        }

        case kPayload: {
            const int32_t n = std::min(payloadLeft_, available);
            if (n > 0) {
                OnAdtsPayload(pos, data + pos, n);
                pos += n;
                payloadLeft_ -= n;
            }
            // A frame with no payload passes straight through to its end callback.
            if (payloadLeft_ > 0) return false;
            OnAdtsFrameEnd(pos, frameLength_);
            state_ = kSeek;
            return true;
        }

        case kStopped:
            pos = length;
            return false;
    }
    collectWant_ = collectHave_ = skip_ = 0;
    syncLost_ = false;
    state_ = kSeek;
    return true;
}

}  // namespace MPEG
