// Where the downloader sends the access token: over plain http only to this machine.
// A request to another host over plain http (here through a recording proxy on
// 127.0.0.1, so that the request's own host is not a loopback one) goes without it, and
// the owner is told once in the sign-in log.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "importer/front/services/authority_manager.h"
#include "importer/front/services/tests/signin_fixture.h"
#include "importer/front/services/tests/signin_peer.h"
#include "importer/net/bearer_scope.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/property_bag.h"
#include "importer/net/tests/hostile_server.h"
#include "importer/net/tests/web_fixture.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using signintest::CountOf;
using signintest::WaitForText;

// Gives the path of the first file in the log folder whose name starts with the manager's prefix
// (rfind from position 0 matches only there), or an empty string when there is none. The folder
// itself must exist, since directory_iterator throws on a missing one; a Profile made with true
// creates it.
std::string ManagerLog(const signintest::Profile& profile) {
    for (const auto& e : fs::directory_iterator(profile.LogFolder())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("threadlog_AuthorityManager_", 0) == 0) return e.path().string();
    }
    return {};
}

// The proxy variables libcurl reads, set for one scope and restored after it.
class ProxyThrough {
public:
    // The no_proxy and all_proxy names are cleared too: an exemption inherited from the
    // environment could let a request go round the proxy under test.
    explicit ProxyThrough(const std::string& proxy) {
        for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
            const char* old = getenv(name);
            // Only names that were set are saved, so the destructor leaves the others unset
            // instead of giving them empty values.
            if (old != nullptr) saved_.emplace_back(name, old);
            unsetenv(name);
        }
        // Lower case matters: libcurl does not read HTTP_PROXY in upper case.
        setenv("http_proxy", proxy.c_str(), 1);
    }
    ~ProxyThrough() {
        unsetenv("http_proxy");
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(BearerScope, HttpsAnywhereAndPlainHttpOnlyToThisMachine) {
    struct Case {
        const char* url;
        HLS::BearerScope scope;
    } cases[] = {
        {"https://media.example.com/a.ts", HLS::BearerScope::kAllowed},
        {"http://127.0.0.1:8080/a.ts", HLS::BearerScope::kAllowed},
        {"http://127.9.8.7/a.ts", HLS::BearerScope::kAllowed},
        {"http://localhost/a.ts", HLS::BearerScope::kAllowed},
        {"http://[::1]:99/a.ts", HLS::BearerScope::kAllowed},
        {"http://media.example.com/a.ts", HLS::BearerScope::kPlainHttpElsewhere},
        {"HTTP://10.0.0.1/a.ts", HLS::BearerScope::kPlainHttpElsewhere},
        {"http://127.0.0.1.example.com/a.ts", HLS::BearerScope::kPlainHttpElsewhere},
        {"http://localhost.example.com/a.ts", HLS::BearerScope::kPlainHttpElsewhere},
        {"ftp://127.0.0.1/a.ts", HLS::BearerScope::kBadUrl},
    };
    for (const Case& c : cases) EXPECT_EQ(HLS::CheckBearerScope(c.url), c.scope) << c.url;
}

TEST(SignInDownloader, PlainHttpToAnotherHostGoesWithoutTheToken) {
    signintest::TokenServer server;
    ASSERT_TRUE(server) << testpeers::Peer::LastError();
    kelix_test::TempFolder folder{"token_scope"};
    webtest::HostileServer media(folder.Join("requests.log"));
    ASSERT_TRUE(media) << media.Error();

    // Declared before the downloader, so that the environment already points here when logs are
    // opened and is put back only after the downloader is destroyed.
    signintest::Profile profile(true);
    PropertyBag bag;
    bag.Lock();
    bag.PutInt2(u"HTTP/WorkerCount", 1);
    bag.Unlock();
    // The factory has to be in place before Start and is taken out again right after it, so that
    // it does not carry over into later tests.
    HLS::InstallAuthorityManager();
    webtest::Requests requests;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    HLS::SetAuthorityManagerFactory(nullptr);
    // The folder is searched just once, so the manager's log must exist by the time Start returns.
    const std::string log = ManagerLog(profile);
    ASSERT_FALSE(log.empty());
    bag.SetString(u"HTTP/Auth/TokenServer", server.Url16().c_str());
    bag.SetString(u"HTTP/Auth/AccessToken", u"user");
    // Without this wait the first request could leave before there is a token, and the count for
    // near.ts would be 0.
    ASSERT_TRUE(WaitForText(log, "We have acquired an initial access token."));

    EXPECT_EQ(requests.Fetch(downloader, media.Url("/near.ts"))->state, HLS::kSegmentLoaded);
    {
        // The media server doubles as the proxy, so media.example.com is never contacted and the
        // request still lands in the log read below.
        ProxyThrough proxy(media.Url(""));
        // Two requests, so that a notice written per request would show up as a higher count than
        // one per log.
        for (int i = 0; i < 2; ++i) {
            auto far = requests.Fetch(downloader, "http://media.example.com/far.ts");
            EXPECT_EQ(far->state, HLS::kSegmentLoaded) << std::hex << far->error;
            EXPECT_EQ(webtest::Bytes(*far), std::vector<std::uint8_t>(1000, 'x'));
        }
    }
    // Back on this machine, the token goes again.
    EXPECT_EQ(requests.Fetch(downloader, media.Url("/again.ts"))->state, HLS::kSegmentLoaded);
    downloader.Stop();

    const std::string seen = media.Log();
    EXPECT_EQ(CountOf(seen, "/near.ts\tBearer "), 1u) << seen;
    EXPECT_EQ(CountOf(seen, "/again.ts\tBearer "), 1u) << seen;
    // The log holds the absolute URL, as a proxy receives it, and a dash where a token would
    // stand.
    EXPECT_EQ(CountOf(seen, "http://media.example.com/far.ts\t-\n"), 2u) << seen;
    // One for near.ts and one for again.ts; a third would mean that the token went out with some
    // other request.
    EXPECT_EQ(CountOf(seen, "Bearer "), 2u) << seen;
    const std::string files = profile.AllFiles();
    EXPECT_EQ(CountOf(files,
                      "Access token withheld from a plain-http request to "
                      "media.example.com: it goes only over https or to this machine."),
              2u)  // once in the manager's log, once in the client's
        << files;
}

}  // namespace
