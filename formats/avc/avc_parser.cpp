// Start codes, emulation prevention, the segment ring and the NAL parser's
// byte and bit readers. The unit routines are in avc_parser_sps.cpp and
// avc_parser_sei.cpp.
#include "formats/avc/avc_parser.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace MPEG {

namespace {

// Stands in for zero bytes that arrived in an earlier buffer and turned out
// to be unit data, not part of a start code.
constexpr int32_t kZeroChunk = 64;
const uint8_t kZeros[kZeroChunk] = {};

}  // namespace

AVCParser::AVCParser() {
    Reset(0, 0);
}

// Leaves zeroRun_, heldZeros_ and the segment ring as they are; ResetStartCodeScanner clears the
// first two. In mode 1 the header comes without a start code, hence startZeros_ is 0.
int AVCParser::Reset(int mode, int reportErrors) {
    reportErrors_ = reportErrors != 0;
    ClearUnitState();
    nalStart_ = audStart_ = mark_ = 0;
    if (mode == 1) {
        unit_ = kHeader;
        startZeros_ = 0;
    } else {
        unit_ = kWait;
        if (mode != 2) ForgetParameterSets();
    }
    return 0;
}

void AVCParser::ForgetParameterSets() {
    spsValid_ = false;
    vuiPresent_ = false;
    nalHrd_ = vclHrd_ = false;
    picStructPresent_ = false;
    cpbRemovalDelayLength_ = dpbOutputDelayLength_ = 0;
    timeOffsetLength_ = 24;
    startZeros_ = 0;
    std::fill(std::begin(bottomOrderPresent_), std::end(bottomOrderPresent_), false);
}

void AVCParser::ResetStartCodeScanner() {
    zeroRun_ = 0;
    heldZeros_ = 0;
}

// Runs at each start code and again at each header, so a unit given up half-way leaves no resume
// point or stray bits to the next.
void AVCParser::ClearUnitState() {
    step_ = subStep_ = listStep_ = hrdStep_ = payloadStep_ = clockStep_ = closeStep_ = 0;
    acc_ = 0;
    accBits_ = 0;
    ueZeros_ = 0;
    uePrefixDone_ = false;
    taken_ = 0;
    checkClosingBits_ = true;
}

// Cuts the buffer into runs of unit data without the emulation-prevention bytes and passes them to
// Hand in stream order. zeroRun_ and heldZeros_ carry an undecided run of zeros over to the next
// call, so a start code split between buffers is still found.
void AVCParser::Feed(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return;
    int32_t segmentStart = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (zeroRun_ == 0 && heldZeros_ == 0 && data[i] != 0) {
            // Nothing pending: only a zero byte can begin the next event.
            const void* zero = std::memchr(data + i, 0, static_cast<size_t>(length - i));
            if (zero == nullptr) break;
            i = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - data);
        }
        const uint8_t b = data[i];
        if (b == 0) {
            ++zeroRun_;
            continue;
        }
        if (zeroRun_ >= 2 && b == 0x03) {
            // Emulation prevention: the zeros are data, the 0x03 is dropped.
            HandHeldZeros();
            Hand(data + segmentStart, segmentStart, i - segmentStart, true);
            segmentStart = i + 1;
        } else if (zeroRun_ >= 2 && b == 0x01) {
            // A start code ends the unit before its zero bytes; the start
            // code itself is entered in the ring but never parsed.
            const int32_t zerosHere = zeroRun_ - heldZeros_;
            // Held zeros are not in this buffer, so only zerosHere are taken off. With 00 00 held
            // and 01 first here, zerosHere is 0, nothing is parsed, and the start code enters the
            // ring at offset -2 with length 3.
            Hand(data + segmentStart, segmentStart, i - zerosHere - segmentStart, true);
            Hand(nullptr, i - zeroRun_, zeroRun_ + 1, false);
            heldZeros_ = 0;
            StartUnit(zeroRun_);
            segmentStart = i + 1;
        } else if (heldZeros_ > 0) {
            HandHeldZeros();
        }
        zeroRun_ = 0;
        heldZeros_ = 0;
    }
    // Zero bytes at the end may begin a start code: they are held back
    // until the next buffer shows what they are.
    const int32_t trailingZeros = zeroRun_ - heldZeros_;
    Hand(data + segmentStart, segmentStart, length - trailingZeros - segmentStart, true);
    heldZeros_ = zeroRun_;
    // Rebases the ring to the next buffer: after 100 bytes, a segment at offset 90 moves to -10,
    // ten bytes before that buffer.
    for (Segment& s : ring_) s.offset -= length;
}

