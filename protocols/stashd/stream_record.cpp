/*
 * Writes and reads the record of a stream's validators that follows the key in body 1. It consists
 * of a fixed head, the stream's own etag and last-modified text, then further sets, each led by
 * two 16-bit lengths. StreamRecordSize and AppendStreamRecord must agree on what is sent, since
 * the second fills exactly the room the first has counted; both take the number of sets from
 * OthersSent. Reading checks each length against the bytes left before using it.
 */
#include "protocols/stashd/stream_record.h"

#include <algorithm>
#include <cstring>

#include "protocols/stashd/little_endian.h"

namespace KRVD {

namespace {

bool Fits(const std::string& etag, const std::string& last_modified) {
    return etag.size() <= MaxEtagBytes && last_modified.size() <= MaxLastModifiedBytes;
}

bool Fits(const StreamRecord& record) {
    return Fits(record.etag, record.last_modified);
}

// The other sets that are sent: those within the bounds, at most MaxOtherValidators.
std::size_t OthersSent(const StreamRecord& record) {
    // When the stream's own pair is too long, no other sets are sent either. The loop stops at the
    // first set that does not fit, so what is sent is an unbroken run from the front: if the third
    // of four is too long, two go out.
    if (!Fits(record)) return 0;
    std::size_t n = 0;
    for (const Validators& set : record.others) {
        if (n == MaxOtherValidators || !Fits(set.etag, set.last_modified)) break;
        ++n;
    }
    return n;
}

}  // namespace

// With an etag of 4 bytes, a last-modified of 29 and one other set of 6 and 0 bytes, the size is
// the head plus 33 plus 10.
std::size_t StreamRecordSize(const StreamRecord& record) {
    std::size_t size =
        StreamRecordHead + (Fits(record) ? record.etag.size() + record.last_modified.size() : 0);
    for (std::size_t i = 0; i < OthersSent(record); ++i)
        size += 4 + record.others[i].etag.size() + record.others[i].last_modified.size();
    return size;
}

void AppendStreamRecord(const StreamRecord& record, std::vector<std::uint8_t>& out) {
    const bool fits = Fits(record);
    const std::size_t at = out.size();
    // Filled with zeros, so bytes 14 and 15 of the head, which no field below covers, go out as 0.
    // The resize may move the storage, hence `head` is taken only afterwards.
    out.resize(at + StreamRecordSize(record), 0);
    std::uint8_t* head = out.data() + at;
    PutU32(head, StreamRecordMagic);
    PutU16(head + 4, record.flags);
    // Texts beyond the bounds are left out as a pair, with both lengths 0; flags, length and
    // freshness are still sent.
    PutU16(head + 6, static_cast<std::uint16_t>(fits ? record.etag.size() : 0));
    PutU16(head + 8, static_cast<std::uint16_t>(fits ? record.last_modified.size() : 0));
    const std::size_t others = OthersSent(record);
    PutU16(head + 10, static_cast<std::uint16_t>(others));
    PutU16(head + 12, record.others_read);
    PutU64(head + 16, record.length);
    PutU64(head + 24, record.fresh_until);
    if (!fits) return;
    std::uint8_t* to = head + StreamRecordHead;
    auto put = [&to](const std::string& text) {
        std::memcpy(to, text.data(), text.size());
        to += text.size();
    };
    put(record.etag);
    put(record.last_modified);
    for (std::size_t i = 0; i < others; ++i) {
        const Validators& set = record.others[i];
        PutU16(to, static_cast<std::uint16_t>(set.etag.size()));
        PutU16(to + 2, static_cast<std::uint16_t>(set.last_modified.size()));
        to += 4;
        put(set.etag);
        put(set.last_modified);
    }
}

std::optional<StreamRecord> ReadStreamRecord(const std::uint8_t* bytes, std::size_t size,
                                             std::size_t* used) {
    // The size test comes first, so that the subtraction of the head size below cannot wrap
    // around.
    if (bytes == nullptr || size < StreamRecordHead || GetU32(bytes) != StreamRecordMagic)
        return std::nullopt;
    const std::size_t etag = GetU16(bytes + 6);
    const std::size_t modified = GetU16(bytes + 8);
    const std::size_t others = GetU16(bytes + 10);
    if (etag > MaxEtagBytes || modified > MaxLastModifiedBytes ||
        others > MaxOtherValidators || size - StreamRecordHead < etag + modified)
        return std::nullopt;
    StreamRecord record;
    record.flags = GetU16(bytes + 4);
    record.others_read = GetU16(bytes + 12);
    record.length = GetU64(bytes + 16);
    record.fresh_until = GetU64(bytes + 24);
    const char* text = reinterpret_cast<const char*>(bytes + StreamRecordHead);
    record.etag.assign(text, etag);
    record.last_modified.assign(text + etag, modified);
    std::size_t at = StreamRecordHead + etag + modified;
    for (std::size_t i = 0; i < others; ++i) {
        // `at` never passes `size`, because each step is compared with the bytes left before it is
        // taken; so this subtraction cannot wrap either. A record cut short is refused whole.
        if (size - at < 4) return std::nullopt;
        const std::size_t other_etag = GetU16(bytes + at);
        const std::size_t other_modified = GetU16(bytes + at + 2);
        at += 4;
        if (other_etag > MaxEtagBytes || other_modified > MaxLastModifiedBytes ||
            size - at < other_etag + other_modified)
            return std::nullopt;
        const char* other = reinterpret_cast<const char*>(bytes + at);
        record.others.push_back(
            {std::string(other, other_etag), std::string(other + other_etag, other_modified)});
        at += other_etag + other_modified;
    }
    // Written on success only. Bytes behind the record are no error; `used` tells the caller where
    // they begin.
    if (used != nullptr) *used = at;
    return record;
}

std::optional<StreamRecord> RecordAfterKey(const std::uint8_t* body1, std::size_t size1) {
    // An empty body is not searched, as its pointer may be null. For "ab" and its NUL the record
    // starts at index 3; a key with nothing behind it leaves 0 bytes, which reads as no record.
    const void* nul = size1 == 0 ? nullptr : std::memchr(body1, 0, size1);
    if (nul == nullptr) return std::nullopt;
    const std::size_t after = static_cast<const std::uint8_t*>(nul) - body1 + 1;
    return ReadStreamRecord(body1 + after, size1 - after);
}

std::size_t OthersClientReads(const StreamRecord& request) {
    // A count of 0 means the client did not tell how many sets it reads, so it gets the earlier
    // limit; a larger count than this side's own maximum is cut to that.
    if (request.others_read == 0) return EarlierMaxOtherValidators;
    return std::min<std::size_t>(request.others_read, MaxOtherValidators);
}

// Cutting at the end drops the sets seen longest ago; a list within `most` stays as it is.
void BoundOthers(StreamRecord& answer, std::size_t most) {
    // The sets are kept the one seen last first.
    if (answer.others.size() > most) answer.others.resize(most);
}

}  // namespace KRVD
