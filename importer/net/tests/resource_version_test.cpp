// The revalidation claims of one import: one worker asks per resource, the others wait for
// its answer; a claim whose load timed out ends every wait on it with its failure, and the
// resource is asked for without conditions from then on, until an answer confirms it. The
// verdicts on ranges answered with other validators: bytes decide whether they are a change.

#include "importer/net/resource_version.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Claim = HLS::ConfirmedVersions::Claim;

constexpr std::uint32_t kTimedOut = 0xB2E8001Cu;  // libcurl's operation time-out

bool Never() {
    return false;
}

// `n` threads that wait on the claim `key` is held by; their outcomes and failures.
struct Waiters {
    Waiters(HLS::ConfirmedVersions& versions, const std::string& key, int n)
        : claims(n), failures(n, 0) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this, &versions, key, i] {
                bool counted = false;
                // Asked first once the waiter has found the claim it waits on.
                const auto waiting = [&] {
                    if (!counted) ++in_wait;
                    counted = true;
                    return false;
                };
                claims[i] = versions.ClaimRevalidation(key, waiting, &failures[i]);
            });
        while (in_wait.load() < n) std::this_thread::yield();
    }
    void Join() {
        for (auto& t : threads) t.join();
    }
    std::vector<Claim> claims;
    std::vector<std::uint32_t> failures;
    std::atomic<int> in_wait{0};
    std::vector<std::thread> threads;
};

TEST(RevalidationClaims, ATimedOutClaimEndsEveryWaitOnItWithItsFailure) {
    HLS::ConfirmedVersions versions;
    ASSERT_EQ(versions.ClaimRevalidation("a", Never), Claim::kClaimed);
    Waiters waiters(versions, "a", 3);
    versions.ReleaseRevalidation("a", kTimedOut);
    waiters.Join();
    // Each ends with the claim's failure: none takes the claim over to wait again.
    for (std::size_t i = 0; i < waiters.claims.size(); ++i) {
        EXPECT_EQ(waiters.claims[i], Claim::kUnanswered) << i;
        EXPECT_EQ(waiters.failures[i], kTimedOut) << i;
    }
    // A later range is asked for without conditions, until an answer confirms a version.
    EXPECT_EQ(versions.ClaimRevalidation("a", Never), Claim::kWithoutConditions);
    versions.Confirm("a", {{"\"v1\"", ""}, 100});
    EXPECT_EQ(versions.ClaimRevalidation("a", Never), Claim::kAnswered);
    // Another resource is its own.
    EXPECT_EQ(versions.ClaimRevalidation("b", Never), Claim::kClaimed);
}

TEST(RevalidationClaims, AnAnsweredClaimLetsItsWaitersJudgeByTheAnswer) {
    HLS::ConfirmedVersions versions;
    ASSERT_EQ(versions.ClaimRevalidation("a", Never), Claim::kClaimed);
    Waiters waiters(versions, "a", 3);
    versions.Confirm("a", {{"\"v1\"", ""}, 100});
    versions.ReleaseRevalidation("a");
    waiters.Join();
    for (std::size_t i = 0; i < waiters.claims.size(); ++i) {
        EXPECT_EQ(waiters.claims[i], Claim::kAnswered) << i;
        EXPECT_EQ(waiters.failures[i], 0u) << i;
    }
}

// A claim released without an answer or a time-out (its worker stopped) is taken over by
// the next worker, which asks again.
TEST(RevalidationClaims, AClaimReleasedWithoutATimeOutIsAskedAgain) {
    HLS::ConfirmedVersions versions;
    ASSERT_EQ(versions.ClaimRevalidation("a", Never), Claim::kClaimed);
    versions.ReleaseRevalidation("a");
    EXPECT_EQ(versions.ClaimRevalidation("a", Never), Claim::kClaimed);
}

using Verdict = HLS::ConfirmedVersions::Verdict;

HLS::ResourceVersion Tagged(const char* etag, const char* modified = "") {
    return {etag, modified};
}

// A range answered with validators other than the confirmed version's is a change when its
// length differs or bytes it holds differ from the ranges taken; bytes that agree make its
// validators the confirmed version's own (later ranges of them are taken as they come);
// with a range taken not compared it is not judged, unless nothing was taken yet.
TEST(RangeVerdicts, OtherValidatorsAreJudgedByTheBytes) {
    const auto a = Tagged("\"a\"", "Mon, 01 Jan 2024 00:00:00 GMT");
    const auto b = Tagged("\"b\"", "Mon, 01 Jan 2024 01:00:00 GMT");
    const auto b_date = Tagged("", "Mon, 01 Jan 2024 01:00:00 GMT");
    const HLS::ConfirmedVersions::TakenRange first{0, 100, 11}, second{100, 100, 22};
    struct Case {
        const char* what;
        HLS::ResourceVersion answer;
        std::uint64_t length;
        HLS::ConfirmedVersions::Comparison compared;
        Verdict verdict;
        bool pooled;  // the answer's validators are the confirmed version's afterwards
    };
    const Case cases[] = {
        {"the confirmed version", a, 1000, {}, Verdict::kSame, false},
        {"the bytes taken, the same", b, 1000, {1, 0}, Verdict::kSame, true},
        {"Last-Modified only, the same bytes", b_date, 1000, {1, 0}, Verdict::kSame, true},
        {"bytes that differ", b, 1000, {1, 1}, Verdict::kChanged, false},
        {"another length", b, 2000, {1, 0}, Verdict::kChanged, false},
        {"the confirmed validators, another length", a, 2000, {}, Verdict::kChanged, false},
        {"no bytes compared", b, 1000, {}, Verdict::kUnverified, false},
        {"a range taken not compared", b, 1000, {1, 0, 1}, Verdict::kUnverified, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HLS::ConfirmedVersions versions;
        HLS::ConfirmedVersions::Entry kept;
        ASSERT_EQ(versions.TakeRange("k", a, 1000, first, {}, &kept), Verdict::kSame);
        EXPECT_EQ(kept.version, a);
        EXPECT_EQ(versions.TakeRange("k", c.answer, c.length, second, c.compared, &kept),
                  c.verdict);
        if (c.verdict == Verdict::kSame) {
            EXPECT_EQ(kept.version, a);  // what caches store
        }
        EXPECT_EQ(versions.Accepts("k", c.answer, 1000), c.pooled || c.answer == a);
        EXPECT_EQ(versions.TakenOf("k").size(), c.verdict == Verdict::kSame ? 2u : 1u);
        EXPECT_EQ(versions.ShowsChange("k", c.answer, c.length, c.compared),
                  c.verdict == Verdict::kChanged);
    }
    // Nothing taken yet (a failed range's answer confirmed its version): another version's
    // range is the import's from then on.
    HLS::ConfirmedVersions versions;
    versions.Confirm("k", {b, 1000});
    HLS::ConfirmedVersions::Entry kept;
    EXPECT_EQ(versions.TakeRange("k", a, 1000, first, {}, &kept), Verdict::kSame);
    EXPECT_EQ(kept.version, a);
    EXPECT_EQ(versions.TakeRange("k", b, 1000, second, {}, &kept), Verdict::kUnverified);
}

}  // namespace
