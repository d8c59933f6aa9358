// The import host program against nginx on 127.0.0.1: still images fetched
// over HTTP through the importer's downloader and drawn by selector 5.

#include <gtest/gtest.h>

#include <filesystem>

#include "importer/base/tests/still_image_fixture.h"
#include "importer/front/tests/importhost_run.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test writes a .zsu file holding one URL on the local server, has the host open it, and
// judges the exit status, the printed log and, for a picture that exists, the dumped pixels. SetUp
// must have started the server first, because Url and the tests ask it for its port and its root
// folder.
class ImportHostWeb : public ::testing::Test {
protected:
    void SetUp() override {
        importhosttest::UsePrivateFolders(folder_.Path(), false);
        peer_ = testpeers::Peer::Start("nginx");
        // A fatal failure here makes gtest skip the test body, so the tests can use peer_ without
        // checking it.
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + peer_->Get("port") + "/" + path;
    }
    std::string Host(const std::string& module, const std::string& arguments, int* status) {
        return importhosttest::RunHost({"", module}, arguments, status);
    }

    kelix_test::TempFolder folder_{"importhost_web"};
    std::unique_ptr<testpeers::Peer> peer_;
};

TEST_F(ImportHostWeb, AStillImageEqualsDjpeg) {
    // Written straight into the server's root, so the same JPEG is read from disk for the
    // reference and over HTTP by the host. JPEG is lossy, so the PPM could not serve as the
    // reference.
    const fs::path jpeg = fs::path(peer_->Get("root")) / "still.jpg";
    int status = 1;
    const std::string ppm = folder_.Join("still.ppm");
    kelix_test::CommandOutput(
        "ffmpeg -hide_banner -v error -f lavfi -i testsrc2=size=96x64 -frames:v 1 "
        "-pix_fmt rgb24 -c:v ppm -f image2pipe -y " +
            ppm + " && cjpeg -quality 90 " + ppm + " > " + jpeg.string(),
        &status);
    ASSERT_EQ(status, 0);
    const stilltest::Picture reference = stilltest::DjpegReference(jpeg);
    ASSERT_EQ(reference.width, 96);
    const std::string zsu = folder_.Join("still.zsu");
    kelix_test::WriteFile(zsu, Url("still.jpg") + "?isimage\n");
    const std::string dump = folder_.Join("still.bgra");
    const std::string out =
        Host(KELIX_FILETEST_MODULE, "open " + zsu + " --dump-video " + dump, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=96 height=64"), std::string::npos) << out;
    EXPECT_NE(out.find("result selector=5 code=0x00000000"), std::string::npos) << out;
    const std::string got = kelix_test::ReadFile(dump);
    // 96 x 64 pixels of 4 bytes are 24576 bytes, one picture exactly.
    ASSERT_EQ(got.size(), size_t(96 * 64 * 4));
    // The reference is bottom row first; the dump top row first.
    std::string topDown;
    // Row 63 starts at byte 63 * 384 = 24192 and is copied first, row 0 last. The index is signed
    // so that the loop can end below zero.
    for (int r = 63; r >= 0; --r)
        topDown.append(reinterpret_cast<const char*>(reference.bgra.data()) + size_t(r) * 96 * 4,
                       96 * 4);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print the raw pixels.
    EXPECT_TRUE(got == topDown);
    EXPECT_EQ(out.find("unbalanced"), std::string::npos) << out;
}

TEST_F(ImportHostWeb, AMissingStillImageIsShown) {
    const std::string zsu = folder_.Join("gone.zsu");
    kelix_test::WriteFile(zsu, Url("gone.jpg") + "?isimage\n");
    // Starts at 0, unlike the test above, because here the host has to report 1.
    int status = 0;
    const std::string out = Host(KELIX_FILETEST_MODULE, "open " + zsu, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(
        out.find("event type=1 title=\"ZEL Importer message\" text=\"Failed to open a primary "
                 "stream for the URI:\n'" +
                 Url("gone.jpg") + "?isimage'\""),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("event type=3 title=\"ZEL Importer Error\" text=\"ZEL Importer returned an "
                       "error [HTTP 404: Not Found]\""),
              std::string::npos)
        << out;
}

}  // namespace
