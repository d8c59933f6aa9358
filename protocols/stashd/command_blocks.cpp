#include "protocols/stashd/command_blocks.h"

#include <cstring>

#include "protocols/stashd/little_endian.h"

namespace KRVD {

namespace {

bool Fits(std::uint64_t at, std::uint64_t length, std::uint64_t size) {
    return at <= size && length <= size - at;
}

void PutText(Bytes& out, std::uint64_t at, const std::string& text) {
    std::memcpy(out.data() + at, text.c_str(), text.size() + 1);
}

}  // namespace

Bytes CommandHead(std::int32_t type, std::uint64_t data_offset) {
    Bytes head(CommandHeadSize, 0);
    PutU64(head.data(), data_offset);
    PutU32(head.data() + 8, static_cast<std::uint32_t>(type));
    return head;
}

std::optional<std::uint64_t> DataBlockOffset(const std::uint8_t* body, std::uint64_t size) {
    if (size < CommandHeadSize) return std::nullopt;
    const std::uint64_t at = GetU64(body);
    if (at < CommandHeadSize || at >= size) return std::nullopt;
    return at;
}

std::optional<std::string> TextAt(const std::uint8_t* body, std::uint64_t size, std::uint64_t at,
                                  std::uint64_t length) {
    if (length == 0 || !Fits(at, length, size) || body[at + length - 1] != 0) return std::nullopt;
    const char* text = reinterpret_cast<const char*>(body + at);
    return std::string(text, strnlen(text, length - 1));
}

std::uint64_t CacheListLength(const std::vector<CacheListRecord>& records) {
    std::uint64_t length = 40;
    for (const auto& r : records) length = RoundUp8(length + 48 + r.key.size() + 1);
    return length;
}

void WriteCacheList(std::uint32_t storage_mode, const std::vector<CacheListRecord>& records,
                    std::uint8_t* out) {
    const std::uint64_t length = CacheListLength(records);
    std::memset(out, 0, length);  // the gaps carry no stale bytes of earlier requests
    std::uint64_t total = 0;
    for (const auto& r : records) total += r.byte_size;
    PutU64(out, 40);
    PutU64(out + 8, total);
    PutU32(out + 16, storage_mode);
    PutU64(out + 24, length);
    PutU64(out + 32, records.size());
    std::uint64_t at = 40;
    for (const auto& r : records) {
        std::uint8_t* rec = out + at;
        PutU64(rec, 48);
        PutU32(rec + 8, r.cache_id);
        PutU64(rec + 16, r.byte_size);
        PutU64(rec + 24, r.access_time);
        PutU32(rec + 32, r.idle);
        PutU64(rec + 40, r.key.size() + 1);
        std::memcpy(rec + 48, r.key.c_str(), r.key.size() + 1);
        at = RoundUp8(at + 48 + r.key.size() + 1);
    }
}

std::optional<CacheList> ReadCacheList(const std::uint8_t* block, std::uint64_t size) {
    if (size < 40 || GetU64(block) != 40 || GetU64(block + 24) != size) return std::nullopt;
    CacheList list;
    list.total_bytes = GetU64(block + 8);
    list.storage_mode = GetU32(block + 16);
    const std::uint64_t count = GetU64(block + 32);
    if (count > (size - 40) / 56) return std::nullopt;
    std::uint64_t at = 40;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!Fits(at, 48, size)) return std::nullopt;
        const std::uint8_t* rec = block + at;
        const std::uint64_t key_offset = GetU64(rec);
        const std::uint64_t key_length = GetU64(rec + 40);
        if (key_offset < 48 || !Fits(at, key_offset, size)) return std::nullopt;
        auto key = TextAt(block, size, at + key_offset, key_length);
        if (!key) return std::nullopt;
        list.records.push_back({GetU32(rec + 8), GetU64(rec + 16), GetU64(rec + 24),
                                GetU32(rec + 32), std::move(*key)});
        at = RoundUp8(at + key_offset + key_length);
    }
    return list;
}

Bytes DropListRequest(const std::vector<std::string>& keys) {
    Bytes body = CommandHead(CommandDropCache);
    body.resize(CommandHeadSize + 16, 0);
    PutU64(body.data() + CommandHeadSize, 16);
    PutU64(body.data() + CommandHeadSize + 8, keys.size());
    for (const auto& key : keys) {
        const std::uint64_t at = body.size();
        body.resize(RoundUp8(at + 24 + key.size() + 1), 0);
        PutU64(body.data() + at, 24);
        PutU64(body.data() + at + 16, key.size() + 1);
        PutText(body, at + 24, key);
    }
    return body;
}

std::optional<std::vector<DropRecord>> ReadDropList(const std::uint8_t* body, std::uint64_t size,
                                                    std::uint64_t at) {
    if (!Fits(at, 16, size)) return std::nullopt;
    const std::uint64_t first = GetU64(body + at);
    const std::uint64_t count = GetU64(body + at + 8);
    if (first < 16 || !Fits(at, first, size)) return std::nullopt;
    std::uint64_t pos = at + first;
    if (count > (size - pos) / 25) return std::nullopt;  // each record takes 25 bytes or more
    std::vector<DropRecord> records;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!Fits(pos, 24, size)) return std::nullopt;
        const std::uint64_t key_offset = GetU64(body + pos);
        const std::uint64_t key_length = GetU64(body + pos + 16);
        if (key_offset < 24 || !Fits(pos, key_offset, size)) return std::nullopt;
        auto key = TextAt(body, size, pos + key_offset, key_length);
        if (!key) return std::nullopt;
        records.push_back({std::move(*key), GetU64(body + pos + 8), pos});
        pos = RoundUp8(pos + key_offset + key_length);
    }
    return records;
}