// Parses the held zeros out of kZeros, as they lie in an earlier buffer, and gives them negative
// offsets: 100 held zeros go as 64 at -100 and 36 at -36.
void AVCParser::HandHeldZeros() {
    int32_t offset = -heldZeros_;
    while (offset < 0) {
        const int32_t n = std::min(-offset, kZeroChunk);
        Hand(kZeros, offset, n, true);
        offset += n;
    }
    heldZeros_ = 0;
}

void AVCParser::Hand(const uint8_t* bytes, int32_t offset, int32_t length, bool parse) {
    if (length <= 0) return;
    // Entered before parsing, so that during the events the newest entry is the segment being
    // parsed, as MapPosition assumes.
    ring_[ringEnd_] = Segment{offset, length};
    ringEnd_ = (ringEnd_ + 1) % kRingSize;
    // Equal indices mean an empty ring, so a full one drops its oldest entry and at most 59 are
    // kept.
    if (ringEnd_ == ringStart_) ringStart_ = (ringStart_ + 1) % kRingSize;
    if (parse)
        Parse(bytes, length);
    else
        EndSegment(length);
}

void AVCParser::StartUnit(int32_t zeros) {
    reportErrors_ = savedReportErrors_;
    ClearUnitState();
    nalStart_ = 0;
    startZeros_ = zeros;
    unit_ = kHeader;
}

// Walks back from the newest segment, adding lengths until the position is no longer negative.
// Position -3, just after a 3-byte start code entered at offset 10, becomes 0 in that segment and
// so 10.
int32_t AVCParser::MapPosition(int32_t position) const {
    if (ringStart_ == ringEnd_) return position;
    int d = (ringEnd_ + kRingSize - 1) % kRingSize;
    int32_t p = position;
    while (p < 0) {
        if (d == ringStart_) return position;
        d = (d + kRingSize - 1) % kRingSize;
        p += ring_[d].length;
    }
    return p + ring_[d].offset;
}

// Positions count from the start of the current segment, so they move back by its length when the
// next one takes over.
void AVCParser::EndSegment(int32_t length) {
    nalStart_ -= length;
    audStart_ -= length;
    mark_ -= length;
}

void AVCParser::Parse(const uint8_t* bytes, int32_t length) {
    in_ = bytes;
    inPos_ = 0;
    inLen_ = length;
    while (inPos_ < inLen_) {
        const Unit unit = unit_;
        bool done = true;
        switch (unit_) {
            case kWait:
                inPos_ = inLen_;
                break;
            case kHeader:
                Header(in_[inPos_++]);
                break;
            case kSps:
                done = Sps();
                break;
            case kPps:
                done = Pps();
                break;
            case kSlice:
                done = Slice();
                break;
            case kAud:
                done = Aud();
                break;
            case kSei:
                done = Sei();
                break;
            case kFiller:
                done = Filler();
                break;
        }
        // A routine that stops with input left has given the unit up.
        if (!done && inPos_ < inLen_ && unit_ == unit) unit_ = kWait;
    }
    EndSegment(length);
}

