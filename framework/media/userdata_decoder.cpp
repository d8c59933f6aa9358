/*
 * Walks a byte buffer and reports what it finds through the Forward calls, either as packets or as
 * named blocks. Both routes meet in one item-list reader, which steers by a table of member
 * pointers: a filled slot handles an item kind, an empty slot makes that kind an error. Packets
 * consist of a header, a marker and an item list; blocks hold text or an item list, and item
 * blocks may hold whole packets again. Reports go out while reading, so a false result can follow
 * calls already made. Block decoding relies on the name and list counter kept in the decoder
 * between calls.
 */
#include "framework/media/userdata_decoder.h"

#include <new>

#include "framework/core/stringbuffer.h"

namespace QXMetaData {

namespace {

using namespace UserDataFormat;

// Keeps an unknown position unknown. Adding to the marker value would produce a number that looks
// like a real position.
std::uint64_t Advance(std::uint64_t position, std::uint64_t count) {
    return position == kUnknownPosition ? kUnknownPosition : position + count;
}

// The casts come before the shifts because a byte is promoted to int, and shifting 0x80 or more by
// 24 would not fit a signed 32-bit value.
std::uint32_t BigEndian32(const std::uint8_t* b) {
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

// The bytes as a zero-terminated text; false without memory.
bool AssignText(STRINGBUFFER& out, const std::uint8_t* bytes, std::uint64_t count) {
    // The same buffers serve every entry of a text, so the previous content must go first.
    out.Clear();
    return out.Append(bytes, static_cast<std::size_t>(count)) && out.AppendNul();
}

}  // namespace

using D = USERDATADECODER;

// Field order: header, marker, end, timecode, timecodeExtension, shortValue,
// firstPlaneStatistics, wordA, wide32, wide64, nestedReserved, nestedWide,
// nestedFrame, wordB, sevenBitBytes, planeStatistics, privateItem.
const D::HandlerTable D::kReservedTable = {};

// The initializers are positional: adding or moving a field of the table type means updating every
// table here.
const D::HandlerTable D::kWideTable = {
    &D::OnHeaderWide, &D::OnMarkerWide, &D::OnEndWide,        nullptr, nullptr, nullptr, nullptr,
    nullptr,          &D::HandleWide32, &D::HandleWide64,     nullptr, nullptr, nullptr, nullptr,
    nullptr,          nullptr,          &D::HandleWidePrivate};

// The nested slots are empty here and in the wide table, so a packet inside an item block cannot
// hold further packets. This bounds the recursion.
const D::HandlerTable D::kFrameTable = {&D::OnHeaderFrame,
                                        &D::OnMarkerFrame,
                                        &D::OnEndFrame,
                                        &D::HandleTimecode,
                                        &D::HandleTimecodeExtension,
                                        &D::HandleShortValue,
                                        &D::HandleFirstPlaneStatistics,
                                        &D::HandleWordA,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        &D::HandleWordB,
                                        &D::HandleSevenBitBytes,
                                        &D::HandlePlaneStatistics,
                                        &D::HandleFramePrivate};

// Used with ReadItemList directly, so the header, marker and end slots are not needed. This is the
// only table that accepts nested packets.
const D::HandlerTable D::kItemBlockTable = {nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            &D::HandleFirstPlaneStatistics,
                                            &D::HandleWordA,
                                            nullptr,
                                            nullptr,
                                            &D::HandleNestedReserved,
                                            &D::HandleNestedWide,
                                            &D::HandleNestedFrame,
                                            &D::HandleWordB,
                                            nullptr,
                                            nullptr,
                                            nullptr};

// Accepts one reported item kind, word B. Fillers and skipped items still pass, since they are
// handled before a table slot is looked at.
const D::HandlerTable D::kWordBlockTable = {
    nullptr, nullptr, nullptr, nullptr, nullptr,         nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, &D::HandleWordB, nullptr, nullptr, nullptr};

// Returns null instead of throwing when there is no memory for the object.
USERDATADECODER* USERDATADECODER::Create() {
    return new (std::nothrow) USERDATADECODER();
}

bool USERDATADECODER::DecodeReservedPackets(std::uint64_t position, std::int32_t index,
                                            const std::uint8_t* data, std::uint64_t length) {
    return DecodePackets(kReservedTable, position, index, data, length);
}

bool USERDATADECODER::DecodeWidePackets(std::uint64_t position, std::int32_t index,
                                        const std::uint8_t* data, std::uint64_t length) {
    return DecodePackets(kWideTable, position, index, data, length);
}

bool USERDATADECODER::DecodeFramePackets(std::uint64_t position, std::int32_t index,
                                         const std::uint8_t* data, std::uint64_t length) {
    return DecodePackets(kFrameTable, position, index, data, length);
}

// Reads packets back to back until the buffer is used up or one is malformed. For null or empty
// input it returns false without any report; otherwise the end handler runs once per call, not
// once per packet, also after an error.
bool USERDATADECODER::DecodePackets(const HandlerTable& table, std::uint64_t position,
                                    std::int32_t index, const std::uint8_t* data,
                                    std::uint64_t length) {
    if (data == nullptr || length == 0) return false;
    // List numbers restart with each call, including the calls made for nested packets.
    listCounter_ = 0;
    currentList_ = 0;
    std::uint64_t offset = 0;
    bool ok = true;
    while (offset < length) {
        const std::uint64_t remaining = length - offset;
        const std::uint8_t* header = data + offset;
        const std::uint64_t packetPosition = Advance(position, offset);
        // Checked before any header byte is read; the code below reads up to header[11].
        if (remaining < kPacketHeaderSize) {
            ok = false;
            break;
        }
        if (NameAt(header + 1, kNameVersion0)) {
            // Sets the version_ that is tested below. Byte 7 must be 1 for version 1, whereas
            // version 0 uses that byte as its length.
            SetVersionAndName(0);
        } else if (NameAt(header + 1, kNameVersion1) && header[7] == 1) {
            SetVersionAndName(1);
        } else {
            ok = false;
            break;
        }
        std::uint32_t payload = 0;
        if (version_ != 0) {
            payload = LengthWordPayload(header[8], header[9]);
        } else {
            // In version 0 the length byte counts four more than the payload, so 16 means 12 bytes
            // of items. A value under 4 would wrap around in the subtraction, and bytes 8 and 9
            // must be zero.
            if (header[7] < 4 || header[8] != 0 || header[9] != 0) {
                ok = false;
                break;
            }
            payload = header[7] - 4u;
        }
        // Subtracting on the left cannot wrap, because remaining was checked against the header
        // size above.
        if (remaining - kPacketHeaderSize < payload) {
            ok = false;
            break;
        }
        // The value sits in the even bytes 0, 2, 4 and 6, highest first, between the letters of
        // the name. Bytes 0, 0, 18 and 103 give 4711.
        const std::uint32_t value = (static_cast<std::uint32_t>(header[0]) << 24) |
                                    (static_cast<std::uint32_t>(header[2]) << 16) |
                                    (static_cast<std::uint32_t>(header[4]) << 8) | header[6];
        // The header value is reported before the marker is checked, so a bad marker or a bad item
        // still leaves it with the listener.
        if (table.header == nullptr || !(this->*table.header)(packetPosition, index, value)) {
            ok = false;
            break;
        }
        const std::uint32_t marker = (static_cast<std::uint32_t>(header[10]) << 8) | header[11];
        if (table.marker == nullptr || !(this->*table.marker)(packetPosition, index, marker)) {
            ok = false;
            break;
        }
        if (!ReadItemList(table, Advance(packetPosition, kPacketHeaderSize), index,
                          header + kPacketHeaderSize, payload)) {
            ok = false;
            break;
        }
        offset += kPacketHeaderSize + payload;
    }
    // After an error offset still points at the start of the failed packet, and that is the end
    // position reported.
    if (table.end != nullptr) (this->*table.end)(Advance(position, offset), index);
    return ok;
}

// Reads items until the list is used up, with a begin and an end report around them. The end
// report is sent on failure too, so listeners see matched pairs.
bool USERDATADECODER::ReadItemList(const HandlerTable& table, std::uint64_t position,
                                   std::int32_t index, const std::uint8_t* data,
                                   std::uint64_t length) {
    // The number is kept in a local because a nested packet resets listCounter_ and currentList_;
    // the end report and the restore below must not depend on them.
    const std::int32_t list = listCounter_++;
    const std::int32_t enclosing = currentList_;
    currentList_ = list;
    ForwardItemListBegin(position, index, list);
    std::uint64_t offset = 0;
    bool ok = true;
    while (offset < length) {
        // ReadItem moves offset past the item only on success. After a failure the end report
        // therefore carries the position of the failing tag.
        if (!ReadItem(table, position, index, data, length, offset)) {
            ok = false;
            break;
        }
    }
    ForwardItemListEnd(Advance(position, offset), index, list);
    currentList_ = enclosing;
    return ok;
}

// Decodes one item: the tag selects a size and a table slot, and one shared tail checks both and
// calls the handler. Fillers and the private range return early because they do not fit that
// pattern.
bool USERDATADECODER::ReadItem(const HandlerTable& table, std::uint64_t position,
                               std::int32_t index, const std::uint8_t* data, std::uint64_t length,
                               std::uint64_t& offset) {
    const std::uint8_t tag = data[offset];
    const std::uint64_t after = offset + 1;
    const std::uint64_t remaining = length - after;
    // The position and the byte pointer refer to the first byte after the tag. The pointer may lie
    // at the end of the data, so nothing is read through it before remaining is checked.
    Item item{Advance(position, after), index, 0, tag, data + after, 0};
    ItemHandler handler = nullptr;
    std::uint64_t size = 0;

    // A filler is a lone tag byte with no content and no report.
    if (tag == kTagFiller) {
        offset = after;
        return true;
    } else if (tag >= kTagTimecode && tag < kTagTimecode + 8) {
        // The entry number is part of the tag. If entry 0 has tag 1, tag 6 is entry 5.
        item.n = tag - kTagTimecode;
        size = kTimecodeSize;
        handler = table.timecode;
    } else if (tag >= kTagTimecodeExtension && tag < kTagTimecodeExtension + 8) {
        item.n = tag - kTagTimecodeExtension;
        size = kTimecodeExtensionSize;
        handler = table.timecodeExtension;
    } else if (tag == kTagShortValue) {
        size = kShortValueSize;
        handler = table.shortValue;
    } else if (tag == kTagFirstPlaneStatistics) {
        size = kFirstPlaneStatisticsSize;
        handler = table.firstPlaneStatistics;
    } else if (tag == kTagWordA) {
        size = kWordSize;
        handler = table.wordA;
    } else if (tag >= kTagWide32 && tag < kTagWide32 + 4) {
        item.n = tag - kTagWide32;
        size = kWide32Size;
        handler = table.wide32;
    } else if (tag >= kTagWide64 && tag < kTagWide64 + 2) {
        item.n = tag - kTagWide64;
        size = kWide64Size;
        handler = table.wide64;
    } else if (tag >= kTagNestedReserved && tag <= kTagNestedFrame) {
        std::uint32_t payload = 0;
        // A nested packet states its own size, so its header is read here just to learn where the
        // item ends. The bounds check at the bottom then covers header and payload together.
        if (!CheckHeader(item.bytes, remaining, &payload)) return false;
        size = kPacketHeaderSize + payload;
        handler = tag == kTagNestedReserved ? table.nestedReserved
                  : tag == kTagNestedWide   ? table.nestedWide
                                            : table.nestedFrame;
    } else if (tag == kTagWordB) {
        size = kWordSize;
        handler = table.wordB;
    } else if (tag == kTagSevenBitBytes) {
        size = kSevenBitBytesSize;
        handler = table.sevenBitBytes;
    } else if (tag == kTagPlaneStatistics) {
        size = kPlaneStatisticsSize;
        handler = table.planeStatistics;
    } else if (tag >= kTagPrivate) {
        // The length byte has to exist before it is read, and the content is then measured against
        // what is left after it. A length of 0 is accepted.
        if (remaining < 1) return false;
        const std::uint32_t privateLength = item.bytes[0];
        if (remaining - 1 < privateLength) return false;
        // Tested before the table, so this tag is passed over even in lists that take no private
        // items.
        if (tag == kTagSkipped) {
            offset = after + 1 + privateLength;
            return true;
        }
        // Private items are reported with an unknown position. The byte pointer starts after the
        // length byte, and n is the distance from the first private tag.
        Item privateItem{kUnknownPosition, index,        tag - kTagPrivate, tag,
                         item.bytes + 1,   privateLength};
        if (table.privateItem == nullptr || !(this->*table.privateItem)(privateItem)) return false;
        offset = after + 1 + privateLength;
        return true;
    } else {
        // Tags 32 to 63 are not defined.
        return false;
    }

    if (remaining < size) return false;
    // A known item kind in a list that does not support it is an error, not something to skip.
    if (handler == nullptr) return false;
    item.length = static_cast<std::uint32_t>(size);
    if (!(this->*handler)(item)) return false;
    offset = after + size;
    return true;
}

// ---- blocks ----

bool USERDATADECODER::DecodeBlocks(std::uint64_t position, std::int32_t index,
                                   const std::uint8_t* data, std::uint64_t length) {
    if (data == nullptr || length == 0) return false;
    std::uint64_t offset = 0;
    while (offset < length) {
        const std::uint64_t remaining = length - offset;
        const std::uint8_t* block = data + offset;
        const std::uint64_t blockPosition = Advance(position, offset);
        if (remaining < kBlockHeaderSize) return false;
        // Compared with the name held in the decoder, which this method does not set itself, so
        // the result depends on what ran before.
        if (!NameAt(block, name_)) return false;
        // The length has its high byte at 3 and its low byte at 5 and includes the block header.
        // Bytes 1 and 4 mean 260 bytes in total.
        const std::uint64_t blockLength = static_cast<std::uint64_t>(block[3]) * 256u + block[5];
        // The lower limit keeps payloadLength from wrapping and ensures that offset moves forward
        // on each pass.
        if (blockLength < kBlockHeaderSize || blockLength > remaining) return false;
        const std::uint8_t type = block[1];
        const std::uint8_t* payload = block + kBlockHeaderSize;
        const std::uint64_t payloadLength = blockLength - kBlockHeaderSize;
        const std::uint64_t payloadPosition = Advance(blockPosition, kBlockHeaderSize);
        const std::uint64_t endPosition = Advance(blockPosition, blockLength);
        if (type == kBlockText) {
            if (!DecodeText(payloadPosition, index, payload, payloadLength)) return false;
        } else if (type >= kBlockItemFirst && type < kBlockItemFirst + kBlockNumbers) {
            const std::int32_t number = type - kBlockItemFirst;
            ForwardItemBlockBegin(payloadPosition, number);
            const bool ok =
                ReadItemList(kItemBlockTable, payloadPosition, number, payload, payloadLength);
            // Sent before the result is looked at, so begin and end stay paired. The position is
            // the end of the whole block, even if the list failed earlier.
            ForwardItemBlockEnd(endPosition, number);
            if (!ok) return false;
        } else if (type >= kBlockWordFirst && type < kBlockWordFirst + kBlockNumbers) {
            const std::int32_t number = type - kBlockWordFirst;
            ForwardWordBlockBegin(payloadPosition, number);
            const bool ok =
                ReadItemList(kWordBlockTable, payloadPosition, number, payload, payloadLength);
            ForwardWordBlockEnd(endPosition, number);
            if (!ok) return false;
        }
        // Blocks of any other type are skipped.
        offset += blockLength;
    }
    return true;
}

// Reads zero-terminated "key=value" entries; the last one may lack its zero. The text "A=1" gives
// key A and value 1, while "=x" has an empty key and is reported as the keyword x.
bool USERDATADECODER::DecodeText(std::uint64_t position, std::int32_t index,
                                 const std::uint8_t* data, std::uint64_t length) {
    ForwardTextBegin(position, index);
    STRINGBUFFER key;
    STRINGBUFFER value;
    std::uint64_t offset = 0;
    bool ok = true;
    while (offset < length) {
        const std::uint64_t start = offset;
        // The value length stands for "no equals sign found", which no real offset in the entry
        // can have.
        std::uint64_t equals = length;
        while (offset < length && data[offset] != 0) {
            // Only the first equals sign splits the entry, so "a=b=c" has the key a and the value
            // "b=c".
            if (equals == length && data[offset] == '=') equals = offset;
            ++offset;
        }
        const std::uint64_t end = offset;
        if (offset < length) ++offset;  // the zero byte
        // An entry without "=" (an empty one too) ends the text.
        if (equals == length) break;
        // For "A=1" with start 0, equals is 1 and end is 3, so the key has 1 byte and the value 3
        // - 1 - 1 = 1.
        if (!AssignText(key, data + start, equals - start) ||
            !AssignText(value, data + equals + 1, end - equals - 1)) {
            ok = false;
            break;
        }
        const std::uint64_t entryPosition = Advance(position, start);
        if (equals == start)
            ForwardKeyword(entryPosition, index, value.CStr());
        else
            ForwardNamedValue(entryPosition, index, key.CStr(), value.CStr());
    }
    ForwardTextEnd(Advance(position, offset), index);
    return ok;
}

// ---- handlers ----

bool USERDATADECODER::OnHeaderWide(std::uint64_t position, std::int32_t index,
                                   std::uint32_t value) {
    ForwardWidePacketBegin(position, index, value);
    return true;
}

bool USERDATADECODER::OnHeaderFrame(std::uint64_t position, std::int32_t index,
                                    std::uint32_t value) {
    ForwardFrameNumber(position, index, value);
    return true;
}

// The marker of a wide packet carries no value for the listener; it must only have all the
// required bits set.
bool USERDATADECODER::OnMarkerWide(std::uint64_t position, std::int32_t index,
                                   std::uint32_t value) {
    if ((value & kMarkerBits) != kMarkerBits) return false;
    ForwardWidePacketMarker(position, index);
    return true;
}

bool USERDATADECODER::OnMarkerFrame(std::uint64_t position, std::int32_t index,
                                    std::uint32_t value) {
    if ((value & kMarkerBits) != kMarkerBits) return false;
    // The nibble is bits 8 to 11 and the flag is bit 14. A marker of 0xC901 gives nibble 9 and
    // flag 1.
    ForwardFrameNibble(position, index, (value >> 8) & 0x0F, (value >> 14) & 1);
    return true;
}

void USERDATADECODER::OnEndWide(std::uint64_t position, std::int32_t index) {
    ForwardWidePacketEnd(position, index);
}

void USERDATADECODER::OnEndFrame(std::uint64_t position, std::int32_t index) {
    ForwardFramePacketEnd(position, index);
}

// Reads eleven bytes: two zeros, the flags, then timecode and user-bits bytes in turn. Malformed
// content returns false, which ends the list and the packet.
bool USERDATADECODER::HandleTimecode(const Item& item) {
    const std::uint8_t* b = item.bytes;
    if (b[0] != 0 || b[1] != 0) return false;
    // Joining the bytes with & tests all five at once: bit 7 survives only if each of them has it.
    if (((b[2] & b[3] & b[5] & b[7] & b[9]) & 0x80) == 0) return false;
    // Seven bits remain per timecode byte, so 0x81, 0x82, 0x83, 0x84 give 0x01020304. User-bits
    // bytes are used whole.
    const std::uint32_t timecode = (static_cast<std::uint32_t>(b[3] & 0x7F) << 24) |
                                   (static_cast<std::uint32_t>(b[5] & 0x7F) << 16) |
                                   (static_cast<std::uint32_t>(b[7] & 0x7F) << 8) | (b[9] & 0x7Fu);
    const std::uint32_t userBits = (static_cast<std::uint32_t>(b[4]) << 24) |
                                   (static_cast<std::uint32_t>(b[6]) << 16) |
                                   (static_cast<std::uint32_t>(b[8]) << 8) | b[10];
    // Bits 0 to 5 of byte 2 go out as six separate values of 0 or 1.
    ForwardTimecode(item.position, item.index, item.n, timecode, userBits, b[2] & 1u,
                    (b[2] >> 1) & 1u, (b[2] >> 2) & 1u, (b[2] >> 3) & 1u, (b[2] >> 4) & 1u,
                    (b[2] >> 5) & 1u);
    return true;
}

bool USERDATADECODER::HandleTimecodeExtension(const Item& item) {
    ForwardTimecodeExtension(item.position, item.index, item.n, item.bytes);
    return true;
}

bool USERDATADECODER::HandleShortValue(const Item& item) {
    ForwardShortValue(item.position, item.index, 0, item.bytes);
    return true;
}

// Passes the bytes as they stand in the input, without a check or mask on the top bit.
bool USERDATADECODER::HandleFirstPlaneStatistics(const Item& item) {
    ForwardFirstPlaneStatistics(item.position, item.index, 0, item.bytes);
    return true;
}

bool USERDATADECODER::HandleWordA(const Item& item) {
    ForwardWordA(item.position, item.index, BigEndian32(item.bytes));
    return true;
}

bool USERDATADECODER::HandleWordB(const Item& item) {
    ForwardWordB(item.position, item.index, BigEndian32(item.bytes));
    return true;
}

bool USERDATADECODER::HandleWide32(const Item& item) {
    ForwardWide32(item.position, item.index, item.n, item.bytes);
    return true;
}

bool USERDATADECODER::HandleWide64(const Item& item) {
    ForwardWide64(item.position, item.index, item.n, item.bytes);
    return true;
}

// The item's bytes begin at the nested header, so the packet loop can read them like a top-level
// buffer. Its failure becomes the failure of the enclosing list.
bool USERDATADECODER::HandleNestedReserved(const Item& item) {
    return DecodeReservedPackets(item.position, item.index, item.bytes, item.length);
}

bool USERDATADECODER::HandleNestedWide(const Item& item) {
    return DecodeWidePackets(item.position, item.index, item.bytes, item.length);
}

bool USERDATADECODER::HandleNestedFrame(const Item& item) {
    return DecodeFramePackets(item.position, item.index, item.bytes, item.length);
}

// Drops the top bit without testing it, unlike the plane statistics. The listener gets a pointer
// to a local array and must copy what it wants to keep.
bool USERDATADECODER::HandleSevenBitBytes(const Item& item) {
    std::uint8_t values[kSevenBitBytesSize];
    for (std::uint32_t i = 0; i < kSevenBitBytesSize; ++i) values[i] = item.bytes[i] & 0x7F;
    ForwardSevenBitBytes(item.position, item.index, values);
    return true;
}

// Each of the nine bytes must have its top bit set. Nothing is reported until all have passed, so
// a bad ninth byte does not leave a partial report.
bool USERDATADECODER::HandlePlaneStatistics(const Item& item) {
    std::uint8_t values[kPlaneStatisticsSize];
    for (std::uint32_t i = 0; i < kPlaneStatisticsSize; ++i) {
        if ((item.bytes[i] & 0x80) == 0) return false;
        values[i] = item.bytes[i] & 0x7F;
    }
    ForwardPlaneStatistics(item.position, item.index, 0, values);
    // Offers the first three values again in the three-byte form. The nine-byte report goes first,
    // and a listener that handles both has to decide which one counts.
    ForwardFirstPlaneStatistics(item.position, item.index, 0, values);
    return true;
}

// Private content is passed on unread, with the length taken from the item's length byte.
bool USERDATADECODER::HandleWidePrivate(const Item& item) {
    ForwardWidePrivate(item.position, item.index, item.n, item.bytes, item.length);
    return true;
}

bool USERDATADECODER::HandleFramePrivate(const Item& item) {
    ForwardPrivate(item.position, item.index, item.n, item.bytes, item.length);
    return true;
}

}  // namespace QXMetaData
