#pragma once
// HTTP's caching rules as the caches apply them: what tells one version of a resource
// from another (its validators), how long an answer's bytes may be used without asking
// the server again (explicit freshness only: Cache-Control max-age, else Expires; never a
// lifetime guessed from Last-Modified), and the versions an import has confirmed with
// their servers.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace HLS {

struct ResourceVersion {
    std::string etag;           // the ETag header's value as sent ("" when none)
    std::string last_modified;  // the Last-Modified header's value as sent ("" when none)

    bool HasValidators() const { return !etag.empty() || !last_modified.empty(); }
    // An ETag not marked weak ("W/"): the only kind If-Range may carry.
    bool StrongEtag() const { return !etag.empty() && etag.rfind("W/", 0) != 0; }
    bool operator==(const ResourceVersion& other) const = default;
    // Whether bytes of `other` cannot be of this version: an ETag (weak or strong alike)
    // or a Last-Modified date that both have and that differ.
    bool Differs(const ResourceVersion& other) const;
};

// What the headers of one answer say of its version and freshness. Fed the header lines
// of the final response (Reset at each status line).
class AnswerTerms {
public:
    void Reset() { *this = AnswerTerms(); }
    // One header line as libcurl hands it ("Name: value\r\n").
    void OnHeaderLine(std::string_view line);

    const ResourceVersion& version() const { return version_; }
    // Cache-Control: no-store: the answer is kept nowhere.
    bool no_store() const { return no_store_; }
    // Until when (seconds since 1970) the bytes may be used without asking, the answer
    // having come at `now`; 0 when they are to be revalidated before any later use (no
    // explicit lifetime, no-cache, a lifetime already used up by the answer's age).
    std::uint64_t FreshUntil(std::int64_t now) const;

private:
    ResourceVersion version_;
    bool no_store_ = false;
    bool no_cache_ = false;
    std::optional<std::int64_t> max_age_;
    bool has_expires_ = false;
    std::int64_t expires_ = -1;  // -1: a date that does not read, which is in the past
    std::int64_t date_ = -1;
    std::int64_t age_ = 0;
};

// A 64-bit fingerprint of bytes (FNV-1a), fed a block at a time in order: what an import
// keeps of the ranges it took, to hold the same bytes of another answer against them.
class BytesDigest {
public:
    void Add(const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) value_ = (value_ ^ bytes[i]) * 0x100000001B3ull;
    }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xCBF29CE484222325ull;
};

// The versions (with the resource's length, 0 when not known) that the current import
// confirmed with their servers, by URL key: an import revalidates each resource it uses
// once, and from then on takes only bytes of the version confirmed. A resource read as
// several ranges at once is asked about by one worker; the others wait for its answer, or
// end with its failure when its server let it time out (and later ranges of it are then
// asked for without conditions).
//
// Servers of one pool may give the same bytes other validators (each its own ETag and
// Last-Modified): other validators are a change only when bytes show it. The ranges the
// import took are kept as fingerprints; an answer of other validators is held against
// those it holds too, and validators whose bytes agree with them are taken as the
// confirmed version's own from then on.
class ConfirmedVersions {
public:
    struct Entry {
        ResourceVersion version;
        std::uint64_t length = 0;
        // The server answered a range with another version (or length) during the import:
        // no later range of the resource is read, so no picture joins two versions.
        bool changed = false;
        // Other validators were shown to be of the same bytes (a pool of servers): a
        // range's answer may carry either.
        bool pooled = false;
    };
    // A range taken by the import, with the fingerprint of its bytes.
    struct TakenRange {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::uint64_t digest = 0;
    };
    // How the bytes an answer holds of ranges taken before (or of held bytes) compared
    // with them: the count of ranges equal, of ranges that differ, and of taken ranges the
    // answer did not hold (whole) that another answer could.
    struct Comparison {
        int same = 0;
        int differ = 0;
        int unseen = 0;
    };
    enum class Verdict {
        kSame,        // of the confirmed version (its validators, or bytes showed it)
        kChanged,     // another version: another length, or bytes that differ
        kUnverified,  // other validators, and the bytes taken not all held against them
    };

    std::optional<Entry> Find(const std::string& key) const;
    // Confirms `entry` for `key`; when it is another version than the one confirmed, the
    // validators shown to hold that one's bytes are forgotten (the ranges taken stay).
    void Confirm(const std::string& key, Entry entry);
    // Marks the confirmed version of `key` as changed on its server.
    void MarkChanged(const std::string& key);
    // Whether `version` (and `length`, 0: not told) is the confirmed version of `key` or
    // shown to hold its bytes; true when none is confirmed.
    bool Accepts(const std::string& key, const ResourceVersion& version,
                 std::uint64_t length) const;
    // The ranges of `key` the import took, to compare an answer of other validators with.
    std::vector<TakenRange> TakenOf(const std::string& key) const;
    // Judges a range answered with `version` and `length` (0: not told), whose answer
    // compared with the ranges taken before as `compared` says, and takes it on kSame
    // (the first answer of a resource confirms its version; one of validators not
    // confirmed is taken when its bytes agree with every range taken it was held against
    // and none was left unseen, or when nothing was taken yet). `confirmed` gets the version the
    // import keeps (the one caches store).
    Verdict TakeRange(const std::string& key, const ResourceVersion& version, std::uint64_t length,
                      const TakenRange& range, Comparison compared, Entry* confirmed = nullptr);
    // Whether a failed range's answer of `version` and `length` shows that the resource
    // changed: another known length, or bytes that differ from those taken.
    bool ShowsChange(const std::string& key, const ResourceVersion& version, std::uint64_t length,
                     Comparison compared) const;

    enum class Claim {
        kClaimed,   // the caller asks the server, and releases the claim afterwards
        kAnswered,  // another worker asked meanwhile: look again
        // The claim waited on got no answer in its time (`failure` says how it ended): the
        // caller ends with that failure at once rather than wait out a time-out of its own.
        kUnanswered,
        // An earlier revalidation of the resource timed out in this import: the held bytes
        // are not asked about again; the caller asks for the resource as if none were held.
        kWithoutConditions,
        kGaveUp,  // `give_up` said to stop waiting (deadline, stop): ask without a claim
    };
    // Claims the revalidation of `key`, or waits while another worker holds it (checking
    // `give_up` every 100 ms).
    Claim ClaimRevalidation(const std::string& key, const std::function<bool()>& give_up,
                            std::uint32_t* failure = nullptr);
    // `failure`: the claimant's load got no answer in its time and failed so (0: it got
    // one); the waiters of the claim then end with it.
    void ReleaseRevalidation(const std::string& key, std::uint32_t failure = 0);

private:
    // What the import holds of one resource beside its confirmed version.
    struct Taken {
        std::vector<ResourceVersion> pool;  // other validators shown to hold its bytes
        std::vector<TakenRange> ranges;
        std::set<std::pair<std::uint64_t, std::uint64_t>> kept;  // the ranges' offset, length
    };
    bool AcceptsLocked(const Entry& entry, const Taken* taken, const ResourceVersion& version,
                       std::uint64_t length) const;
    void Record(const std::string& key, const TakenRange& range);

    mutable std::mutex lock_;
    std::condition_variable released_;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, Taken> taken_;
    struct Held {
        std::uint32_t failure = 0;  // set at its release
    };
    std::unordered_map<std::string, std::shared_ptr<Held>> claimed_;
    std::unordered_set<std::string> unanswered_;  // revalidations that timed out
};

}  // namespace HLS
