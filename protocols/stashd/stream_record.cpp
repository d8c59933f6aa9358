#include "protocols/stashd/stream_record.h"

#include <cstring>

#include "protocols/stashd/little_endian.h"

namespace KRVD {

namespace {

bool Fits(const StreamRecord& record) {
    return record.etag.size() <= MaxEtagBytes &&
           record.last_modified.size() <= MaxLastModifiedBytes;
}

}  // namespace

std::size_t StreamRecordSize(const StreamRecord& record) {
    return StreamRecordHead + (Fits(record) ? record.etag.size() + record.last_modified.size() : 0);
}

void AppendStreamRecord(const StreamRecord& record, std::vector<std::uint8_t>& out) {
    const bool fits = Fits(record);
    const std::size_t at = out.size();
    out.resize(at + StreamRecordSize(record), 0);
    std::uint8_t* head = out.data() + at;
    PutU32(head, StreamRecordMagic);
    PutU16(head + 4, record.flags);
    PutU16(head + 6, static_cast<std::uint16_t>(fits ? record.etag.size() : 0));
    PutU16(head + 8, static_cast<std::uint16_t>(fits ? record.last_modified.size() : 0));
    PutU64(head + 16, record.length);
    PutU64(head + 24, record.fresh_until);
    if (!fits) return;
    std::memcpy(head + StreamRecordHead, record.etag.data(), record.etag.size());
    std::memcpy(head + StreamRecordHead + record.etag.size(), record.last_modified.data(),
                record.last_modified.size());
}

std::optional<StreamRecord> ReadStreamRecord(const std::uint8_t* bytes, std::size_t size,
                                             std::size_t* used) {
    if (bytes == nullptr || size < StreamRecordHead || GetU32(bytes) != StreamRecordMagic)
        return std::nullopt;
    const std::size_t etag = GetU16(bytes + 6);
    const std::size_t modified = GetU16(bytes + 8);
    if (etag > MaxEtagBytes || modified > MaxLastModifiedBytes ||
        size - StreamRecordHead < etag + modified)
        return std::nullopt;
    StreamRecord record;
    record.flags = GetU16(bytes + 4);
    record.length = GetU64(bytes + 16);
    record.fresh_until = GetU64(bytes + 24);
    const char* text = reinterpret_cast<const char*>(bytes + StreamRecordHead);
    record.etag.assign(text, etag);
    record.last_modified.assign(text + etag, modified);
    if (used != nullptr) *used = StreamRecordHead + etag + modified;
    return record;
}

std::optional<StreamRecord> RecordAfterKey(const std::uint8_t* body1, std::size_t size1) {
    const void* nul = size1 == 0 ? nullptr : std::memchr(body1, 0, size1);
    if (nul == nullptr) return std::nullopt;
    const std::size_t after = static_cast<const std::uint8_t*>(nul) - body1 + 1;
    return ReadStreamRecord(body1 + after, size1 - after);
}

}  // namespace KRVD
