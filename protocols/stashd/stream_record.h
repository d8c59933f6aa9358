#pragma once
// What tells one version of a cached stream from another, and how long its bytes may be
// used without asking their server: the resource's validators (ETag, Last-Modified), its
// whole length and the end of its explicit freshness. The block travels after the key's
// NUL in body 1 of a store or fetch, and as body 1 of the reply to a fetch; the server
// keeps it in each cache's index. Peers that do not know it read body 1 up to the NUL.
//
// Layout (little-endian): "vrec", flags (16 bits), ETag length (16 bits), Last-Modified
// length (16 bits), the count of other validator sets (16 bits), the most other sets the
// sender reads (16 bits; a fetch's, see below), 2 zero bytes, whole length (64 bits), fresh
// until (64 bits, seconds since 1970), then the ETag's and the Last-Modified's bytes, then
// each other set: its ETag length and Last-Modified length (16 bits each) and their bytes.
// Peers that know no other sets wrote the count as 0.
//
// A fetch tells in the field after the count how many other sets the client reads, and
// the server's answer carries no more than that: the newest ones. Clients of the two
// releases before wrote that field as 0, byte for byte the same requests: the earlier reads
// at most EarlierMaxOtherValidators other sets and takes a record with more for none (it
// then asks its server without validators), the later reads MaxOtherValidators.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KRVD {

constexpr std::uint32_t StreamRecordMagic = 0x63657276;  // the bytes "vrec"
constexpr std::size_t StreamRecordHead = 32;
// Longest validators kept: no server sends longer ones.
constexpr std::size_t MaxEtagBytes = 1024;
constexpr std::size_t MaxLastModifiedBytes = 128;
// Other validator sets a record keeps for the same bytes (servers of a pool, each with
// validators of its own): the ones seen last. Enough for a pool of 16 servers, so that a
// pool's servers taken in turn each find their own set kept; records written with fewer
// (3 was the bound before) read as they are.
constexpr std::size_t MaxOtherValidators = 15;
// The bound of the earliest release's clients that read other sets (they tell none in
// their fetches; neither does the release after, which reads MaxOtherValidators).
constexpr std::size_t EarlierMaxOtherValidators = 3;
constexpr std::size_t MaxStreamRecordBytes =
    StreamRecordHead + (1 + MaxOtherValidators) * (4 + MaxEtagBytes + MaxLastModifiedBytes);

enum StreamRecordFlags : std::uint16_t {
    // Fetch: the client's import confirmed this version with its server; only bytes held
    // under the same validators (and, when told, the same length) are a hit.
    RecordConfirmed = 1,
    // Store of no bytes: the server confirmed the held version again (HTTP 304); only
    // its freshness changes.
    RecordFreshen = 2,
};

// One set of validators: an ETag and a Last-Modified text as the server sent them.
struct Validators {
    std::string etag;
    std::string last_modified;
    bool operator==(const Validators& other) const = default;
};

struct StreamRecord {
    std::string etag;           // the ETag as the server sent it ("" when none)
    std::string last_modified;  // the Last-Modified text as sent ("" when none)
    std::uint64_t length = 0;   // the whole stream's length; 0 when not known
    // Until when (seconds since 1970) the bytes may be served without asking their
    // server; 0: they are revalidated before use.
    std::uint64_t fresh_until = 0;
    std::uint16_t flags = 0;
    // Validators other than these that the same bytes were stored under (servers of a
    // pool, or the validators before a copy of the same bytes on its server), the one
    // seen last first; at most MaxOtherValidators, none without validators. Only a
    // fetch's answer carries them: a client that asks with all of them gets 304 from
    // each server that holds these bytes.
    std::vector<Validators> others;
    // A fetch's: the most other sets the client reads (0: a client of an earlier release,
    // which reads EarlierMaxOtherValidators or MaxOtherValidators). Not kept by the server.
    std::uint16_t others_read = 0;

    bool HasValidators() const { return !etag.empty() || !last_modified.empty(); }
    // The same version by its validators (both without any is the same too).
    bool SameValidators(const StreamRecord& other) const {
        return etag == other.etag && last_modified == other.last_modified;
    }
    // Whether `other`'s validators are these or one of the other sets.
    bool KnowsValidators(const StreamRecord& other) const {
        if (SameValidators(other)) return true;
        for (const Validators& set : others)
            if (set.etag == other.etag && set.last_modified == other.last_modified) return true;
        return false;
    }
};

// Bytes a record takes as a block.
std::size_t StreamRecordSize(const StreamRecord& record);
// Appends the block; validators past their bounds are not sent (none is then known).
void AppendStreamRecord(const StreamRecord& record, std::vector<std::uint8_t>& out);
// The block at the start of `bytes`, checked against their `size`; none when there is
// none or it is damaged. `used` is set to the block's size.
std::optional<StreamRecord> ReadStreamRecord(const std::uint8_t* bytes, std::size_t size,
                                             std::size_t* used = nullptr);
// The record that follows the key's NUL in a request's body 1; none when it has none.
std::optional<StreamRecord> RecordAfterKey(const std::uint8_t* body1, std::size_t size1);
// How many other sets the client that fetched with `request` reads: what it told, within
// MaxOtherValidators, or the earlier bound (which every client reads) when it told nothing.
std::size_t OthersClientReads(const StreamRecord& request);
// `answer` as a client that reads `most` other sets can take it: the newest ones.
void BoundOthers(StreamRecord& answer, std::size_t most);

}  // namespace KRVD
