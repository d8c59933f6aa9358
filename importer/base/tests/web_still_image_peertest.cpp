// Still images from nginx through the shared downloader: recognised, measured and
// drawn as their references, and fetched only once per clip.
#include <gtest/gtest.h>

#include "importer/base/still_image.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/property_bag.h"
#include "importer/net/tests/web_fixture.h"
#include "testing/peers/peer_process.h"
#include "toolkit/utf.h"

// The source root and the folder are joined as adjacent string literals, so the macro must be
// defined ahead of the fixture header that follows.
#define KELIX_TEST_SOURCE_DIR_FOR_STILLS KELIX_SOURCE_ROOT "/importer/base/tests"
#include "importer/base/tests/still_image_fixture.h"

namespace {

using namespace stilltest;

TEST(WebStillImage, ImagesFromTheServerRenderAsTheirReferencesAndLoadOnce) {
    auto peer = testpeers::Peer::Start("nginx");
    ASSERT_TRUE(peer) << testpeers::Peer::LastError();
    const fs::path www = peer->Get("root");
    ASSERT_TRUE(MakeImages(www / "stills", true));
    const auto jpeg = ReadBytes(www / "stills/colour.jpg");
    auto write = [&](const char* name, std::vector<std::uint8_t> bytes) {
        webtest::WriteFile((www / "stills" / name).string(), bytes);
    };
    // 10 bytes are one too few for a JPEG to be recognised. The 11 bytes of header.jpg are just
    // enough, so that file gets its kind and then fails when its header is read.
    write("ten.bin", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 10));
    write("header.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 11));
    auto exif = jpeg;
    exif[3] = 0xE1;
    write("exif.jpg", exif);
    const std::string base = "http://127.0.0.1:" + peer->Get("port") + "/stills/";

    PropertyBag bag;
    // The shared downloader is acquired here and given back by ReleaseSharedDownloader at the end;
    // the importer works through this pointer in between.
    HLS::CURLDownloader* downloader = HLS::AcquireSharedDownloader(bag);
    ASSERT_NE(downloader, nullptr);
    PRIM::ImageImporter importer(downloader);
    // Sets only the address and keeps the rest of the record, which matters when rgba.png is
    // opened a second time with the record it already filled.
    auto open = [&](const char* name, PRIM::StillImageRecord& record) {
        record.url = TK::Utf8ToUtf16(base + name);
        return importer.OpenWebImage(record);
    };
    auto draw = [](PRIM::StillImageRecord& record) {
        // The frame is sized from the record, so OpenWebImage must have succeeded and measured the
        // image before this is called.
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(record.width) * record.height * 4);
        EXPECT_EQ(
            record.renderer->Render(record.Data(), record.Length(), frame.data(), frame.size(),
                                    record.width, record.height, record.width * 4, 2),
            PRIM::kImageSuccess);
        return frame;
    };

    PRIM::StillImageRecord photo;
    ASSERT_EQ(open("colour.jpg", photo), PRIM::kImageSuccess);
    EXPECT_EQ(photo.kind, PRIM::StillImageRecord::kJpeg);
    // The references decode the files straight from the server's directory, so a difference can
    // also reveal bytes changed on the way through the download.
    const Picture djpeg = DjpegReference(www / "stills/colour.jpg");
    EXPECT_EQ(photo.width, djpeg.width);
    EXPECT_EQ(photo.height, djpeg.height);
    EXPECT_TRUE(draw(photo) == djpeg.bgra);

    PRIM::StillImageRecord picture;
    ASSERT_EQ(open("rgba.png", picture), PRIM::kImageSuccess);
    EXPECT_EQ(picture.kind, PRIM::StillImageRecord::kPng);
    const Picture ffmpeg = FfmpegReference(www / "stills/rgba.png", picture.width, picture.height);
    EXPECT_TRUE(draw(picture) == ffmpeg.bgra);

    // Opened again: nothing is downloaded.
    const std::string log_path = peer->Get("ranges_log");
    // The server may log a request after the client has its answer. Waiting for the entry puts the
    // first download into the baseline; a late line would otherwise look like a second one.
    const std::string before = webtest::ReadTextOnceItHolds(log_path, "/stills/rgba.png");
    EXPECT_EQ(open("rgba.png", picture), 0u);
    EXPECT_EQ(webtest::ReadText(log_path), before);

    struct Case {
        const char* name;
        std::uint32_t result;
        std::int32_t kind;
    } cases[] = {
        {"ten.bin", PRIM::kUnsupportedImage, PRIM::StillImageRecord::kNone},
        {"exif.jpg", PRIM::kUnsupportedImage, PRIM::StillImageRecord::kNone},
        {"header.jpg", PRIM::kUndecipherableImage, PRIM::StillImageRecord::kJpeg},
        {"missing.png", 0xB2E90194u, PRIM::StillImageRecord::kNone},
    };
    for (const Case& c : cases) {
        // A new record for each case keeps a kind or size from an earlier file out of the checks.
        PRIM::StillImageRecord record;
        EXPECT_EQ(open(c.name, record), c.result) << c.name;
        EXPECT_EQ(record.kind, c.kind) << c.name;
        // This is the case where the kind is known but the size is not, so both dimensions must be
        // 0.
        if (c.result == PRIM::kUndecipherableImage) {
            EXPECT_EQ(record.width, 0);
            EXPECT_EQ(record.height, 0);
        }
    }
    HLS::ReleaseSharedDownloader();
}

}  // namespace
