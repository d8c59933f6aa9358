#include "stashd/client_reads.h"

#include <gtest/gtest.h>

namespace {

using KRVD::ClientReads;
using KRVD::StreamRecord;
using Found = ClientReads::Found;

StreamRecord Held(int sets) {
    StreamRecord record;
    record.etag = "\"e0\"";
    for (int i = 1; i < sets; ++i) record.others.push_back({"\"e" + std::to_string(i) + "\"", ""});
    return record;
}

StreamRecord Store(const std::string& etag, bool freshen) {
    StreamRecord record;
    record.etag = etag;
    record.flags = freshen ? KRVD::RecordFreshen : 0;
    return record;
}

StreamRecord Confirmed(const std::string& etag) {
    StreamRecord record;
    record.etag = etag;
    record.flags = KRVD::RecordConfirmed;
    return record;
}

// Table: what a client that tells nothing does after an answer of every set, what it was
// found to read, and what its connection's fetches are given next.
TEST(ClientReads, AClientThatTellsNothingIsGivenWhatItShowsItReads) {
    struct Case {
        const char* name;
        int answered_sets;  // sets in the answer it was given
        std::string key;    // key of the store that follows
        std::string etag;   // validators the store names
        bool freshen;
        Found found;
    } cases[] = {
        {"whole under a set it was given", 5, "k", "\"e3\"", false, Found::kEarlierBound},
        {"whole under the newest it was given", 5, "k", "\"e0\"", false, Found::kEarlierBound},
        {"whole under a set of no server before", 5, "k", "\"new\"", false, Found::kNotYet},
        {"a set it was given confirmed again (304)", 5, "k", "\"e4\"", true, Found::kAll},
        {"another file's store", 5, "other", "\"e3\"", false, Found::kNotYet},
        {"an answer either client reads", 4, "k", "\"e3\"", false, Found::kNotYet},
    };
    const std::size_t given[] = {KRVD::MaxOtherValidators, KRVD::EarlierMaxOtherValidators,
                                 KRVD::MaxOtherValidators};
    const std::size_t confirmed_given[] = {KRVD::EarlierMaxOtherValidators,
                                           KRVD::EarlierMaxOtherValidators,
                                           KRVD::MaxOtherValidators};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientReads reads;
        const StreamRecord asked;  // others_read 0
        EXPECT_EQ(reads.ForFetch("k", asked), KRVD::MaxOtherValidators);
        reads.Answered("k", asked, Held(c.answered_sets));
        reads.Stored(c.key, Store(c.etag, c.freshen));
        EXPECT_EQ(reads.found(), c.found);
        EXPECT_EQ(reads.ForFetch("k", asked), given[int(c.found)]);
        EXPECT_EQ(reads.ForFetch("k", Confirmed("\"e0\"")), confirmed_given[int(c.found)]);
    }
}

// Read as fresh (or confirmed by its server): it fetches a version it was given as
// confirmed before storing anything, which only a client that read the sets does.
TEST(ClientReads, AConfirmedFetchOfAGivenSetBeforeAnyStoreShowsItReadThem) {
    ClientReads reads;
    const StreamRecord asked;
    reads.Answered("k", asked, Held(6));
    EXPECT_EQ(reads.ForFetch("k", Confirmed("\"e5\"")), KRVD::MaxOtherValidators);
    EXPECT_EQ(reads.found(), Found::kAll);
    // Known from then on: a later whole store does not change it.
    reads.Answered("k", asked, Held(6));
    reads.Stored("k", Store("\"e2\"", false));
    EXPECT_EQ(reads.found(), Found::kAll);
}

TEST(ClientReads, AClientThatTellsIsGivenWhatItTellsAndNeverLookedAt) {
    ClientReads reads;
    StreamRecord asked;
    asked.others_read = 7;
    EXPECT_EQ(reads.ForFetch("k", asked), 7u);
    reads.Answered("k", asked, Held(9));
    reads.Stored("k", Store("\"e3\"", false));
    EXPECT_EQ(reads.found(), Found::kNotYet);
    asked.others_read = 1000;
    EXPECT_EQ(reads.ForFetch("k", asked), KRVD::MaxOtherValidators);
}

}  // namespace
