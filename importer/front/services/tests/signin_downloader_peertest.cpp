// The HTTP downloader with the sign-in manager it creates, against nginx that lets a
// request through only with a live access token of the token server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "importer/front/services/authority_manager.h"
#include "importer/front/services/tests/signin_fixture.h"
#include "importer/front/services/tests/signin_peer.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/property_bag.h"
#include "importer/net/status_texts.h"
#include "importer/net/tests/web_fixture.h"
#include "toolkit/utf.h"

namespace {

namespace fs = std::filesystem;
using signintest::WaitForText;

// Returns the first file whose name starts with the manager's prefix, or an empty string if there
// is none. The order of a directory listing is not defined, so this needs a profile with a single
// manager log.
std::string ManagerLog(const signintest::Profile& profile) {
    for (const auto& e : fs::directory_iterator(profile.LogFolder())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("threadlog_AuthorityManager_", 0) == 0) return e.path().string();
    }
    return {};
}

TEST(SignInDownloader, SegmentsPassWithTheTokenAndAreRefusedWithoutIt) {
    signintest::TokenServer server("signin");
    ASSERT_TRUE(server) << testpeers::Peer::LastError();
    // Needed for the Lookup below, which turns the error code into its text.
    ErrorMessages::RegisterImporterTables();
    const std::string www = server.Peer().Get("root");
    const std::vector<std::uint8_t> content = webtest::RandomBytes(50000, 7);
    webtest::WriteFile(www + "/secure/seg.ts", content);
    const std::string url = "http://127.0.0.1:" + server.Peer().Get("port") + "/secure/seg.ts";

    signintest::Profile profile(true);
    PropertyBag bag;
    bag.Lock();
    bag.PutInt2(u"HTTP/WorkerCount", 2);
    bag.Unlock();
    // The factory must be in place before Start, because the downloader makes its manager there.
    HLS::InstallAuthorityManager();
    webtest::Requests requests;
    {
        HLS::CURLDownloader downloader;
        ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
        // The manager already exists and goes on working. Clearing the factory keeps it from
        // reaching downloaders that later tests start in this process.
        HLS::SetAuthorityManagerFactory(nullptr);
        const std::string log = ManagerLog(profile);
        ASSERT_FALSE(log.empty());

        auto refused = requests.Fetch(downloader, url);
        // The low 16 bits carry the HTTP status: 0x0191 is 401.
        EXPECT_EQ(refused->error, 0xB2E90191u);
        EXPECT_EQ(TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(refused->error).CStr())),
                  "HTTP 401: Unauthorised");

        bag.SetString(u"HTTP/Auth/TokenServer", server.Url16().c_str());
        // The token contains characters that have a meaning in form data (space, plus, ampersand,
        // equals and percent), so it reaches the server intact only if it is escaped.
        bag.SetString(u"HTTP/Auth/AccessToken", u"user + & = % token");
        ASSERT_TRUE(WaitForText(log, "We have acquired an initial access token."));
        for (int i = 0; i < 4; ++i) {
            // Each pass asks for the next 1000 bytes, so i = 3 covers bytes 3000 to 3999. Each is
            // a request of its own that has to carry the access token.
            auto passed = requests.Fetch(downloader, url, 1000 * i, 1000);
            ASSERT_EQ(passed->state, HLS::kSegmentLoaded) << std::hex << passed->error;
            EXPECT_EQ(webtest::Bytes(*passed),
                      std::vector<std::uint8_t>(content.begin() + 1000 * i,
                                                content.begin() + 1000 * (i + 1)));
        }

        // An empty token signs the user out. The wait for the refresh token's revocation makes
        // sure that the sign-out has run before the next request is sent.
        bag.SetString(u"HTTP/Auth/AccessToken", u"");
        ASSERT_TRUE(WaitForText(log, "Transact( Revoke Refresh Token ) completes in state"));
        auto after = requests.Fetch(downloader, url);
        EXPECT_EQ(after->error, 0xB2E90191u);
        downloader.Stop();
    }
    // The token server saw both revocations, and the access token no longer opens the door.
    const std::string requestsLog = server.Log();
    // One revocation is for the access token and one for the refresh token.
    EXPECT_EQ(signintest::CountOf(requestsLog, "\"path\": \"/connect/revocation\""), 2u);
    EXPECT_NE(requestsLog.find("\"active\": true"), std::string::npos);
    // Logs of ours: the client log names each token taken, never the token.
    const std::string files = profile.AllFiles();
    EXPECT_NE(files.find("FetchBearerToken( [32 chars, ends '"), std::string::npos);
    EXPECT_EQ(files.find("user + & = % token"), std::string::npos);
    const std::string nginxLog = signintest::ReadAll(server.Peer().Get("ranges_log"));
    // Collects the tokens nginx really received and looks for each in the client's files. The
    // search text, with its opening quote and its space, is 8 characters long, so the token starts
    // at at + 8 and runs to the next quote. Requests sent without a token do not match.
    for (std::size_t at = nginxLog.find("\"Bearer "); at != std::string::npos;
         at = nginxLog.find("\"Bearer ", at + 1)) {
        const std::string token = nginxLog.substr(at + 8, nginxLog.find('"', at + 8) - at - 8);
        EXPECT_EQ(files.find(token), std::string::npos);
    }
}

