// importhost as the editor with a panel script: --set hands the importer the token server
// and the user's token through the scripting object, and the sign-in manager that the
// module's downloader created signs in at the token server.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "importer/front/services/tests/signin_fixture.h"
#include "importer/front/services/tests/signin_peer.h"

namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char block[512];
    while (fgets(block, sizeof block, pipe)) out += block;
    const int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

std::string ManagerLogs(const signintest::Profile& profile) {
    std::string all;
    for (const auto& e : fs::directory_iterator(profile.LogFolder())) {
        if (e.path().filename().string().rfind("threadlog_AuthorityManager_", 0) == 0) {
            all += signintest::ReadAll(e.path().string());
        }
    }
    return all;
}

TEST(ImporthostSignIn, ScriptPropertiesReachTheSignInManager) {
    signintest::TokenServer server;
    ASSERT_TRUE(server) << testpeers::Peer::LastError();
    signintest::Profile profile(true);
    setenv("XDG_CACHE_HOME", (profile.Home() + "/cache").c_str(), 1);
    const std::string host = std::string(IMPORTHOST) + " --plugin " + SIGNIN_MODULE;
    const std::string user = "user+ &=%41 token";

    int status = -1;
    const std::string out = Output(host + " --set HTTP/Auth/TokenServer=" + server.Url() +
                                       " --set 'HTTP/Auth/AccessToken=" + user + "' formats",
                                   &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("script at=0s set HTTP/Auth/AccessToken\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(user), std::string::npos);
    const std::string requests = server.Log();
    EXPECT_NE(requests.find("\"grant_type\": [\"delegation\"], \"scope\": [\"Tessaro.Proxies "
                            "Tessaro.Gateway.API offline_access\"], \"token\": [\"" +
                            user + "\"]"),
              std::string::npos)
        << requests;
    const std::string logs = ManagerLogs(profile);
    EXPECT_NE(logs.find("We have acquired an initial access token."), std::string::npos) << logs;

    EXPECT_NE(requests.find("\"client_id\": [\"7e1c94b0a25fd8361ec0b7a94f2d5c08\"]"),
              std::string::npos)
        << requests;
    // A client id the script sets is the one the next token request sends, though the
    // sign-in manager was made when the importer started, before the script ran.
    const std::string chosen =
        Output(host + " --set HTTP/Auth/ClientID=panel-client-7 --set HTTP/Auth/TokenServer=" +
                   server.Url() + " --set 'HTTP/Auth/AccessToken=" + user + "' formats",
               &status);
    EXPECT_EQ(status, 0) << chosen;
    EXPECT_NE(server.Log().find("\"client_id\": [\"panel-client-7\"]"), std::string::npos)
        << server.Log();

    // Only the server: nothing is sent.
    const std::size_t before = signintest::CountOf(server.Log(), "/connect/token");
    Output(host + " --set HTTP/Auth/TokenServer=" + server.Url() + " formats", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(ManagerLogs(profile).find("Missing server and/or token."), std::string::npos);
    EXPECT_EQ(signintest::CountOf(server.Log(), "/connect/token"), before);

    // Signed in at the start, signed out one second into the run: both tokens are revoked
    // while the clip is still open (it is held, since its frames may take less than that).
    const std::string clip = profile.Home() + "/v.h264";
    Output(
        "ffmpeg -hide_banner -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 8 "
        "-c:v libx264 -g 25 -bf 2 -x264-params aud=1 -f h264 -y " +
        clip);
    const std::string zsu = profile.Home() + "/clip.zsu";
    std::ofstream(zsu) << "file:" << clip << "?w=320&h=240&mode=0&assetId=AB12\n";
    const std::string run = Output(host + " --set HTTP/Auth/TokenServer=" + server.Url() +
                                       " --set 'HTTP/Auth/AccessToken=" + user +
                                       "' --after 1 --clear HTTP/Auth/AccessToken open " + zsu +
                                       " --frames 200 --hold 3",
                                   &status);
    EXPECT_EQ(status, 0) << run;
    EXPECT_NE(run.find("script at=1s clear HTTP/Auth/AccessToken\n"), std::string::npos) << run;
    EXPECT_NE(ManagerLogs(profile).find("Performing immediate revoke."), std::string::npos);
    EXPECT_EQ(signintest::CountOf(server.Log(), "\"path\": \"/connect/revocation\""), 2u);
    EXPECT_EQ(profile.AllFiles().find(user), std::string::npos);
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace
