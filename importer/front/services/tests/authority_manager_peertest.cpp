#include "importer/front/services/authority_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "importer/front/services/tests/signin_fixture.h"
#include "importer/front/services/tests/signin_peer.h"
#include "importer/net/property_bag.h"
#include "platform/os/folder_access.h"

namespace {

using Manager = HLS::AuthorityManager<char16_t>;
using signintest::CountOf;
using signintest::WaitForText;

class SignIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new signintest::TokenServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(*server_) << testpeers::Peer::LastError();
        ASSERT_TRUE(server_->Control(R"({"reset":1})"));
    }

    std::unique_ptr<Manager> Make(const char16_t* appCode = nullptr) {
        if (appCode) bag_.SetString(u"App/Code", appCode);
        auto manager = std::make_unique<Manager>(&bag_);
        log_ = manager->ManagerLogPath();
        return manager;
    }
    bool LogHas(const std::string& text, int seconds = 30) {
        return WaitForText(log_, text, seconds);
    }
    std::string Log() { return signintest::ReadAll(log_); }
    // Requests the token server saw since the test began.
    std::size_t Requests(const std::string& part) {
        return CountOf(server_->Log().substr(serverLogStart_), part);
    }
    void MarkServerLog() { serverLogStart_ = server_->Log().size(); }

    static signintest::TokenServer* server_;
    signintest::Profile profile_{true};
    PropertyBag bag_;
    std::string log_;
    std::size_t serverLogStart_ = 0;
};

signintest::TokenServer* SignIn::server_ = nullptr;

// Tokens issued and sent come and go without any of them reaching a file of ours.
TEST_F(SignIn, DelegationRefreshOfValuesRevocationAndNoTokenInAnyLog) {
    MarkServerLog();
    const std::u16string user = u"u+ser & = %41 token";
    auto manager = Make();
    bag_.SetString(u"HTTP/Auth/TokenServer", server_->Url16().c_str());
    bag_.SetString(u"HTTP/Auth/AccessToken", user.c_str());
    ASSERT_TRUE(LogHas("We have acquired an initial access token. Expiry in 3600 seconds"));
    EXPECT_EQ(manager->StateNow(), HLS::AM_TOKEN);
    const std::string bearer = manager->FetchBearerToken();
    EXPECT_EQ(bearer.size(), 32u);

    // The form arrives field for field, in order, the user's token unchanged.
    const std::string log = server_->Log().substr(serverLogStart_);
    EXPECT_NE(
        log.find(
            R"("path": "/connect/token", "form": {"client_id": ["7e1c94b0a25fd8361ec0b7a94f2d5c08"], "grant_type": ["delegation"], "scope": ["Tessaro.Proxies Tessaro.Gateway.API offline_access"], "token": ["u+ser & = %41 token"]})"),
        std::string::npos)
        << log;
    EXPECT_EQ(Requests("/connect/token"), 1u);
    EXPECT_NE(Log().find("AuthorityManager token store skipped (!CS5)"), std::string::npos);

    // The same values again: nothing is sent.
    bag_.SetString(u"HTTP/Auth/AccessToken", user.c_str());
    ASSERT_TRUE(LogHas("Nothing changed. Using existing token data."));
    ASSERT_TRUE(LogHas("TokenChangeMessage(  ) Completes in state AM_TOKEN"));
    EXPECT_EQ(Requests("/connect/token"), 1u);

    // Clearing the user's token revokes both and ends the bearer token at once.
    bag_.SetString(u"HTTP/Auth/AccessToken", u"");
    ASSERT_TRUE(LogHas("Transact( Revoke Refresh Token ) completes in state  AM_REVOKED"));
    EXPECT_EQ(manager->FetchBearerToken(), "");
    EXPECT_EQ(Requests("/connect/revocation"), 2u);
    const std::string after = server_->Log();
    EXPECT_NE(
        after.find("\"token\": [\"" + bearer + "\"], \"token_type_hint\": [\"access_token\"]"),
        std::string::npos);
    EXPECT_NE(after.find("\"token_type_hint\": [\"refresh_token\"]"), std::string::npos);
    EXPECT_NE(Log().find("Transact() PASS. No response to revocation. Treating as good."),
              std::string::npos);
    // Revoked, the same values sign in again.
    bag_.SetString(u"HTTP/Auth/AccessToken", user.c_str());
    ASSERT_TRUE(
        signintest::WaitForCount(log_, "Transact( Intial Token ) completes in state  AM_TOKEN", 2));
    EXPECT_EQ(Requests("/connect/token"), 2u);
    bag_.SetString(u"HTTP/Auth/AccessToken", u"");
    ASSERT_TRUE(signintest::WaitForCount(
        log_, "Transact( Revoke Refresh Token ) completes in state  AM_REVOKED", 2));
    const std::string clientLog = manager->ClientLogPath();
    manager.reset();

    // Every file of the profile: the logs hold lengths and tails only.
    const std::string files = profile_.AllFiles();
    EXPECT_EQ(files.find(bearer), std::string::npos);
    EXPECT_EQ(files.find("u+ser & = %41 token"), std::string::npos);
    EXPECT_NE(files.find("FetchBearerToken( [32 chars, ends '" + bearer.substr(28) + "'] )"),
              std::string::npos);
    EXPECT_NE(files.find("PropertyBagChanged( 'HTTP/Auth/AccessToken' )"), std::string::npos);
    EXPECT_NE(signintest::ReadAll(clientLog).find("Instrumentation shutting down at"),
              std::string::npos);
}