// With a lifetime of 40 s the token is refreshed 10 to 20 s in; later requests carry the
// new token and still pass.
TEST(SignInDownloader, RequestsAfterARefreshCarryTheNewToken) {
    signintest::TokenServer server("signin");
    ASSERT_TRUE(server) << testpeers::Peer::LastError();
    // Set before the sign-in, because the token reply carries the lifetime.
    ASSERT_TRUE(server.Control(R"({"lifetime":40})"));
    const std::string www = server.Peer().Get("root");
    webtest::WriteFile(www + "/secure/seg.ts", webtest::RandomBytes(4000, 8));
    const std::string url = "http://127.0.0.1:" + server.Peer().Get("port") + "/secure/seg.ts";
    signintest::Profile profile(true);
    PropertyBag bag;
    HLS::InstallAuthorityManager();
    webtest::Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    HLS::SetAuthorityManagerFactory(nullptr);
    const std::string log = ManagerLog(profile);
    bag.SetString(u"HTTP/Auth/TokenServer", server.Url16().c_str());
    bag.SetString(u"HTTP/Auth/AccessToken", u"user");
    ASSERT_TRUE(WaitForText(log, "We have acquired an initial access token."));
    // The two requests ask for different ranges, 0-99 before the refresh and 100-199 after it, so
    // that each can be found again in nginx's log.
    ASSERT_EQ(requests.Fetch(downloader, url, 0, 100)->state, HLS::kSegmentLoaded);
    ASSERT_TRUE(WaitForText(log, "We have a refreshed access token. Expiry in 40 seconds", 40));
    ASSERT_EQ(requests.Fetch(downloader, url, 100, 100)->state, HLS::kSegmentLoaded);
    downloader.Stop();
    // nginx's log: two different bearer tokens, the second after the refresh.
    const std::string nginxLog = signintest::ReadAll(server.Peer().Get("ranges_log"));
    // Finds the line by its range and takes the first bearer token after that point. This relies
    // on the log writing the range before the token.
    auto tokenOf = [&nginxLog](const std::string& range) {
        const auto line = nginxLog.find("\"bytes=" + range + "\"");
        const auto at = nginxLog.find("\"Bearer ", line);
        return nginxLog.substr(at + 8, nginxLog.find('"', at + 8) - at - 8);
    };
    const std::string first = tokenOf("0-99"), second = tokenOf("100-199");
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(second.size(), 32u);
    EXPECT_NE(first, second);
    // Two requests passed and two checks were answered as active, so each token was checked at the
    // token server.
    EXPECT_EQ(signintest::CountOf(server.Log(), "\"active\": true"), 2u);
}

}  // namespace
