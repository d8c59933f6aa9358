/*
 * Builds one metadata packet or block at a time in buffer_, with state_ deciding which calls are
 * accepted. A Begin call discards the previous unit and writes a provisional header; packets then
 * need their marker word set before items are taken, while blocks accept content at once. Put
 * methods check the state and their arguments and append to the buffer; Add methods draw the item
 * number from counters_ and pass it to the matching Put. The End call fills in the header fields
 * that depend on the final size and moves to Finished, and until then GetData and GetSize report
 * nothing.
 */
#include "framework/media/userdata_encoder.h"

#include <cstring>
#include <initializer_list>
#include <new>

namespace QXMetaData {

namespace {

using namespace UserDataFormat;

// A borrowed run of bytes to append; data may be null only when count is 0.
struct Part {
    const std::uint8_t* data;
    std::uint64_t count;
};

// Appends all parts or nothing.
bool AppendParts(BYTEARRAY& buffer, std::initializer_list<Part> parts) {
    // All parts are checked and summed before the buffer grows, so a refused part leaves no
    // half-written item behind.
    std::uint64_t total = 0;
    for (const Part& part : parts) {
        if (part.data == nullptr && part.count != 0) return false;
        total += part.count;
    }
    char* target = buffer.Extend(static_cast<std::size_t>(total));
    if (target == nullptr) return false;
    for (const Part& part : parts) {
        // Skipping empty parts keeps a null pointer away from memcpy, which must not receive one
        // even for zero bytes.
        if (part.count == 0) continue;
        std::memcpy(target, part.data, static_cast<std::size_t>(part.count));
        target += part.count;
    }
    return true;
}

// True when every byte is less than limit; a null pointer is refused here, so callers need no
// check of their own.
bool AllBelow(const std::uint8_t* bytes, std::size_t count, unsigned limit) {
    if (bytes == nullptr) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] >= limit) return false;
    }
    return true;
}