Bytes ParameterRequest(const std::vector<ParameterId>& ids) {
    Bytes body = CommandHead(CommandGetParameters);
    body.resize(CommandHeadSize + 16, 0);
    PutU64(body.data() + CommandHeadSize, 16);
    PutU64(body.data() + CommandHeadSize + 8, ids.size());
    for (const auto& id : ids) {
        const std::uint64_t at = body.size();
        const std::uint64_t glen = id.group.size() + 1;
        const std::uint64_t nlen = id.name.size() + 1;
        body.resize(RoundUp8(at + 24 + glen + nlen), 0);
        PutU64(body.data() + at, 24);
        PutU64(body.data() + at + 8, glen);
        PutU64(body.data() + at + 16, nlen);
        PutText(body, at + 24, id.group);
        PutText(body, at + 24 + glen, id.name);
    }
    return body;
}

std::optional<std::vector<ParameterId>> ReadParameterRequest(const std::uint8_t* body,
                                                             std::uint64_t size, std::uint64_t at) {
    if (!Fits(at, 16, size)) return std::nullopt;
    const std::uint64_t first = GetU64(body + at);
    const std::uint64_t count = GetU64(body + at + 8);
    if (first < 16 || !Fits(at, first, size)) return std::nullopt;
    std::uint64_t pos = at + first;
    if (count > (size - pos) / 26) return std::nullopt;  // 24-byte head and two texts
    std::vector<ParameterId> ids;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!Fits(pos, 24, size)) return std::nullopt;
        const std::uint64_t text_offset = GetU64(body + pos);
        const std::uint64_t glen = GetU64(body + pos + 8);
        const std::uint64_t nlen = GetU64(body + pos + 16);
        if (text_offset < 24 || !Fits(pos, text_offset, size)) return std::nullopt;
        const std::uint64_t group_at = pos + text_offset;
        auto group = TextAt(body, size, group_at, glen);
        if (!group) return std::nullopt;
        auto name = TextAt(body, size, group_at + glen, nlen);
        if (!name) return std::nullopt;
        ids.push_back({std::move(*group), std::move(*name)});
        pos = RoundUp8(group_at + glen + nlen);
    }
    return ids;
}

std::uint64_t ParameterValuesLength(const std::vector<ParameterValue>& values) {
    std::uint64_t length = 24;
    for (const auto& v : values) {
        const std::uint64_t vlen = v.value ? v.value->size() + 1 : 0;
        length = RoundUp8(length + 40 + v.group.size() + 1 + v.name.size() + 1 + vlen);
    }
    return length;
}

void WriteParameterValues(const std::vector<ParameterValue>& values, std::uint8_t* out) {
    const std::uint64_t length = ParameterValuesLength(values);
    std::memset(out, 0, length);
    PutU64(out, 24);
    PutU64(out + 16, values.size());
    std::uint64_t at = 24;
    for (const auto& v : values) {
        const std::uint64_t glen = v.group.size() + 1;
        const std::uint64_t nlen = v.name.size() + 1;
        const std::uint64_t vlen = v.value ? v.value->size() + 1 : 0;
        std::uint8_t* rec = out + at;
        PutU64(rec, 40);
        PutU64(rec + 8, v.error_word);
        PutU64(rec + 16, glen);
        PutU64(rec + 24, nlen);
        PutU64(rec + 32, vlen);
        std::memcpy(rec + 40, v.group.c_str(), glen);
        std::memcpy(rec + 40 + glen, v.name.c_str(), nlen);
        if (vlen) std::memcpy(rec + 40 + glen + nlen, v.value->c_str(), vlen);
        at = RoundUp8(at + 40 + glen + nlen + vlen);
    }
}

Bytes ParameterValuesRequest(const std::vector<ParameterValue>& values) {
    Bytes body = CommandHead(CommandSetParameters);
    body.resize(CommandHeadSize + ParameterValuesLength(values));
    WriteParameterValues(values, body.data() + CommandHeadSize);
    return body;
}

std::optional<std::vector<ParameterValue>> ReadParameterValues(const std::uint8_t* body,
                                                               std::uint64_t size,
                                                               std::uint64_t at) {
    if (!Fits(at, 24, size)) return std::nullopt;
    const std::uint64_t first = GetU64(body + at);
    const std::uint64_t count = GetU64(body + at + 16);
    if (first < 24 || !Fits(at, first, size)) return std::nullopt;
    std::uint64_t pos = at + first;
    if (count > (size - pos) / 42) return std::nullopt;  // 40-byte head and two texts
    std::vector<ParameterValue> values;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!Fits(pos, 40, size)) return std::nullopt;
        const std::uint64_t text_offset = GetU64(body + pos);
        const std::uint64_t glen = GetU64(body + pos + 16);
        const std::uint64_t nlen = GetU64(body + pos + 24);
        const std::uint64_t vlen = GetU64(body + pos + 32);
        if (text_offset < 40 || !Fits(pos, text_offset, size)) return std::nullopt;
        const std::uint64_t group_at = pos + text_offset;
        ParameterValue v;
        v.error_word = GetU64(body + pos + 8);
        auto group = TextAt(body, size, group_at, glen);
        if (!group) return std::nullopt;
        auto name = TextAt(body, size, group_at + glen, nlen);
        if (!name) return std::nullopt;
        v.group = std::move(*group);
        v.name = std::move(*name);
        if (vlen != 0) {
            v.value = TextAt(body, size, group_at + glen + nlen, vlen);
            if (!v.value) return std::nullopt;
        }
        values.push_back(std::move(v));
        pos = RoundUp8(group_at + glen + nlen + vlen);
    }
    return values;
}

}  // namespace KRVD
