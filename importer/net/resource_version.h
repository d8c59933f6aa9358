#pragma once
// HTTP's caching rules as the caches apply them: what tells one version of a resource
// from another (its validators), how long an answer's bytes may be used without asking
// the server again (explicit freshness only: Cache-Control max-age, else Expires; never a
// lifetime guessed from Last-Modified), and the versions an import has confirmed with
// their servers.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace HLS {

struct ResourceVersion {
    std::string etag;           // the ETag header's value as sent ("" when none)
    std::string last_modified;  // the Last-Modified header's value as sent ("" when none)

    bool HasValidators() const { return !etag.empty() || !last_modified.empty(); }
    // An ETag not marked weak ("W/"): the only kind If-Range may carry.
    bool StrongEtag() const { return !etag.empty() && etag.rfind("W/", 0) != 0; }
    bool operator==(const ResourceVersion& other) const = default;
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
// at least once, and from then on takes only bytes of the version confirmed.
class ConfirmedVersions {
public:
    struct Entry {
        ResourceVersion version;
        std::uint64_t length = 0;
    };
    std::optional<Entry> Find(const std::string& key) const;
    void Confirm(const std::string& key, Entry entry);

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace HLS
