#include "importer/net/resource_version.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace HLS {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::strchr(" \t\r\n", text.front()) != nullptr) text.remove_prefix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.remove_suffix(1);
    return text;
}

bool Named(std::string_view name, const char* wanted) {
    return name.size() == std::strlen(wanted) && strncasecmp(name.data(), wanted, name.size()) == 0;
}

// A validator goes back to its server in a request header: one with a control character
// (or longer than any real one) is taken as none.
std::string Validator(std::string_view value) {
    if (value.size() > 1024) return {};
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
    return std::string(value);
}

// Delta-seconds: digits only; a number too large to hold is as good as for ever.
std::optional<std::int64_t> Seconds(std::string_view text) {
    text = Trim(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{1} << 40);
    }
    return value;
}

std::int64_t HttpDate(std::string_view text) {
    const std::string date(Trim(text));
    const time_t when = curl_getdate(date.c_str(), nullptr);
    return when < 0 ? -1 : static_cast<std::int64_t>(when);
}

}  // namespace

void AnswerTerms::OnHeaderLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (Named(name, "ETag")) {
        version_.etag = Validator(value);
    } else if (Named(name, "Last-Modified")) {
        version_.last_modified = Validator(value);
    } else if (Named(name, "Expires")) {
        has_expires_ = true;
        expires_ = HttpDate(value);
    } else if (Named(name, "Date")) {
        date_ = HttpDate(value);
    } else if (Named(name, "Age")) {
        age_ = Seconds(value).value_or(0);
    } else if (Named(name, "Cache-Control")) {
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = Trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            const std::size_t equals = item.find('=');
            const std::string_view directive = Trim(item.substr(0, equals));
            if (Named(directive, "no-store")) {
                no_store_ = true;
            } else if (Named(directive, "no-cache")) {
                no_cache_ = true;
            } else if (Named(directive, "max-age")) {
                // A max-age that does not read leaves the answer stale.
                max_age_ = equals == std::string_view::npos
                               ? 0
                               : Seconds(item.substr(equals + 1)).value_or(0);
            }
        }
    }
}

std::uint64_t AnswerTerms::FreshUntil(std::int64_t now) const {
    if (no_cache_ || no_store_) return 0;
    std::int64_t lifetime = 0;
    if (max_age_) {
        lifetime = *max_age_;
    } else if (has_expires_) {
        lifetime = expires_ < 0 ? 0 : expires_ - (date_ >= 0 ? date_ : now);
    } else {
        return 0;  // no explicit lifetime: no freshness is guessed
    }
    // The answer's age when it came: what it says, or what its date shows.
    const std::int64_t age = std::max<std::int64_t>(age_, date_ >= 0 ? now - date_ : 0);
    if (lifetime <= age) return 0;
    return static_cast<std::uint64_t>(now + (lifetime - age));
}

bool ResourceVersion::Differs(const ResourceVersion& other) const {
    auto bare = [](std::string_view tag) { return tag.rfind("W/", 0) == 0 ? tag.substr(2) : tag; };
    if (!etag.empty() && !other.etag.empty()) return bare(etag) != bare(other.etag);
    return !last_modified.empty() && !other.last_modified.empty() &&
           last_modified != other.last_modified;
}

namespace {

// Bounds what one import keeps of a resource read as very many ranges: later ranges are
// still judged against the ones kept.
constexpr std::size_t kMaxTakenRanges = 1 << 16;
constexpr std::size_t kMaxPool = 64;

}  // namespace

std::optional<ConfirmedVersions::Entry> ConfirmedVersions::Find(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void ConfirmedVersions::Confirm(const std::string& key, Entry entry) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(key);
    if (it != entries_.end() &&
        (it->second.version.Differs(entry.version) ||
         (it->second.length != 0 && entry.length != 0 && it->second.length != entry.length))) {
        // Validators shown to hold the earlier version's bytes tell nothing of this one's;
        // the ranges taken stay, as later ranges join them.
        const auto taken = taken_.find(key);
        if (taken != taken_.end()) taken->second.pool.clear();
    } else if (it != entries_.end()) {
        entry.pooled = entry.pooled || it->second.pooled;
    }
    entries_[key] = std::move(entry);
}

void ConfirmedVersions::MarkChanged(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(key);
    if (it != entries_.end()) it->second.changed = true;
}

bool ConfirmedVersions::AcceptsLocked(const Entry& entry, const Taken* taken,
                                      const ResourceVersion& version, std::uint64_t length) const {
    if (entry.length != 0 && length != 0 && entry.length != length) return false;
    if (!entry.version.Differs(version)) return true;
    if (taken == nullptr) return false;
    return std::any_of(taken->pool.begin(), taken->pool.end(),
                       [&](const ResourceVersion& other) { return !other.Differs(version); });
}

