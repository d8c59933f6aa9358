/*
 * Queues caption bytes and packs a run of them into one packet per call. The queue takes bytes off
 * the front by moving a read index and drops the storage once everything is read. The builder lays
 * out header, triples and footer in a buffer it reuses, and it counts only the packets it
 * completes.
 */
#include "formats/anc/cdp_builder.h"

#include <algorithm>

void BYTEFIFO::Assign(const std::uint8_t* data, std::uint32_t length) {
    Clear();
    Append(data, length);
}

void BYTEFIFO::Append(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0) return;
    // Drop what was read before growing, so a long job does not keep it.
    if (read_ > 0 && read_ == bytes_.size()) Clear();
    bytes_.insert(bytes_.end(), data, data + length);
}

std::uint32_t BYTEFIFO::Read(std::uint8_t* out, std::uint32_t limit) {
    const std::uint32_t taken = std::min(limit, Size());
    // With a null out the bytes are still consumed, just not copied.
    if (taken > 0 && out != nullptr) std::copy_n(bytes_.begin() + read_, taken, out);
    read_ += taken;
    if (read_ == bytes_.size()) Clear();
    return taken;
}

bool CDPBUILDER::Build(std::uint8_t frameRateCode, std::uint32_t bytes608, std::uint32_t bytes708,
                       const std::uint8_t* captions, std::uint32_t count,
                       const std::uint8_t** packet, std::uint32_t* length) {
    // The OR has its low bit set when at least one of the three counts is odd.
    if ((bytes608 | bytes708 | count) & 1 || count > bytes608) return false;
    if (count > 0 && captions == nullptr) return false;
    const std::uint32_t triples = bytes608 / 2 + bytes708 / 2;
    // The count field has five bits and the length one byte.
    if (triples > 31) return false;
    // Nine bytes stand before the triples and four after them. The largest packet, with 31
    // triples, is 31 * 3 + 13 = 106 bytes.
    const std::uint32_t size = triples * 3 + 13;
    packet_.assign(size, 0);
    std::uint8_t* p = packet_.data();
    *p++ = 0x96;
    *p++ = 0x69;
    *p++ = static_cast<std::uint8_t>(size);
    *p++ = static_cast<std::uint8_t>(frameRateCode * 16 + 0x0F);
    *p++ = 0x41;
    *p++ = static_cast<std::uint8_t>(sequence_ >> 8);
    *p++ = static_cast<std::uint8_t>(sequence_);
    *p++ = 0x72;
    *p++ = static_cast<std::uint8_t>(0xE0 + triples);
    std::uint32_t used = 0;
    // Pairs beyond the captions given are filled with 0x80 0x80, the 608 null pair with odd
    // parity. With bytes608 = 4 and count = 2, the second triple is FD 80 80.
    for (std::uint32_t i = 0; i < bytes608 / 2; ++i) {
        *p++ = (i & 1) ? 0xFD : 0xFC;
        if (used + 2 <= count) {
            *p++ = captions[used];
            *p++ = captions[used + 1];
            used += 2;
        } else {
            *p++ = 0x80;
            *p++ = 0x80;
        }
    }
    for (std::uint32_t i = 0; i < bytes708 / 2; ++i) {
        *p++ = (i & 1) ? 0xFB : 0xFA;
        *p++ = 0x00;
        *p++ = 0x00;
    }
    *p++ = 0x74;
    *p++ = static_cast<std::uint8_t>(sequence_ >> 8);
    *p++ = static_cast<std::uint8_t>(sequence_);
    std::uint8_t sum = 0;
    // The last byte brings the sum of the whole packet to 0 modulo 256: a sum of 0x30 stores 0xD0,
    // and a sum of 0 stores 0.
    for (std::uint32_t i = 0; i + 1 < size; ++i) sum = static_cast<std::uint8_t>(sum + packet_[i]);
    *p = static_cast<std::uint8_t>(0x100 - sum);
    // Refused calls return earlier and use up no number; after 65535 the counter goes on at 0.
    ++sequence_;
    *packet = packet_.data();
    *length = size;
    return true;
}
