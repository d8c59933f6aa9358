/*
 * Splits an MPEG packetized elementary stream into packets and reports their header fields and
 * payload. Feed drives Step through gather_, which collects the fixed-size pieces, while payload
 * and variable-length header data are passed on straight from the chunk. A packet goes from start
 * code through length and flags to the optional fields, where NextField picks a field and
 * FieldRead decodes it, then past the stuffing to the payload. Bad data leads to a search for the
 * next 00 00 01. Positions are relative to the current chunk, so Feed rebases the stored ones at
 * its end.
 */
#include "formats/mpeg/mpeg_pes_parser.h"

#include <algorithm>

namespace MPEG {

namespace {

constexpr uint8_t kPaddingStream = 0xBE;

// Streams whose packets carry no optional PES header.
bool WithoutHeader(uint8_t id) {
    switch (id) {
        case 0xBC:  // program_stream_map
        case 0xBE:  // padding_stream
        case 0xBF:  // private_stream_2
        case 0xF0:  // ECM
        case 0xF1:  // EMM
        case 0xF2:  // DSMCC_stream
        case 0xF8:  // ITU-T H.222.1 type E
        case 0xFF:  // program_stream_directory
            return true;
        default:
            return false;
    }
}

// Joins a 33-bit PTS or DTS from five bytes, dropping the low marker bit of bytes 0, 2 and 4. 21
// 00 05 BF 21 gives 2 * 32768 + 191 * 128 + 16 = 90000, one second at 90 kHz.
uint64_t Timestamp(const uint8_t* b) {
    return static_cast<uint64_t>((b[0] >> 1) & 7) << 30 | static_cast<uint64_t>(b[1]) << 22 |
           static_cast<uint64_t>(b[2] >> 1) << 15 | static_cast<uint64_t>(b[3]) << 7 | b[4] >> 1;
}

}  // namespace

void MpegPESParser::Restart() {
    state_ = kStart;
    gather_.Clear();
    skip_ = 0;
    zeros_ = 0;
    streamId_ = 0;
}

void MpegPESParser::Feed(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return;
    // Padding and stuffing are passed over through skip_, which Step sets and Drive works off
    // before it runs the next state.
    gather_.Drive(skip_, data, length, [&](int32_t& pos) { return Step(data, length, pos); });
    gather_.Rebase(length);
    startPos_ -= length;
}

// One byte of the search for 00 00 01; true when it completes a start code.
bool MpegPESParser::ScanByte(uint8_t b) {
    if (b == 0) {
        // The count lives across calls, so a start code split between chunks is still found.
        ++zeros_;
        return false;
    }
    // More than two zeros also count, so 00 00 00 01 matches on its last three bytes.
    const bool found = b == 1 && zeros_ >= 2;
    zeros_ = 0;
    return found;
}

// packetLeft_ already has the whole header taken off, so its sign tells the cases apart. A packet
// length of 13 with 10 header data bytes leaves 0, while 12 leaves -1.
void MpegPESParser::AfterHeader() {
    if (!bounded_) {
        state_ = kUnbounded;
    } else if (packetLeft_ > 0) {
        state_ = kPayload;
    } else if (packetLeft_ == 0) {
        state_ = kStart;  // a packet of header only
    } else {
        zeros_ = 0;
        state_ = kScan;  // the header overran the packet
    }
}

// Moves to the next optional header field that is present; false when the
// field would overrun PES_header_data_length (the parser then resynchronises).
bool MpegPESParser::NextField(int32_t pos) {
    // Absent fields have size 0 and lead on to the next value, so Field must list the fields in
    // stream order and end with kNoField.
    for (;; field_ = static_cast<Field>(field_ + 1)) {
        int32_t size = 0;
        bool streamed = false;
        switch (field_) {
            case kPTSField:
                size = (flags2_ & 0x80) ? 5 : 0;
                break;
            case kDTSField:
                size = (flags2_ & 0x40) ? 5 : 0;
                break;
            case kESCRField:
                size = (flags2_ & 0x20) ? 6 : 0;
                break;
            case kESRateField:
                size = (flags2_ & 0x10) ? 3 : 0;
                break;
            case kTrickModeField:
                size = (flags2_ & 0x08) ? 1 : 0;
                break;
            case kCopyInfoField:
                size = (flags2_ & 0x04) ? 1 : 0;
                break;
            case kCRCField:
                size = (flags2_ & 0x02) ? 2 : 0;
                break;
            case kExtensionField:
                // Cleared first, so that without an extension the later cases find no flags from
                // an earlier packet; FieldRead stores the new ones.
                extensionFlags_ = 0;
                size = (flags2_ & 0x01) ? 1 : 0;
                break;
            case kPrivateDataField:
                if (extensionFlags_ & 0x80) {
                    streamed = true;
                    // Private data has a fixed size; the other streamed fields take bytesLeft_
                    // from the length byte read just before them.
                    bytesLeft_ = 16;
                }
                break;
            case kPackLengthField:
                size = (extensionFlags_ & 0x40) ? 1 : 0;
                break;
            case kPackHeaderField:
                streamed = (extensionFlags_ & 0x40) != 0;
                break;
            case kSequenceCounterField:
                size = (extensionFlags_ & 0x20) ? 2 : 0;
                break;
            case kPSTDBufferField:
                size = (extensionFlags_ & 0x10) ? 2 : 0;
                break;
            case kExtensionLengthField:
                size = (extensionFlags_ & 0x01) ? 1 : 0;
                break;
            case kExtensionDataField:
                streamed = (extensionFlags_ & 0x01) != 0;
                break;
            case kNoField:
                state_ = kStuffing;
                return true;
        }
        if (streamed) {
            // The size is checked and charged before reading, so a field that claims more than the
            // header holds is refused before any of its bytes are reported.
            if (bytesLeft_ > headerLeft_) return false;
            headerLeft_ -= bytesLeft_;
            state_ = kFieldBytes;
            return true;
        }
        if (size > 0) {
            if (size > headerLeft_) return false;
            headerLeft_ -= size;
            gather_.Begin(size, pos);
            state_ = kFieldData;
            return true;
        }
    }
}

// Decodes the field NextField asked for, once gather_ holds all its bytes. The two length bytes
// and the extension flags are only stored, for the fields that follow.
void MpegPESParser::FieldRead(int32_t pos) {
    const uint8_t* b = gather_.Bytes();
    const int32_t at = gather_.Position();
    switch (field_) {
        case kPTSField:
            OnPTS(at, Timestamp(b));
            break;
        case kDTSField:
            OnDTS(at, Timestamp(b));
            break;
        case kESCRField: {
            // Marker bits split the 33-bit base: byte 0 gives bits 32 to 28, byte 1 bits 27 to 20,
            // byte 2 bits 19 to 13, byte 3 bits 12 to 5 and byte 4 the last 5.
            const uint64_t base =
                static_cast<uint64_t>((b[0] >> 3) & 7) << 30 |
                static_cast<uint64_t>(b[0] & 3) << 28 | static_cast<uint64_t>(b[1]) << 20 |
                static_cast<uint64_t>(b[2] >> 3) << 15 | static_cast<uint64_t>(b[2] & 3) << 13 |
                static_cast<uint64_t>(b[3]) << 5 | b[4] >> 3;
            OnESCR(at, base, static_cast<uint16_t>((b[4] & 3) << 7 | b[5] >> 1));
            break;
        }
        case kESRateField:
            OnESRate(at, static_cast<uint32_t>(b[0] & 0x7F) << 15 |
                             static_cast<uint32_t>(b[1]) << 7 | b[2] >> 1);
            break;
        case kTrickModeField: {
            const uint8_t fieldId = (b[0] >> 3) & 3;
            const uint8_t refresh = (b[0] >> 2) & 1;
            const uint8_t truncation = b[0] & 3;
            const uint8_t rep = b[0] & 0x1F;
            // The top three bits pick the mode and decide how the other five are read: 0x23 is
            // mode 1, slow motion, with rep 3.
            switch (b[0] >> 5) {
                case 0:
                    OnFastForward(at, fieldId, refresh, truncation);
                    break;
                case 1:
                    OnSlowMotion(at, rep);
                    break;
                case 2:
                    OnFreezeFrame(at, fieldId);
                    break;
                case 3:
                    OnFastReverse(at, fieldId, refresh, truncation);
                    break;
                case 4:
                    OnSlowReverse(at, rep);
                    break;
                default:
                    OnReservedTrickMode(at, rep);
                    break;
            }
            break;
        }
        case kCopyInfoField:
            OnAdditionalCopyInfo(at, b[0] & 0x7F);
            break;
        case kCRCField:
            OnPreviousCRC(at, static_cast<uint16_t>(b[0] << 8 | b[1]));
            break;
        case kExtensionField:
            extensionFlags_ = b[0];
            break;
        case kPackLengthField:
            bytesLeft_ = b[0];
            break;
        case kSequenceCounterField:
            OnSequenceCounter(at, b[0] & 0x7F, (b[1] >> 6) & 1, b[1] & 0x3F);
            break;
        case kPSTDBufferField:
            OnPSTDBuffer(at, (b[0] >> 5) & 1, static_cast<uint16_t>((b[0] & 0x1F) << 8 | b[1]));
            break;
        case kExtensionLengthField:
            bytesLeft_ = b[0] & 0x7F;
            break;
        default:
            break;
    }
    // Without this step NextField, which starts at field_, would request the same field again.
    field_ = static_cast<Field>(field_ + 1);
    state_ = kFields;
}

bool MpegPESParser::Step(const uint8_t* data, int32_t length, int32_t& pos) {
    const int32_t available = length - pos;
    uint8_t* g = gather_.Bytes();
    switch (state_) {
        case kStart:
            startPos_ = pos;
            gather_.Begin(4, pos);
            state_ = kCheckStart;
            return true;

        case kCheckStart:
            if (g[0] == 0 && g[1] == 0 && g[2] == 1) {
                streamId_ = g[3];
                gather_.Begin(2, pos, 4);
                state_ = kPacketStart;
            } else {
                state_ = kResync;
            }
            return true;

        case kResync:
            // The last three bytes that failed may already hold the start of a start code.
            zeros_ = 0;
            state_ = kScan;
            // Byte 0 is left out, since a start code beginning there would have passed
            // kCheckStart. Trailing zeros stay counted in zeros_, so a 01 as the next byte
            // completes a code.
            for (int k = 1; k < 4; ++k) {
                if (ScanByte(g[k])) {
                    // Only k = 3 can match, as three bytes are needed, so overwriting g cannot
                    // upset the loop.
                    startPos_ = gather_.Position() + k - 2;
                    // Restores the prefix that kCheckStart tests, so only the stream id is still
                    // to be read.
                    g[0] = 0, g[1] = 0, g[2] = 1;
                    gather_.Begin(1, pos, 3);
                    state_ = kCheckStart;
                }
            }
            return true;

        case kScan:
            while (pos < length) {
                if (ScanByte(data[pos++])) {
                    // If 00 00 ended the last chunk and 01 opens this one, pos is 1 and the start
                    // lies at -2.
                    startPos_ = pos - 3;
                    g[0] = 0, g[1] = 0, g[2] = 1;
                    gather_.Begin(1, pos, 3);
                    state_ = kCheckStart;
                    return true;
                }
            }
            return false;

        case kPacketStart: {
            const uint16_t packetLength = static_cast<uint16_t>(g[4] << 8 | g[5]);
            OnPacketStart(startPos_, streamId_, packetLength);
            // A length of 0 leaves the packet's end unknown; the payload then runs until Restart.
            bounded_ = packetLength != 0;
            packetLeft_ = packetLength;
            // Tested before WithoutHeader, which also lists padding, so that its bytes are skipped
            // and not reported as payload.
            if (streamId_ == kPaddingStream) {
                skip_ = packetLeft_;
                state_ = kStart;
            } else if (WithoutHeader(streamId_)) {
                state_ = bounded_ ? kPayload : kUnbounded;
            } else {
                gather_.Begin(3, pos);
                state_ = kHeader;
            }
            return true;
        }

        case kHeader: {
            if (bounded_) packetLeft_ -= 3;
            if ((g[0] & 0xC0) != 0x80) {
                // Not a PES header after all: look for the next start code,
                // beginning with the bytes just read.
                zeros_ = 0;
                state_ = kScan;
                for (int k = 0; k < 3; ++k) {
                    if (ScanByte(g[k])) {
                        startPos_ = gather_.Position() + k - 2;
                        g[0] = 0, g[1] = 0, g[2] = 1;
                        gather_.Begin(1, pos, 3);
                        state_ = kCheckStart;
                    }
                }
                return true;
            }
            flags1_ = g[0];
            flags2_ = g[1];
            headerLeft_ = g[2];
            // The header data is charged to the packet in one go, so the field states lower only
            // headerLeft_. With packet length 50 and 10 header data bytes, 50 - 3 - 10 = 37 bytes
            // of payload remain.
            if (bounded_) packetLeft_ -= headerLeft_;
            OnHeader(gather_.Position(), (flags1_ >> 4) & 3, (flags1_ >> 3) & 1, (flags1_ >> 2) & 1,
                     (flags1_ >> 1) & 1, flags1_ & 1, flags2_ >> 6, (flags2_ >> 5) & 1,
                     (flags2_ >> 4) & 1, (flags2_ >> 3) & 1, (flags2_ >> 2) & 1, (flags2_ >> 1) & 1,
                     flags2_ & 1, g[2]);
            field_ = kPTSField;
            state_ = kFields;
            return true;
        }

        case kFields:
            // The rest of the packet is given up, and the search goes on from the first unread
            // byte.
            if (!NextField(pos)) {
                zeros_ = 0;
                state_ = kScan;
            }
            return true;

        case kFieldData:
            FieldRead(pos);
            return true;

        case kFieldBytes: {
            if (bytesLeft_ > 0) {
                if (available == 0) return false;
                const int32_t n = std::min(bytesLeft_, available);
                if (field_ == kPrivateDataField)
                    OnPESPrivateData(pos, data + pos, n);
                else if (field_ == kPackHeaderField)
                    OnPackHeader(pos, data + pos, n);
                else
                    OnExtensionData(pos, data + pos, n);
                pos += n;
                bytesLeft_ -= n;
                if (bytesLeft_ > 0) return true;
            }
            field_ = static_cast<Field>(field_ + 1);
            state_ = kFields;
            return true;
        }

        case kStuffing:
            // Whatever the fields did not use is stuffing: 10 header data bytes with only a PTS
            // leave 5. They are dropped before the state chosen by AfterHeader runs.
            skip_ = headerLeft_;
            headerLeft_ = 0;
            AfterHeader();
            return true;

        case kPayload: {
            if (packetLeft_ <= 0) {
                state_ = kStart;
                return true;
            }
            if (available == 0) return false;
            // The minimum stops at the packet's end, so bytes of the next packet in the same chunk
            // are left for kStart.
            const int32_t n = std::min(packetLeft_, available);
            OnPayload(pos, data + pos, n);
            pos += n;
            packetLeft_ -= n;
            if (packetLeft_ == 0) state_ = kStart;
            return true;
        }

        // This state has no way out except Restart, so start codes in later data are passed on as
        // payload.
        case kUnbounded:
            if (available == 0) return false;
            OnPayload(pos, data + pos, available);
            pos = length;
            return false;
    }
    gather_.Clear();
    state_ = kStart;
    return true;
}

}  // namespace MPEG