// A non-empty text of ASCII letters, digits and underscores.
bool IsIdentifier(const char* text) {
    if (text == nullptr || *text == 0) return false;
    for (const char* p = text; *p != 0; ++p) {
        const char c = *p;
        // Explicit ranges keep the result independent of the locale, unlike isalnum.
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Stores the most significant byte first whatever the host's byte order: 0x01020304 becomes 01 02
// 03 04.
void PutBigEndian32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

// Returns null when memory runs out instead of throwing; the caller owns the object.
USERDATAENCODER* USERDATAENCODER::Create() {
    return new (std::nothrow) USERDATAENCODER();
}

const std::uint8_t* USERDATAENCODER::UnitBytes() const {
    return reinterpret_cast<const std::uint8_t*>(buffer_.Data());
}

// The pointer leads into buffer_ itself, so it must not be used after the next Begin, SetVersion
// or Discard. An unfinished unit yields null because its header still holds placeholders.
const std::uint8_t* USERDATAENCODER::GetData() {
    return state_ == Finished ? UnitBytes() : nullptr;
}

std::uint64_t USERDATAENCODER::GetSize() {
    return state_ == Finished ? buffer_.Count() : 0;
}

// Brings contents, state and item numbers back to the start together; numbering therefore restarts
// at 0 with each new packet or block.
void USERDATAENCODER::Discard() {
    buffer_.SetCount(0);
    state_ = None;
    for (std::int32_t& counter : counters_) counter = 0;
}

// Drops any unit in progress first, because its header was laid out for the old version and name.
bool USERDATAENCODER::SetVersion(std::int32_t version) {
    Discard();
    SetVersionAndName(version);
    return true;
}

bool USERDATAENCODER::AppendItem(std::uint8_t tag, const std::uint8_t* bytes, std::uint64_t count) {
    return AppendParts(buffer_, {{&tag, 1}, {bytes, count}});
}

bool USERDATAENCODER::AppendItem(std::uint8_t tag, const std::uint8_t* first,
                                 std::uint64_t firstCount, const std::uint8_t* second,
                                 std::uint64_t secondCount) {
    return AppendParts(buffer_, {{&tag, 1}, {first, firstCount}, {second, secondCount}});
}

// Hands out the current number and then advances. The number is used up even if the Put that
// follows refuses the item, and a Put called directly with its own number does not move the
// counter.
bool USERDATAENCODER::NextCounter(Counter counter, std::int32_t* n) {
    *n = counters_[counter]++;
    return true;
}

// ---- packets ----

bool USERDATAENCODER::BeginPacket(std::uint32_t value, State state) {
    // If the append below fails, the state remains None from this call and no item can follow.
    Discard();
    std::uint8_t header[kPacketHeaderSize] = {};
    // The value's four bytes go to the even positions 0 to 6, high byte first, leaving 1, 3 and 5
    // for the name and 7 for a field that EndPacket fills.
    header[0] = static_cast<std::uint8_t>(value >> 24);
    header[2] = static_cast<std::uint8_t>(value >> 16);
    header[4] = static_cast<std::uint8_t>(value >> 8);
    header[6] = static_cast<std::uint8_t>(value);
    // Placeholders until EndPacket writes the name.
    header[1] = '{';
    header[3] = '?';
    header[5] = '}';
    // For version 0, bytes 8 and 9 stay zero for good, since EndPacket then writes the size into
    // byte 7 alone. Otherwise 7 to 9 are provisional and get overwritten.
    if (version_ != 0) {
        header[7] = static_cast<std::uint8_t>(version_ & 0xFF);
        header[8] = 0x80;
        header[9] = 0x01;
    }
    header[10] = 0x80;
    header[11] = 0x01;
    if (!AppendParts(buffer_, {{header, sizeof header}})) return false;
    state_ = state;
    return true;
}

// Overwrites bytes 10 and 11 of the header and advances the state, so it succeeds once per packet.
// The buffer must hold exactly the header, which means no item can come before the marker.
bool USERDATAENCODER::SetMarkerWord(std::uint32_t value, State required, State next) {
    if (!InState(required) || buffer_.Count() != kPacketHeaderSize) return false;
    const std::uint32_t word = value | kMarkerBits;
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(buffer_.Data());
    bytes[10] = static_cast<std::uint8_t>(word >> 8);
    bytes[11] = static_cast<std::uint8_t>(word);
    state_ = next;
    return true;
}

bool USERDATAENCODER::BeginWidePacket(std::uint32_t value) {
    return BeginPacket(value, WideHeaderOpen);
}

bool USERDATAENCODER::CloseWideHeader() {
    return SetMarkerWord(0, WideHeaderOpen, WidePacket);
}

// The number is folded into the tag, so only 0 and 1 are accepted; a third AddWide64 in one packet
// gets number 2 and fails. The caller must supply kWide64Size readable bytes.
bool USERDATAENCODER::PutWide64(std::int32_t n, const std::uint8_t* bytes) {
    if (!InState(WidePacket) || n < 0 || n > 1) return false;
    return AppendItem(static_cast<std::uint8_t>(kTagWide64 + n), bytes, kWide64Size);
}

bool USERDATAENCODER::AddWide64(const std::uint8_t* bytes) {
    std::int32_t n = 0;
    return NextCounter(CounterWide64, &n) && PutWide64(n, bytes);
}

bool USERDATAENCODER::PutWide32(std::int32_t n, const std::uint8_t* bytes) {
    if (!InState(WidePacket) || n < 0 || n > 3) return false;
    return AppendItem(static_cast<std::uint8_t>(kTagWide32 + n), bytes, kWide32Size);
}

bool USERDATAENCODER::AddWide32(const std::uint8_t* bytes) {
    std::int32_t n = 0;
    return NextCounter(CounterWide32, &n) && PutWide32(n, bytes);
}

bool USERDATAENCODER::BeginFramePacket(std::uint32_t frameNumber) {
    return BeginPacket(frameNumber, FrameHeaderOpen);
}

bool USERDATAENCODER::SetFrameNibble(std::uint32_t value, std::uint32_t flag) {
    if (value > 15) return false;
    // The value takes bits 8 to 11 and any nonzero flag sets bit 14: value 5 with a flag gives
    // 0x4500, before the fixed marker bits are added.
    const std::uint32_t marker = (value << 8) | (flag != 0 ? 0x4000u : 0u);
    return SetMarkerWord(marker, FrameHeaderOpen, FramePacket);
}

bool USERDATAENCODER::PutTimecode(std::int32_t n, std::uint32_t timecode, std::uint32_t userBits,
                                  std::uint32_t flag0, std::uint32_t flag1, std::uint32_t flag2,
                                  std::uint32_t flag3, std::uint32_t flag4, std::uint32_t flag5) {
    if (!InState(FramePacket, ItemBlock) || n < 0 || n > 7) return false;
    // The top bit of each timecode byte must be clear, because the item sets that bit itself and
    // the original value would be lost.
    if ((timecode & 0x80808080u) != 0) return false;
    const std::uint32_t flags[6] = {flag0, flag1, flag2, flag3, flag4, flag5};
    std::uint8_t flagByte = 0x80;
    for (int i = 0; i < 6; ++i) {
        if (flags[i] > 1) return false;
        // Each flag takes the bit of its own index under a top bit that is always set: flag0 and
        // flag2 alone give 0x85. Values above 1 are refused as they would spill into a
        // neighbouring bit.
        flagByte |= static_cast<std::uint8_t>(flags[i] << i);
    }
    // Timecode and user bits alternate byte by byte, high bytes first. Timecode 0x01020304 is
    // stored as 81, 82, 83, 84, each followed by one unmodified byte of userBits.
    const std::uint8_t item[kTimecodeSize] = {
        0x00,
        0x00,
        flagByte,
        static_cast<std::uint8_t>((timecode >> 24) | 0x80),
        static_cast<std::uint8_t>(userBits >> 24),
        static_cast<std::uint8_t>(((timecode >> 16) & 0xFF) | 0x80),
        static_cast<std::uint8_t>(userBits >> 16),
        static_cast<std::uint8_t>(((timecode >> 8) & 0xFF) | 0x80),
        static_cast<std::uint8_t>(userBits >> 8),
        static_cast<std::uint8_t>((timecode & 0xFF) | 0x80),
        static_cast<std::uint8_t>(userBits),
    };
    return AppendItem(static_cast<std::uint8_t>(kTagTimecode + n), item, sizeof item);
}

bool USERDATAENCODER::AddTimecode(std::uint32_t timecode, std::uint32_t userBits,
                                  std::uint32_t flag0, std::uint32_t flag1, std::uint32_t flag2,
                                  std::uint32_t flag3, std::uint32_t flag4, std::uint32_t flag5) {
    std::int32_t n = 0;
    return NextCounter(CounterTimecode, &n) &&
           PutTimecode(n, timecode, userBits, flag0, flag1, flag2, flag3, flag4, flag5);
}

bool USERDATAENCODER::PutTimecodeExtension(std::int32_t n, const std::uint8_t* bytes) {
    if (!InState(FramePacket, ItemBlock) || n < 0 || n > 7) return false;
    return AppendItem(static_cast<std::uint8_t>(kTagTimecodeExtension + n), bytes,
                      kTimecodeExtensionSize);
}

bool USERDATAENCODER::AddTimecodeExtension(const std::uint8_t* bytes) {
    std::int32_t n = 0;
    return NextCounter(CounterTimecodeExtension, &n) && PutTimecodeExtension(n, bytes);
}

bool USERDATAENCODER::PutShortValue(std::int32_t n, const std::uint8_t* bytes) {
    // Only number 0 exists for this kind, so a second AddShortValue in the same unit fails.
    if (!InState(FramePacket, ItemBlock) || n != 0) return false;
    return AppendItem(kTagShortValue, bytes, kShortValueSize);
}

bool USERDATAENCODER::AddShortValue(const std::uint8_t* bytes) {
    std::int32_t n = 0;
    return NextCounter(CounterShortValue, &n) && PutShortValue(n, bytes);
}

bool USERDATAENCODER::PutFirstPlaneStatistics(std::int32_t n, const std::uint8_t* bytes) {
    if (!InState(FramePacket, ItemBlock) || n != 0) return false;
    return AppendItem(kTagFirstPlaneStatistics, bytes, kFirstPlaneStatisticsSize);
}

bool USERDATAENCODER::AddFirstPlaneStatistics(const std::uint8_t* bytes) {
    std::int32_t n = 0;
    return NextCounter(CounterFirstPlaneStatistics, &n) && PutFirstPlaneStatistics(n, bytes);
}

// Carries no number, so it may be repeated within a unit.
bool USERDATAENCODER::PutWordA(std::uint32_t value) {
    if (!InState(FramePacket, ItemBlock)) return false;
    std::uint8_t bytes[kWordSize];
    PutBigEndian32(bytes, value);
    return AppendItem(kTagWordA, bytes, sizeof bytes);
}

bool USERDATAENCODER::PutPrivate(std::int32_t n, const std::uint8_t* data, std::uint32_t length) {
    if (!InState(WidePacket, FramePacket) || n < 0 || n > kMaxPrivateNumber) return false;
    // The length is stored in a single byte ahead of the data, hence the limit of 255; empty items
    // are refused. Three bytes are written as the tag, 03, then the bytes.
    if (data == nullptr || length < 1 || length > 255) return false;
    const std::uint8_t lengthByte = static_cast<std::uint8_t>(length);
    return AppendItem(static_cast<std::uint8_t>(kTagPrivate + n), &lengthByte, 1, data, length);
}

bool USERDATAENCODER::PutSevenBitBytes(const std::uint8_t* bytes) {
    if (version_ == 0 || !InState(FramePacket, ItemBlock)) return false;
    // Input must leave the top bit free, since it is set on every stored byte below; clearing it
    // gives back the exact value.
    if (!AllBelow(bytes, kSevenBitBytesSize, 0x80)) return false;
    std::uint8_t item[kSevenBitBytesSize];
    for (std::uint32_t i = 0; i < kSevenBitBytesSize; ++i) item[i] = bytes[i] | 0x80;
    return AppendItem(kTagSevenBitBytes, item, sizeof item);
}

bool USERDATAENCODER::PutPlaneStatistics(std::int32_t n, const std::uint8_t* bytes) {
    if (version_ == 0 || !InState(FramePacket, ItemBlock) || n != 0) return false;
    // Values run from 0 to 100; with the top bit set, 100 is stored as 0xE4.
    if (!AllBelow(bytes, kPlaneStatisticsSize, 101)) return false;
    std::uint8_t item[kPlaneStatisticsSize];
    for (std::uint32_t i = 0; i < kPlaneStatisticsSize; ++i) item[i] = bytes[i] | 0x80;
    return AppendItem(kTagPlaneStatistics, item, sizeof item);
}

bool USERDATAENCODER::AddPlaneStatistics(const std::uint8_t* bytes) {
    std::int32_t n = 0;
    return NextCounter(CounterPlaneStatistics, &n) && PutPlaneStatistics(n, bytes);
}

// Requires the marker word to have been set, since the header-open states are not accepted. The
// size checks come before any header write, so a refusal leaves the packet open and unchanged.
bool USERDATAENCODER::EndPacket() {
    if (!InState(WidePacket, FramePacket) || buffer_.Count() < kPacketHeaderSize) return false;
    const std::uint64_t payload = buffer_.Count() - kPacketHeaderSize;
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(buffer_.Data());
    if (version_ != 0) {
        if (payload > kMaxPayloadVersion1) return false;
        // The payload size is doubled, which leaves bit 0 free. A payload of 300 gives 600, or
        // 0x0258, to which the marker bits are added before the word is split over bytes 8 and 9.
        const std::uint32_t word = static_cast<std::uint32_t>(payload * 2) | kMarkerBits;
        bytes[7] = static_cast<std::uint8_t>(version_ & 0xFF);
        bytes[8] = static_cast<std::uint8_t>(word >> 8);
        bytes[9] = static_cast<std::uint8_t>(word);
    } else {
        // The single size byte holds the payload plus 4, so a version 0 payload can be at most 251
        // bytes.
        if (payload + 4 > 255) return false;
        bytes[7] = static_cast<std::uint8_t>(payload + 4);
    }
    bytes[1] = static_cast<std::uint8_t>(name_[0]);
    bytes[3] = static_cast<std::uint8_t>(name_[1]);
    bytes[5] = static_cast<std::uint8_t>(name_[2]);
    state_ = Finished;
    return true;
}

// ---- blocks ----

bool USERDATAENCODER::BeginBlock(std::uint8_t type, State state) {
    Discard();
    // Here the name sits at positions 0, 2 and 4, unlike in packets. The zeros at 3 and 5 are
    // filled with the size by EndBlock.
    const std::uint8_t header[kBlockHeaderSize] = {static_cast<std::uint8_t>(name_[0]), type,
                                                   static_cast<std::uint8_t>(name_[1]), 0,
                                                   static_cast<std::uint8_t>(name_[2]), 0};
    if (!AppendParts(buffer_, {{header, sizeof header}})) return false;
    state_ = state;
    return true;
}

bool USERDATAENCODER::BeginTextBlock() {
    return BeginBlock(kBlockText, TextBlock);
}

bool USERDATAENCODER::PutKeyword(const char* keyword) {
    if (!InState(TextBlock) || !IsIdentifier(keyword)) return false;
    const std::uint8_t equals = '=';
    const std::uint8_t zero = 0;
    // Written as "=keyword" and a zero byte; the leading equals sign, with no key before it, sets
    // it apart from a named value.
    return AppendParts(buffer_,
                       {{&equals, 1},
                        {reinterpret_cast<const std::uint8_t*>(keyword), std::strlen(keyword)},
                        {&zero, 1}});
}

bool USERDATAENCODER::PutNamedValue(const char* key, const char* value) {
    // The key cannot contain an equals sign, so the first one in the entry always ends the key.
    // The value may be empty or hold further equals signs; its terminating zero ends the entry.
    if (!InState(TextBlock) || value == nullptr || !IsIdentifier(key)) return false;
    const std::uint8_t equals = '=';
    const std::uint8_t zero = 0;
    return AppendParts(buffer_, {{reinterpret_cast<const std::uint8_t*>(key), std::strlen(key)},
                                 {&equals, 1},
                                 {reinterpret_cast<const std::uint8_t*>(value), std::strlen(value)},
                                 {&zero, 1}});
}

bool USERDATAENCODER::BeginItemBlock(std::int32_t n) {
    // Only the low eight bits count: 259 becomes 3 and -1 becomes 255 before the range check. A
    // refusal here comes before BeginBlock, so the current unit survives.
    const std::int32_t number = n & 0xFF;
    if (number >= kBlockNumbers) return false;
    return BeginBlock(static_cast<std::uint8_t>(kBlockItemFirst + number), ItemBlock);
}

bool USERDATAENCODER::PutNestedPacket(std::uint8_t tag, const std::uint8_t* packet,
                                      std::uint64_t length) {
    if (!InState(ItemBlock)) return false;
    std::uint32_t payload = 0;
    if (packet == nullptr || !CheckHeader(packet, length, &payload)) return false;
    // The packet must end exactly where its own header says, so neither a truncated packet nor
    // trailing bytes get into the block. The tag is not compared with the packet's kind; the
    // caller settles that by choosing the method.
    if (length != kPacketHeaderSize + payload) return false;
    return AppendItem(tag, packet, length);
}

bool USERDATAENCODER::PutNestedReservedPacket(const std::uint8_t* packet, std::uint64_t length) {
    return PutNestedPacket(kTagNestedReserved, packet, length);
}

bool USERDATAENCODER::PutNestedWidePacket(const std::uint8_t* packet, std::uint64_t length) {
    return PutNestedPacket(kTagNestedWide, packet, length);
}

bool USERDATAENCODER::PutNestedFramePacket(const std::uint8_t* packet, std::uint64_t length) {
    return PutNestedPacket(kTagNestedFrame, packet, length);
}

bool USERDATAENCODER::BeginWordBlock(std::int32_t n) {
    // Unlike BeginItemBlock, this takes the number as it is, without masking, so negative numbers
    // are refused.
    if (n < 0 || n >= kBlockNumbers) return false;
    return BeginBlock(static_cast<std::uint8_t>(kBlockWordFirst + n), WordBlock);
}

bool USERDATAENCODER::PutWordB(std::uint32_t value) {
    // Word blocks take no other item than this one, and packets do not take it at all.
    if (!InState(ItemBlock, WordBlock)) return false;
    std::uint8_t bytes[kWordSize];
    PutBigEndian32(bytes, value);
    return AppendItem(kTagWordB, bytes, sizeof bytes);
}

bool USERDATAENCODER::EndBlock() {
    if (!InState(TextBlock, ItemBlock, WordBlock)) return false;
    // The stored size covers the whole block, header included: 308 bytes is 0x0134, giving 01 at
    // position 3 and 34 at position 5.
    const std::uint64_t size = buffer_.Count();
    if (size < 1 || size > kMaxBlockSize) return false;
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(buffer_.Data());
    bytes[3] = static_cast<std::uint8_t>(size >> 8);
    bytes[5] = static_cast<std::uint8_t>(size);
    state_ = Finished;
    return true;
}

}  // namespace QXMetaData