TEST_F(SignIn, OnlyTheServerSetSendsNothing) {
    MarkServerLog();
    auto manager = Make();
    bag_.SetString(u"HTTP/Auth/TokenServer", server_->Url16().c_str());
    ASSERT_TRUE(LogHas("TokenChangeMessage( AM_IDLE ) Missing server and/or token."));
    ASSERT_TRUE(LogHas("TokenChangeMessage(  ) Completes in state AM_IDLE"));
    manager.reset();
    EXPECT_EQ(Requests("/connect/"), 0u);
}

// What the server answers decides the state and the cause written in the FAIL line.
TEST_F(SignIn, RepliesThatGiveNoTokens) {
    struct Case {
        const char* reply;
        const char* line;
        const char* fail;
    };
    const Case cases[] = {
        {"error", "Transact() FAIL. No good response. Error String is 'invalid_grant'",
         "FAIL [Error response] Now in AM_ERROR"},
        {"empty", "Transact() FAIL. No response data!?", "FAIL [No response] Now in AM_ERROR"},
        {"garbage", "Transact() FAIL. Unexpected response.",
         "FAIL [Unexpected response] Now in AM_ERROR"},
        {"incomplete", "Transact() FAIL. Incomplete response.",
         "FAIL [{BadErrorCause}] Now in AM_ERROR"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(server_->Control(std::string(R"({"reply":")") + c.reply + "\"}"));
        auto manager = Make();
        bag_.SetString(u"HTTP/Auth/TokenServer", server_->Url16().c_str());
        bag_.SetString(u"HTTP/Auth/AccessToken", u"user-token");
        ASSERT_TRUE(LogHas(c.fail)) << c.reply;
        EXPECT_NE(Log().find(c.line), std::string::npos) << c.reply;
        EXPECT_EQ(manager->StateNow(), HLS::AM_ERROR);
        EXPECT_EQ(manager->FetchBearerToken(), "");
        manager.reset();
        bag_.SetString(u"HTTP/Auth/AccessToken", u"");
    }
}

TEST_F(SignIn, TheErrorStateIsLeftOnlyByChangedValues) {
    ASSERT_TRUE(server_->Control(R"({"reply":"error"})"));
    auto manager = Make();
    bag_.SetString(u"HTTP/Auth/TokenServer", server_->Url16().c_str());
    bag_.SetString(u"HTTP/Auth/AccessToken", u"first");
    ASSERT_TRUE(LogHas("Now in AM_ERROR"));
    ASSERT_TRUE(server_->Control(R"({"reply":"normal"})"));
    bag_.SetString(u"HTTP/Auth/AccessToken", u"first");  // unchanged: stays in error
    ASSERT_TRUE(LogHas("TokenChangeMessage(  ) Completes in state AM_ERROR"));
    bag_.SetString(u"HTTP/Auth/AccessToken", u"second");
    ASSERT_TRUE(LogHas("Updated properties have cleared error state."));
    ASSERT_TRUE(LogHas("We have acquired an initial access token."));
    EXPECT_EQ(manager->StateNow(), HLS::AM_TOKEN);
}

// A client id set after the token (a panel script sets the token first) asks for the token
// again under it; the same id again sends nothing.
TEST_F(SignIn, AClientIdSetAfterTheTokenAsksForTheTokenAgainUnderIt) {
    MarkServerLog();
    auto manager = Make();
    bag_.SetString(u"HTTP/Auth/TokenServer", server_->Url16().c_str());
    bag_.SetString(u"HTTP/Auth/AccessToken", u"user-token");
    ASSERT_TRUE(LogHas("We have acquired an initial access token."));
    ASSERT_EQ(Requests(R"("grant_type": ["delegation"])"), 1u);
    bag_.SetString(u"HTTP/Auth/ClientID", u"panel-client-7");
    // The downloads' next token is the one asked for under the new id.
    EXPECT_EQ(manager->FetchBearerToken().size(), 32u);
    EXPECT_EQ(Requests(R"("client_id": ["panel-client-7"], "grant_type": ["delegation"])"), 1u)
        << server_->Log();
    EXPECT_EQ(manager->StateNow(), HLS::AM_TOKEN);
    bag_.SetString(u"HTTP/Auth/ClientID", u"panel-client-7");
    EXPECT_EQ(manager->FetchBearerToken().size(), 32u);  // once the change is handled
    EXPECT_EQ(Requests(R"("grant_type": ["delegation"])"), 2u);
    manager.reset();
    bag_.SetString(u"HTTP/Auth/ClientID", u"");
    bag_.SetString(u"HTTP/Auth/AccessToken", u"");
}

// Token requests are not sent on to another address, and plain http goes only to
// this machine.
TEST_F(SignIn, RedirectsAreNotFollowedAndPlainHttpStaysLocal) {
    MarkServerLog();
    ASSERT_TRUE(server_->Control("{\"redirect\":\"" + server_->Url() + "elsewhere\"}"));
    {
        auto manager = Make();
        bag_.SetString(u"HTTP/Auth/TokenServer", server_->Url16().c_str());
        bag_.SetString(u"HTTP/Auth/AccessToken", u"user-token");
        ASSERT_TRUE(LogHas("Transact() FAIL. No response data!?"));
    }
    EXPECT_EQ(Requests("/elsewhere"), 0u);
    EXPECT_EQ(Requests("/connect/token"), 1u);
    ASSERT_TRUE(server_->Control(R"({"reset":1})"));

    bag_.SetString(u"HTTP/Auth/AccessToken", u"");
    {
        auto manager = Make();
        bag_.SetString(u"HTTP/Auth/TokenServer", u"http://192.0.2.1/");
        bag_.SetString(u"HTTP/Auth/AccessToken", u"user-token");
        ASSERT_TRUE(LogHas("Transact() refused: plain http is allowed only to this machine."));
        ASSERT_TRUE(LogHas("FAIL [Curl Error] Now in AM_ERROR"));
    }
    bag_.SetString(u"HTTP/Auth/AccessToken", u"");
    {
        // The server's base URL without its final '/': one is added.
        std::string plain = server_->Peer().Get("plain_token_url");
        plain.pop_back();
        auto manager = Make();
        bag_.SetString(u"HTTP/Auth/TokenServer",
                       std::u16string(plain.begin(), plain.end()).c_str());
        bag_.SetString(u"HTTP/Auth/AccessToken", u"user-token");
        ASSERT_TRUE(LogHas("We have acquired an initial access token."));
    }
}

// The refresh token is kept only for the host "Premiere_CS5", in a file of the user's
// own that names no token, and the next manager refreshes with it.
TEST_F(SignIn, PersistedRefreshTokenForTheOneHostThatKeepsIt) {
    {
        auto manager = Make(u"Premiere_CS5_ZQN");
        ASSERT_TRUE(LogHas("AuthorityManager token load skipped (!CS5)"));
        bag_.SetString(u"HTTP/Auth/TokenServer", server_->Url16().c_str());
        bag_.SetString(u"HTTP/Auth/AccessToken", u"user-token");
        ASSERT_TRUE(LogHas("AuthorityManager token store skipped (!CS5)"));
        EXPECT_NE(Log().find("PropertyBag AppCode is 3 [Premiere_CS5_ZQN]"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(profile_.StoreFolder()));
    bag_.SetString(u"HTTP/Auth/AccessToken", u"");
    std::string issued;
    {
        auto manager = Make(u"Premiere_CS5");
        bag_.SetString(u"HTTP/Auth/AccessToken", u"user-token");
        ASSERT_TRUE(LogHas("We have acquired an initial access token."));
        issued = manager->FetchBearerToken();
    }
    ASSERT_TRUE(std::filesystem::exists(profile_.StoreFolder()));
    const auto folder = platform::GetAccess(profile_.StoreFolder());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->mode, 0700u);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(profile_.StoreFolder())) {
        ++files;
        EXPECT_EQ(platform::GetAccess(e.path().string())->mode, 0600u);
        EXPECT_EQ(e.path().filename().string(), "signin.dat");
    }
    EXPECT_EQ(files, 1);

    // A new run with no properties set refreshes with the kept token.
    bag_.SetString(u"HTTP/Auth/TokenServer", u"");
    MarkServerLog();
    auto manager = Make(u"Premiere_CS5");
    ASSERT_TRUE(LogHas("AuthorityManager using persisted refresh token ["));
    ASSERT_TRUE(LogHas("We have a refreshed access token. Expiry in 3600 seconds"));
    EXPECT_EQ(manager->StateNow(), HLS::AM_TOKEN_P);
    EXPECT_EQ(Requests("\"grant_type\": [\"refresh_token\"]"), 1u);
    const std::string refreshed = manager->FetchBearerToken();
    EXPECT_FALSE(refreshed.empty());
    EXPECT_NE(refreshed, issued);

    // No properties while holding a refreshed persisted token: the revocation waits for
    // the next sign-in, then goes out with the token it replaced.
    ASSERT_TRUE(LogHas("TokenChangeMessage( AM_TOKEN_P ) Signalling delayed revoke."));
    bag_.SetString(u"HTTP/Auth/TokenServer", server_->Url16().c_str());
    bag_.SetString(u"HTTP/Auth/AccessToken", u"user-token-2");
    ASSERT_TRUE(LogHas("m_bRevokeNeeded cleared. Reset state to AM_TOKEN"));
    EXPECT_NE(server_->Log().find("\"token\": [\"" + refreshed +
                                  "\"], \"token_type_hint\": [\"access_token\"]"),
              std::string::npos);
    EXPECT_EQ(manager->StateNow(), HLS::AM_TOKEN);

    // Signing out removes the kept token when the server answers the revocation with an
    // object (an empty answer leaves the store alone).
    ASSERT_TRUE(server_->Control(R"({"revocation":"scope"})"));
    bag_.SetString(u"HTTP/Auth/AccessToken", u"");
    ASSERT_TRUE(LogHas("Transact( TR_REVOKE ) SUCCEEDED [ now in AM_REVOKED ]"));
    ASSERT_TRUE(LogHas("AuthorityManager failed to revoked Persisted token."));
    EXPECT_FALSE(std::filesystem::exists(profile_.StoreFolder() + "/signin.dat"));
    manager.reset();
    EXPECT_EQ(profile_.AllFiles().find(refreshed), std::string::npos);
}

TEST_F(SignIn, AnErrorAnswerToARevocationIsAnError) {
    auto manager = Make();
    bag_.SetString(u"HTTP/Auth/TokenServer", server_->Url16().c_str());
    bag_.SetString(u"HTTP/Auth/AccessToken", u"user-token");
    ASSERT_TRUE(LogHas("We have acquired an initial access token."));
    ASSERT_TRUE(server_->Control(R"({"reply":"error"})"));
    bag_.SetString(u"HTTP/Auth/AccessToken", u"");
    ASSERT_TRUE(LogHas("Error String is 'unsupported_token_type'"));
    ASSERT_TRUE(LogHas("TokenChangeMessage(  ) Completes in state AM_ERROR"));
    EXPECT_EQ(manager->FetchBearerToken(), "");
}

}  // namespace