bool ConfirmedVersions::Accepts(const std::string& key, const ResourceVersion& version,
                                std::uint64_t length) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return true;
    const auto taken = taken_.find(key);
    return AcceptsLocked(it->second, taken == taken_.end() ? nullptr : &taken->second, version,
                         length);
}

std::vector<ConfirmedVersions::TakenRange> ConfirmedVersions::TakenOf(
    const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = taken_.find(key);
    return it == taken_.end() ? std::vector<TakenRange>() : it->second.ranges;
}

void ConfirmedVersions::Record(const std::string& key, const TakenRange& range) {
    Taken& taken = taken_[key];
    // A range read again (a seek back, a cache's copy) is kept once.
    if (taken.ranges.size() >= kMaxTakenRanges ||
        !taken.kept.emplace(range.offset, range.length).second)
        return;
    taken.ranges.push_back(range);
}

ConfirmedVersions::Verdict ConfirmedVersions::TakeRange(const std::string& key,
                                                        const ResourceVersion& version,
                                                        std::uint64_t length,
                                                        const TakenRange& range,
                                                        Comparison compared, Entry* confirmed) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        // The first answer of the resource in this import: its version is the one.
        taken_.erase(key);
        it = entries_.emplace(key, Entry{version, length}).first;
    } else if (it->second.changed) {
        return Verdict::kChanged;
    } else {
        Entry& entry = it->second;
        Taken& taken = taken_[key];
        if (entry.length != 0 && length != 0 && entry.length != length) return Verdict::kChanged;
        if (!AcceptsLocked(entry, &taken, version, length)) {
            if (compared.differ > 0) return Verdict::kChanged;
            if (compared.same > 0 && compared.unseen == 0) {
                // The same bytes under other validators: another server of a pool.
                if (taken.pool.size() < kMaxPool) taken.pool.push_back(version);
                entry.pooled = true;
            } else if (taken.ranges.empty()) {
                // No byte of the version confirmed was taken: nothing can join it, and
                // this one is the import's from now on.
                entry.version = version;
            } else {
                return Verdict::kUnverified;
            }
        }
        if (entry.length == 0) entry.length = length;
    }
    Record(key, range);
    if (confirmed != nullptr) *confirmed = it->second;
    return Verdict::kSame;
}

bool ConfirmedVersions::ShowsChange(const std::string& key, const ResourceVersion& version,
                                    std::uint64_t length, Comparison compared) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    const Entry& entry = it->second;
    if (entry.length != 0 && length != 0 && entry.length != length) return true;
    const auto taken = taken_.find(key);
    return compared.differ > 0 &&
           !AcceptsLocked(entry, taken == taken_.end() ? nullptr : &taken->second, version, length);
}

ConfirmedVersions::Claim ConfirmedVersions::ClaimRevalidation(const std::string& key,
                                                              const std::function<bool()>& give_up,
                                                              std::uint32_t* failure) {
    std::unique_lock<std::mutex> guard(lock_);
    std::shared_ptr<const Held> awaited;  // the claim this caller waits on
    for (auto it = claimed_.find(key); it != claimed_.end(); it = claimed_.find(key)) {
        if (it->second != awaited) {
            // The first claim seen, or a new one: the claim waited on was released.
            if (awaited && awaited->failure != 0) break;
            awaited = it->second;
        }
        if (give_up()) return Claim::kGaveUp;
        released_.wait_for(guard, std::chrono::milliseconds(100));
    }
    // A claim that timed out ends its waiters' waits too: the ranges waiting on it do not
    // take it over one after another, each waiting the time-out again.
    if (awaited && awaited->failure != 0) {
        if (failure != nullptr) *failure = awaited->failure;
        return Claim::kUnanswered;
    }
    // Asked and answered while this worker looked: its bytes are judged by that answer.
    if (entries_.count(key) != 0) return Claim::kAnswered;
    // A server that let the resource's revalidation time out is not asked it again: the
    // import goes on with plain requests, each waiting one time-out at most.
    if (unanswered_.count(key) != 0) return Claim::kWithoutConditions;
    if (awaited) return Claim::kAnswered;
    claimed_.emplace(key, std::make_shared<Held>());
    return Claim::kClaimed;
}

void ConfirmedVersions::ReleaseRevalidation(const std::string& key, std::uint32_t failure) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = claimed_.find(key);
        if (it == claimed_.end()) return;
        it->second->failure = failure;
        claimed_.erase(it);
        if (failure != 0) unanswered_.insert(key);
    }
    released_.notify_all();
}

}  // namespace HLS
