// The sign-in manager over time and transport: refreshing before the lifetime ends,
// retrying a server that went away, and the TLS floor and verbosity of its requests.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "importer/front/services/authority_manager.h"
#include "importer/front/services/tests/signin_fixture.h"
#include "importer/front/services/tests/signin_peer.h"
#include "importer/net/property_bag.h"

namespace {

using Manager = HLS::AuthorityManager<char16_t>;
using signintest::CountOf;
using signintest::ReadAll;
using signintest::WaitForText;

// Each byte becomes one UTF-16 unit, so this is right for ASCII text only. The URL built from it
// below is ASCII.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// A manager signed in at a token server that issues tokens of the given lifetime.
class SignedIn : public ::testing::Test {
protected:
    // The order matters. The lifetime goes to the server first, because the token reply carries
    // it. The manager is made while the bag is still empty, so it is the later change of the two
    // properties that starts the sign-in. The wait then ends on the expiry line, for example
    // "Expiry in 40 seconds" for a lifetime of 40, which also shows that the lifetime reached the
    // client.
    void SignIn(int lifetime) {
        ASSERT_TRUE(server_) << testpeers::Peer::LastError();
        ASSERT_TRUE(server_.Control("{\"lifetime\":" + std::to_string(lifetime) + "}"));
        manager_ = std::make_unique<Manager>(&bag_);
        log_ = manager_->ManagerLogPath();
        bag_.SetString(u"HTTP/Auth/TokenServer", server_.Url16().c_str());
        bag_.SetString(u"HTTP/Auth/AccessToken", u"user");
        ASSERT_TRUE(WaitForText(log_, "We have acquired an initial access token. Expiry in " +
                                          std::to_string(lifetime) + " seconds"));
    }

    // Members are destroyed in reverse order, so manager_ goes first among the objects it depends
    // on. It holds a pointer to bag_ and talks to server_, and both must outlive it.
    signintest::TokenServer server_;
    signintest::Profile profile_{true};
    PropertyBag bag_;
    std::unique_ptr<Manager> manager_;
    std::string log_;
};

TEST_F(SignedIn, TokenIsRefreshedBeforeItsLifetimeEnds) {
    SignIn(40);
    const std::string log = log_;
    Manager& manager = *manager_;
    signintest::TokenServer& server = server_;
    // Taken before the refresh is due, so that it can be compared with the token fetched
    // afterwards.
    const std::string first = manager.FetchBearerToken();
    // Refreshed at the first idle check 10 s or more after the token arrived.
    ASSERT_TRUE(WaitForText(log, "We have a refreshed access token. Expiry in 40 seconds", 40));
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("CheckTimer() initiating token refresh."), std::string::npos);
    EXPECT_NE(text.find("Transact( Refresh Token ) completes in state  AM_TOKEN"),
              std::string::npos);
    const std::string second = manager.FetchBearerToken();
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
    // Exactly one refresh request is expected. A second would mean that the new token did not
    // restart the waiting time.
    EXPECT_EQ(CountOf(server.Log(), "\"grant_type\": [\"refresh_token\"]"), 1u);
    // Tokens are secrets, so neither the old nor the new one may be written to the log in full.
    EXPECT_EQ(text.find(first), std::string::npos);
    EXPECT_EQ(text.find(second), std::string::npos);
}

TEST_F(SignedIn, AServerThatWentAwayIsRetriedThreeTimesThenAnError) {
    SignIn(35);
    const std::string log = log_;
    Manager& manager = *manager_;
    signintest::TokenServer& server = server_;
    const std::string bearer = manager.FetchBearerToken();
    // The server dies after the sign-in, so the refresh that the timer starts finds nobody
    // listening. Curl reports this as error 7, could not connect.
    server.Kill();
    ASSERT_TRUE(WaitForText(log, "Retry limit reached. Going to error state.", 40));
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("Transact() HTTP error. Curl error code 7"), std::string::npos);
    EXPECT_NE(text.find("Transact( AM_TOKEN ) Connection Error. Attempting retry."),
              std::string::npos);
    EXPECT_NE(text.find("Retry window too small. Attempting immediate retry."), std::string::npos);
    EXPECT_EQ(CountOf(text, "AM_RETRY state in TokenRefreshNessage( retries="), 3u);
    EXPECT_NE(text.find("AM_RETRY state in TokenRefreshNessage( retries=2)"), std::string::npos);
    // The completion line is waited for on its own, since the text read above may end before it.
    // The state is read only after that.
    ASSERT_TRUE(WaitForText(log, "Transact( Refresh Token ) completes in state  AM_ERROR"));
    EXPECT_EQ(manager.StateNow(), HLS::AM_ERROR);
    // A failed refresh keeps the token that was there.
    EXPECT_EQ(manager.FetchBearerToken(), bearer);
}

// The TLS floor of "HTTP/TLS/MinVersion" holds for token requests (a server speaking only
// TLS 1.2 is refused at 1.3), and level 2 of "HTTP/Auth/Logging" makes them verbose.
TEST(SignInTransport, TlsFloorAndVerbosity) {
    signintest::TokenServer server("signin");
    ASSERT_TRUE(server) << testpeers::Peer::LastError();
    signintest::Profile profile(true);
    const std::u16string tls12 = Wide("https://127.0.0.1:" + server.Peer().Get("tls12_port") + "/");
    // One row holds the lowest TLS version allowed, the logging level as a single digit, the log
    // line that must appear, and whether curl's connection messages must reach stderr.
    struct Case {
        const char16_t* floor;
        const char16_t* level;
        const char* line;
        bool verbose;
    };
    // Both rows end in AM_ERROR, so the state alone cannot tell them apart and the log line has
    // to. At 1.3 the handshake fails, which is a curl error. At 1.2 the connection succeeds and it
    // is the content of the reply that is rejected.
    const Case cases[] = {
        {u"1.3", u"1", "FAIL [Curl Error] Now in AM_ERROR", false},
        {u"1.2", u"2", "Transact() FAIL. Unexpected response.", true},
    };
    for (const Case& c : cases) {
        PropertyBag bag;
        bag.SetString(u"HTTP/TLS/MinVersion", c.floor);
        bag.SetString(u"HTTP/Auth/Logging", c.level);
        // Capturing starts before the manager exists and ends after its scope has closed, so
        // output from its whole life is caught.
        testing::internal::CaptureStderr();
        std::string log;
        {
            Manager manager(&bag);
            log = manager.ManagerLogPath();
            // The level is one digit, so subtracting u'0' gives its number: u'2' becomes 2. It is
            // checked before any sign-in, so the manager must have read it when it was made.
            EXPECT_EQ(manager.LogLevel(), c.level[0] - u'0');
            bag.SetString(u"HTTP/Auth/TokenServer", tls12.c_str());
            bag.SetString(u"HTTP/Auth/AccessToken", u"user");
            EXPECT_TRUE(WaitForText(log, "TokenChangeMessage(  ) Completes in state AM_ERROR"));
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(ReadAll(log).find(c.line), std::string::npos) << ReadAll(log);
        // Either of curl's two connection messages counts as verbose output. Comparing with
        // c.verbose tests both directions: they must be there at level 2 and absent at level 1.
        EXPECT_EQ(err.find("* Connected to 127.0.0.1") != std::string::npos ||
                      err.find("*   Trying 127.0.0.1") != std::string::npos,
                  c.verbose)
            << err;
        // Even verbose output must not show the form field that carries the user's token.
        EXPECT_EQ(err.find("token=user"), std::string::npos);
    }
}

}  // namespace
