#pragma once
// How many other validator sets the client of one connection reads. A client that tells it
// in its fetches is given what it tells. One that tells nothing (it writes 0 there) is of an
// earlier release, and two earlier releases wrote the very same requests: one reads 3 other
// sets and takes a record of more for none (it then asks its server without validators and
// stores the whole answer), the next reads 15. Until such a client has shown which it is,
// a fetch of a version it confirmed gets 3 (all it needs is that version), and one that asks
// what is held gets every set: a client that reads 3 is then answered whole by its server
// unless that server's set is among the 3 newest, and shows it read none by storing the
// answer under a set it was given (the other client would have been answered 304 for it);
// from then on it gets 3. A client that freshens such a set, or fetches it as confirmed
// before storing anything, read them: it gets every set from then on.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/stashd/stream_record.h"

namespace KRVD {

class ClientReads {
public:
    // The most other sets to give a fetch of `key` asking with `request`.
    std::size_t ForFetch(std::string_view key, const StreamRecord& request);
    // A fetch of `key` was answered with `answer` (its sets already bound).
    void Answered(std::string_view key, const StreamRecord& request, const StreamRecord& answer);
    // A store of `key` with `record` (bytes, or a freshen of none).
    void Stored(std::string_view key, const StreamRecord& record);

    enum class Found { kNotYet, kEarlierBound, kAll };
    // What this connection's client that tells nothing was found to read.
    Found found() const { return found_; }

private:
    bool Sent(const StreamRecord& record) const;
    void Forget();

    Found found_ = Found::kNotYet;
    // The last answer of more sets than the earlier bound to a client that told nothing.
    std::string sent_key_;
    std::vector<Validators> sent_;
};

}  // namespace KRVD
