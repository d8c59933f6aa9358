#include "stashd/client_reads.h"

#include <algorithm>

namespace KRVD {

bool ClientReads::Sent(const StreamRecord& record) const {
    return record.HasValidators() &&
           std::find(sent_.begin(), sent_.end(),
                     Validators{record.etag, record.last_modified}) != sent_.end();
}

void ClientReads::Forget() {
    sent_key_.clear();
    sent_.clear();
}

std::size_t ClientReads::ForFetch(std::string_view key, const StreamRecord& request) {
    if (request.others_read != 0) return OthersClientReads(request);
    const bool confirmed = (request.flags & RecordConfirmed) != 0;
    if (key == sent_key_) {
        // The version it confirmed is one of the sets given, and it stored nothing between:
        // it read them (the other client stores its server's whole answer first).
        if (confirmed && found_ == Found::kNotYet && Sent(request)) found_ = Found::kAll;
        Forget();
    }
    switch (found_) {
        case Found::kAll:
            return MaxOtherValidators;
        case Found::kEarlierBound:
            return EarlierMaxOtherValidators;
        case Found::kNotYet:
            break;
    }
    return confirmed ? EarlierMaxOtherValidators : MaxOtherValidators;
}

void ClientReads::Answered(std::string_view key, const StreamRecord& request,
                           const StreamRecord& answer) {
    if (request.others_read != 0 || found_ != Found::kNotYet ||
        answer.others.size() <= EarlierMaxOtherValidators)
        return;
    sent_key_.assign(key);
    sent_.clear();
    sent_.push_back({answer.etag, answer.last_modified});
    sent_.insert(sent_.end(), answer.others.begin(), answer.others.end());
}

void ClientReads::Stored(std::string_view key, const StreamRecord& record) {
    if (key != sent_key_) return;
    if (found_ == Found::kNotYet && Sent(record)) {
        // A freshen: its server answered 304 for a set it was given. Whole bytes under
        // one: it asked its server without them.
        found_ = (record.flags & RecordFreshen) != 0 ? Found::kAll : Found::kEarlierBound;
    }
    Forget();
}

}  // namespace KRVD
