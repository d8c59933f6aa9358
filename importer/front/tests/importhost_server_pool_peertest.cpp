// The import host against a pool of five servers behind a round-robin proxy that hold the
// same segment files, each server with an ETag and a Last-Modified date of its own
// (hostile_http.py's /pool/ route takes the five sets request by request), imported again
// and again through the cache server. Each import asks about each segment it holds with
// every set the cache server keeps for its bytes: once each server has answered once for a
// segment, every later import gets a 304 for it, whichever server answers. Every picture is
// held against ffmpeg's decode of the segments.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "importer/net/tests/hostile_server.h"
#include "importer/net/tests/web_fixture.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "testing/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using importhosttest::ImportHostHls;

constexpr int kFrames = 100;
constexpr int kServers = 5;
constexpr std::size_t kPictureBytes = 320 * 180 * 4;

class ImportHostServerPool : public ImportHostHls {
protected:
    void SetUp() override {
        ImportHostHls::SetUp();
        if (HasFatalFailure()) return;
        // 4 s of 320x180p25 with a key picture every 0.8 s, as 5 segment files, each on
        // five servers that give it validators of their own.
        www_ = folder_.MakeFolder("www");
        importhosttest::MakeTsStream(www_, "4", 20, "0.8");
        const std::string listed = hlstest::FileText(www_ + "/stream.m3u8");
        segments_ = webtest::Occurrences(listed, "#EXTINF:");
        ASSERT_EQ(segments_, 5) << listed;
        std::string concat = "concat:";
        for (int i = 0; i < segments_; ++i) {
            const std::string name = "seg" + std::to_string(i) + ".ts";
            concat += (i ? "|" : "") + www_ + "/" + name;
            for (int server = 0; server < kServers; ++server) {
                char headers[160];
                std::snprintf(headers, sizeof headers,
                              "ETag: \"%x-%d\"\nLast-Modified: Mon, 01 Jan 2024 1%d:00:00 GMT\n",
                              0x5f1a + i, server, server);
                kelix_test::WriteFile(
                    www_ + "/" + name + ".headers" + (server ? std::to_string(server + 1) : ""),
                    headers);
            }
        }
        expected_ = Ffmpeg("-i '" + concat + "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        ASSERT_EQ(expected_.size(), kFrames * kPictureBytes);
        kelix_test::WriteFile(www_ + "/pool.m3u8",
                              std::regex_replace(listed, std::regex("\nseg"), "\n/pool/seg"));
        kelix_test::WriteFile(www_ + "/master.m3u8",
                              importhosttest::OneVariantMaster("pool.m3u8"));
        web_ = std::make_unique<webtest::HostileServer>(folder_.Join("requests.log"), www_);
        ASSERT_TRUE(*web_) << web_->Error();
    }

    // Imports every picture and holds them against ffmpeg's; gives the answers the pool
    // gave for the segments during the import, by status.
    std::map<int, int> Import(int run) {
        SCOPED_TRACE("import " + std::to_string(run));
        const std::string before = web_->Log();
        ImportWhole(web_->Url("/versioned/master.m3u8"), kFrames, "v" + std::to_string(run),
                    expected_, kPictureBytes);
        std::map<int, int> answers;
        const std::string log = web_->Log().substr(before.size());
        const std::regex line("/pool/seg[0-9]+[.]ts\t([0-9]+)");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line);
             it != std::sregex_iterator(); ++it)
            ++answers[std::stoi((*it)[1])];
        return answers;
    }

    std::string www_;
    std::string expected_;
    int segments_ = 0;
    std::unique_ptr<webtest::HostileServer> web_;
};

TEST_F(ImportHostServerPool, OnceEachServerAnsweredEveryLaterImportIsAskedAbout) {
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80, 0);
    tree.Enter();  // importhost finds the cache server's configuration through the profile
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    // Each segment is asked for at least once an import: after five imports each of the
    // five servers has answered for each segment.
    int asked = 0;
    for (int run = 1; run <= kServers; ++run) {
        const std::map<int, int> answers = Import(run);
        int all = 0;
        for (const auto& [code, count] : answers) all += count;
        EXPECT_GE(all, segments_) << run;
        asked += all;
    }
    ASSERT_GE(asked, kServers * segments_);
    // From now on whichever server answers knows one of the sets held: nothing is sent
    // again (three more imports take each server in turn again).
    for (int run = kServers + 1; run <= kServers + 3; ++run) {
        const std::map<int, int> answers = Import(run);
        EXPECT_EQ(answers.count(200), 0u)
            << "import " << run << ": " << answers.at(200) << " segments sent whole\n"
            << web_->Log();
        EXPECT_GE(answers.count(304) ? answers.at(304) : 0, segments_) << run;
    }
    client.Close();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(30s), 0);
}

}  // namespace
