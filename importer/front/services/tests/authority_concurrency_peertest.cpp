// Workers take the bearer token while scripts change the watched properties and the
// manager's thread exchanges, refreshes and revokes tokens. Also built under
// ThreadSanitizer (label "sanitizer").

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "importer/front/services/authority_manager.h"
#include "importer/front/services/tests/signin_fixture.h"
#include "importer/front/services/tests/signin_peer.h"
#include "importer/net/property_bag.h"

namespace {

TEST(SignInConcurrency, WorkersReadTokensWhileTheyChange) {
    signintest::TokenServer server;
    ASSERT_TRUE(server) << testpeers::Peer::LastError();
    signintest::Profile profile(true);
    PropertyBag bag;
    std::atomic<bool> stop{false};
    std::set<std::string> seen[4];
    {
        HLS::AuthorityManager<char16_t> manager(&bag);
        const std::string log = manager.ManagerLogPath();
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&, w] {
                while (!stop.load()) seen[w].insert(manager.FetchBearerToken());
            });
        }
        bag.SetString(u"HTTP/Auth/TokenServer", server.Url16().c_str());
        for (int round = 0; round < 3; ++round) {
            const std::u16string user = u"user-" + std::u16string(1, char16_t(u'a' + round));
            bag.SetString(u"HTTP/Auth/AccessToken", user.c_str());
            const std::size_t n = static_cast<std::size_t>(round) + 1;
            ASSERT_TRUE(signintest::WaitForCount(
                log, "Transact( Intial Token ) completes in state  AM_TOKEN", n));
            bag.SetString(u"HTTP/Auth/AccessToken", u"");
            ASSERT_TRUE(signintest::WaitForCount(
                log, "Transact( Revoke Refresh Token ) completes in state  AM_REVOKED", n));
        }
        stop = true;
        for (auto& t : workers) t.join();
    }
    // Every worker saw no token and then real ones; never a torn value.
    for (const auto& tokens : seen) {
        EXPECT_TRUE(tokens.count(""));
        for (const auto& t : tokens) EXPECT_TRUE(t.empty() || t.size() == 32u) << t;
    }
}

}  // namespace
