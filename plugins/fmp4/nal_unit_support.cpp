/*
 * Turns H.264 access units from start-code form into length-prefixed units and strips ADTS headers
 * from AAC frames. ConvertAccessUnit first has PrepareAccessUnit scan the input, store its
 * parameter sets and choose a prefix and a body, then runs AppendLengthPrefixed over both. The
 * stored sets outlive the call, so an IDR picture that arrives without its own gets the last ones
 * kept. Prefix and body are borrowed pointers, into the caller's bytes or prefix_, and must be
 * used before either changes.
 */
#include "plugins/fmp4/nal_unit_support.h"

#include <new>

#include "framework/media/start_codes.h"

namespace {

// Carries its own start code because the prefix is parsed like the body, and AppendLengthPrefixed
// drops bytes that no start code precedes.
constexpr std::uint8_t kDelimiter[6] = {0, 0, 0, 1, 0x09, 0xF0};
constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

bool Assign(std::vector<std::uint8_t>* buffer, const std::uint8_t* data, std::uint32_t length) {
    try {
        buffer->assign(data, data + length);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool NALUNITSUPPORT::FindNalUnit(const std::uint8_t* bytes, std::uint32_t length, int wanted,
                                 Unit* out) {
    if (bytes == nullptr) return false;
    StartCodes::Found found;
    std::uint32_t from = 0;
    while (StartCodes::Find(bytes, length, from, &found)) {
        const int type = bytes[found.unit] & 0x1F;
        // A slice ends the search, so a parameter set placed after picture data is reported as not
        // found.
        if (type == 1 || type == 5) return false;
        if (type == wanted) {
            out->data = bytes + found.unit;
            out->length = StartCodes::UnitEnd(bytes, length, found.unit) - found.unit;
            return true;
        }
        from = found.unit + 1;
    }
    return false;
}

bool NALUNITSUPPORT::SetSps(const std::uint8_t* data, std::uint32_t length) {
    return Assign(&sps_, data, length);
}

bool NALUNITSUPPORT::SetPps(const std::uint8_t* data, std::uint32_t length) {
    return Assign(&pps_, data, length);
}

bool NALUNITSUPPORT::PrepareAccessUnit(const std::uint8_t* bytes, std::uint32_t length,
                                       AccessUnit* out) {
    *out = AccessUnit{};
    std::int64_t firstPicturePart = -1;  // start code of the first unit of type 6 or less
    Unit sps, pps;
    int delimiters = 0, idr = 0, nonIdr = 0;
    StartCodes::Found found;
    std::uint32_t from = 0;
    while (bytes != nullptr && StartCodes::Find(bytes, length, from, &found)) {
        const int type = bytes[found.unit] & 0x1F;
        // Records the start code, not the header byte, so the body can still be parsed. With an
        // IDR slice whose start code is at offset 40 of 100 bytes, after a delimiter and both
        // sets, the body is the last 60 bytes.
        if (type <= 6 && firstPicturePart < 0) firstPicturePart = found.at;
        // The first set of each kind wins; later ones in the same access unit are not stored.
        if ((type == 7 && sps.data == nullptr) || (type == 8 && pps.data == nullptr)) {
            Unit& unit = type == 7 ? sps : pps;
            unit.data = bytes + found.unit;
            unit.length = StartCodes::UnitEnd(bytes, length, found.unit) - found.unit;
        }
        delimiters += type == 9;
        idr += type == 5;
        nonIdr += type == 1;
        from = found.unit + 1;
    }
    // Runs before the IDR test so that sets arriving with an ordinary picture are also kept for
    // the next IDR.
    if (sps.data != nullptr && !SetSps(sps.data, sps.length)) return false;
    if (pps.data != nullptr && !SetPps(pps.data, pps.length)) return false;
    // Without an IDR slice, or with types 5 and 1 mixed, the input passes through whole, gains a
    // delimiter if it has none, and key stays false. Null input also lands here and yields a
    // delimiter with no body.
    if (idr == 0 || nonIdr > 0) {
        out->prefix = delimiters == 0 ? kDelimiter : nullptr;
        out->prefixLength = delimiters == 0 ? sizeof kDelimiter : 0;
        out->body = bytes;
        out->bodyLength = length;
        return true;
    }
    try {
        // Overwrites the bytes that an earlier AccessUnit prefix may still point to.
        prefix_.assign(kDelimiter, kDelimiter + sizeof kDelimiter);
        // A parameter set not known yet is left out rather than written as an
        // empty unit, which decoders reject.
        for (const std::vector<std::uint8_t>* set : {&sps_, &pps_}) {
            if (set->empty()) continue;
            prefix_.insert(prefix_.end(), kStartCode, kStartCode + 4);
            prefix_.insert(prefix_.end(), set->begin(), set->end());
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    out->prefix = prefix_.data();
    out->prefixLength = static_cast<std::uint32_t>(prefix_.size());
    if (firstPicturePart >= 0) {
        out->body = bytes + firstPicturePart;
        out->bodyLength = length - static_cast<std::uint32_t>(firstPicturePart);
    }
    out->key = true;
    return true;
}

std::int32_t NALUNITSUPPORT::AppendLengthPrefixed(std::vector<std::uint8_t>* buffer,
                                                  const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr) return KelixResult::kOk;
    StartCodes::Found found;
    std::uint32_t from = 0;
    try {
        while (StartCodes::Find(bytes, length, from, &found)) {
            const std::uint32_t end = StartCodes::UnitEnd(bytes, length, found.unit);
            const std::uint32_t n = end - found.unit;
            const std::uint8_t size[4] = {
                static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
            // The length counts the unit without these four bytes: a unit of 0x0123 bytes is
            // preceded by 00 00 01 23.
            buffer->insert(buffer->end(), size, size + 4);
            buffer->insert(buffer->end(), bytes + found.unit, bytes + end);
            from = end;
        }
    } catch (const std::bad_alloc&) {
        // Units appended before the failure remain in the buffer.
        return KelixResult::kMultiplexerOutOfMemory;
    }
    return KelixResult::kOk;
}

std::int32_t NALUNITSUPPORT::ConvertAccessUnit(const std::uint8_t* bytes, std::uint32_t length,
                                               std::vector<std::uint8_t>* payload, bool* key) {
    AccessUnit unit;
    if (!PrepareAccessUnit(bytes, length, &unit)) return KelixResult::kMultiplexerOutOfMemory;
    *key = unit.key;
    // Appends after whatever payload already holds; the caller clears it when a fresh sample is
    // wanted.
    std::int32_t result = AppendLengthPrefixed(payload, unit.prefix, unit.prefixLength);
    if (result >= 0) result = AppendLengthPrefixed(payload, unit.body, unit.bodyLength);
    return result;
}

std::int32_t NALUNITSUPPORT::CheckAdts(const std::uint8_t* bytes, std::uint64_t length,
                                       AdtsResult* out) {
    out->payload = bytes;
    out->length = length;
    out->hadHeader = false;
    // Without the 12-bit sync pattern the sample counts as headerless and keeps the whole-sample
    // result set above.
    if (bytes == nullptr || length < 2 || bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xF0)
        return KelixResult::kOk;
    // A set low bit means no CRC follows, giving 7 header bytes instead of 9.
    const std::uint64_t header = (bytes[1] & 0x01) != 0 ? 7 : 9;
    if (length < header) return KelixResult::kMultiplexerBadAudioInfo;
    // The 13-bit length is split 2, 8 and 3 bits over bytes 3 to 5 and includes the header. Bytes
    // 80 2E 7F give 0 + 368 + 3 = 371, which leaves 364 payload bytes after a 7-byte header.
    const std::uint64_t frameLength =
        (static_cast<std::uint64_t>(bytes[3] & 0x03) << 11) | (bytes[4] << 3) | (bytes[5] >> 5);
    if (frameLength != length) return KelixResult::kMultiplexerBadAudioInfo;
    out->payload = bytes + header;
    out->length = length - header;
    out->hadHeader = true;
    return KelixResult::kOk;
}
