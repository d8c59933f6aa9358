// The revalidation claims of one import: one worker asks per resource, the others wait for
// its answer; a claim whose load timed out ends every wait on it with its failure, and the
// resource is asked for without conditions from then on, until an answer confirms it.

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

}  // namespace
