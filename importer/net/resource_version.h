#pragma once
// HTTP's caching rules as the caches apply them: what tells one version of a resource
// from another (its validators), how long an answer's bytes may be used without asking
// the server again (explicit freshness only: Cache-Control max-age, else Expires; never a
// lifetime guessed from Last-Modified), and the versions an import has confirmed with
// their servers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

// The versions (with the resource's length, 0 when not known) that the current import
// confirmed with their servers, by URL key: an import revalidates each resource it uses
// once, and from then on takes only bytes of the version confirmed. A resource read as
// several ranges at once is asked about by one worker; the others wait for its answer, or
// end with its failure when its server let it time out (and later ranges of it are then
// asked for without conditions).
class ConfirmedVersions {
public:
    struct Entry {
        ResourceVersion version;
        std::uint64_t length = 0;
        // The server answered a range with another version (or length) during the import:
        // no later range of the resource is read, so no picture joins two versions.
        bool changed = false;
    };
    std::optional<Entry> Find(const std::string& key) const;
    void Confirm(const std::string& key, Entry entry);
    // Marks the confirmed version of `key` as changed on its server.
    void MarkChanged(const std::string& key);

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
    mutable std::mutex lock_;
    std::condition_variable released_;
    std::unordered_map<std::string, Entry> entries_;
    struct Held {
        std::uint32_t failure = 0;  // set at its release
    };
    std::unordered_map<std::string, std::shared_ptr<Held>> claimed_;
    std::unordered_set<std::string> unanswered_;  // revalidations that timed out
};

// Whether an answer of `version` and `length` (0: not told) is of another version than
// the confirmed `entry`: differing validators, or differing known lengths.
bool ChangedFrom(const ConfirmedVersions::Entry& entry, const ResourceVersion& version,
                 std::uint64_t length);

}  // namespace HLS