void AVCParser::Header(uint8_t b) {
    const int32_t headerPos = inPos_ - 1;
    if ((b & 0x80) != 0) Error(headerPos);
    nalRefIdc_ = (b >> 5) & 3;
    nalUnitType_ = b & 0x1F;
    // Counts back over a 3-byte start code, while audStart_ goes back over all its zeros: after 00
    // 00 00 01, with the header at 0, they are -3 and -4.
    nalStart_ = headerPos - 3;
    audStart_ = headerPos - 1 - startZeros_;
    ClearUnitState();
    NalUnitParsed(nalStart_, nalRefIdc_, nalUnitType_);
    switch (nalUnitType_) {
        case 1:
        case 5:
            unit_ = spsValid_ ? kSlice : kWait;
            break;
        case 6:
            unit_ = kSei;
            break;
        case 7:
            unit_ = kSps;
            break;
        case 8:
            unit_ = kPps;
            break;
        case 9:
            unit_ = kAud;
            break;
        case 10:
            EndOfSequenceParsed(nalStart_, nalUnitType_);
            unit_ = kWait;
            break;
        case 12:
            FillerDataParsed(nalStart_, nalUnitType_);
            unit_ = kFiller;
            break;
        case 11:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:
        case 23:
        case 24:
        case 25:
        case 26:
        case 27:
        case 28:
        case 29:
        case 30:
        case 31:
            if (reportErrors_) UnknownNalUnitParsed(inPos_, nalUnitType_);
            unit_ = kWait;
            break;
        default:  // 0, 2, 3, 4, 13
            unit_ = kWait;
            break;
    }
}

void AVCParser::Error(int32_t position) {
    if (reportErrors_) SyntaxErrorParsed(position);
}

// Takes n bits, 0 to 32, high bit first. When the input runs out, the bytes already loaded stay in
// acc_, so a repeated call with the same n carries on. Bytes are loaded only as needed, so at most
// 7 bits remain after a read.
bool AVCParser::Bits(int n, uint32_t& value) {
    while (accBits_ < n) {
        if (inPos_ >= inLen_) return false;
        acc_ = acc_ << 8 | in_[inPos_++];
        accBits_ += 8;
        ++taken_;
    }
    accBits_ -= n;
    value = n == 0 ? 0 : static_cast<uint32_t>((acc_ >> accBits_) & ((uint64_t{1} << n) - 1));
    return true;
}

// Reads an Exp-Golomb code: for 00101, ueZeros_ is 2, rest is 1 and the value is 4 - 1 + 1 = 4.
// ueZeros_ and uePrefixDone_ let it stop at any bit and go on with later input.
bool AVCParser::Ue(uint32_t& value) {
    if (!uePrefixDone_) {
        for (;;) {
            uint32_t bit = 0;
            if (!Bits(1, bit)) return false;
            if (bit != 0) break;
            if (++ueZeros_ > 31) {
                // No valid code has this many leading zeros: give the unit up.
                Error(inPos_);
                unit_ = kWait;
                return false;
            }
        }
        uePrefixDone_ = true;
    }
    uint32_t rest = 0;
    if (!Bits(ueZeros_, rest)) return false;
    value = static_cast<uint32_t>((uint64_t{1} << ueZeros_) - 1 + rest);
    ueZeros_ = 0;
    uePrefixDone_ = false;
    return true;
}

// Turns the unsigned codes 1, 2, 3, 4 into 1, -1, 2, -2.
bool AVCParser::Se(int32_t& value) {
    uint32_t k = 0;
    if (!Ue(k)) return false;
    value = (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    return true;
}

bool AVCParser::Byte(uint8_t& b) {
    uint32_t v = 0;
    if (!Bits(8, v)) return false;
    b = static_cast<uint8_t>(v);
    return true;
}

// Looks at the raw input without consuming it, so it is right only on a byte boundary, with the
// accumulator empty.
bool AVCParser::Peek(uint8_t& b) {
    if (inPos_ >= inLen_) return false;
    b = in_[inPos_];
    return true;
}

// Passes over skipLeft_ whole bytes; the accumulator must be empty.
bool AVCParser::SkipBytes() {
    const int64_t n = std::min<int64_t>(skipLeft_, inLen_ - inPos_);
    inPos_ += static_cast<int32_t>(n);
    taken_ += n;
    skipLeft_ -= n;
    return skipLeft_ == 0;
}

}  // namespace MPEG
