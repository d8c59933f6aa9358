// Two readers fetching frames at random from one decode pipeline while it
// decodes; built with ThreadSanitizer, which fails the run on a race.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "importer/base/extruder.h"
#include "importer/base/host_adapters.h"
#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/tests/file_test_source.h"

namespace {

using namespace decodetest;

// Two threads each drive their own VideoAdapter over the one output queue of a shared pipeline,
// fetching random frames into Frame buffers that kSuite exposes to the adapter. Every reader
// records its pictures in its own slot, and only after both have joined are the frames that both
// fetched compared.
struct Frame {
    std::string pixels;
};
// The row size is fixed at 256 bytes, so it fits only the 64-pixel-wide clip made below.
const PRIM::PixelSuite kSuite = {
    [](void* f, int32_t, uint8_t** pixels) {
        *pixels = reinterpret_cast<uint8_t*>(static_cast<Frame*>(f)->pixels.data());
    },
    [](void*, int32_t* rowBytes) { *rowBytes = 64 * 4; },
};

TEST(DecodeReaders, TwoReadersSeekingAtRandom) {
    kelix_test::TempFolder folder("decode_readers");
    const std::string file = folder.Join("v.h264");
    Ffmpeg(
        "-f lavfi -i testsrc2=size=64x48:rate=25 -t 2 -c:v libx264 -g 25 -bf 2 "
        "-x264-params aud=1 -f h264 -y " +
        file);
    SetCodecFolder(u"" KELIX_CODEC_FOLDER_U);
    RegisterSourceMaker(SourceKind::Hls, &FileTestSource::Make);
    PipelineConfiguration config;
    const std::u16string wide(folder.Path().begin(), folder.Path().end());
    config.SetCacheDiskFolder(wide.c_str());
    config.SetCacheStatInterval(0);
    PipelineOwner owner;
    QueueHandle end = nullptr;
    StreamSource* source = nullptr;
    uint32_t result = 0;
    const std::string url = "file:" + file + "?w=64&h=48&mode=0";
    const std::u16string wideUrl(url.begin(), url.end());
    PRIM::Extruder::Open(result, TK::StringW::Create(wideUrl.c_str()), end, source, &owner, &config,
                         KIND_VIDEO, 0, 3, 0);
    ASSERT_EQ(result, Result::kSuccess);
    ASSERT_NE(owner.output, nullptr);
    std::vector<std::string> seen[2];
    auto reader = [&](int id) {
        PRIM::VideoAdapter adapter;
        uint32_t r = 0;
        adapter.Configure(r, &config, owner.output, 0, 0, kFrameDuration, owner.properties, nullptr,
                          nullptr, &kSuite);
        // Seeds 1 and 2 give the readers different sequences that are the same on each run.
        std::mt19937 random(uint32_t(id + 1));
        seen[id].assign(50, "");
        for (int n = 0; n < 30; ++n) {
            const int i = int(random() % 50);
            Frame frame{std::string(64 * 48 * 4, '\0')};
            adapter.FetchFrame(r, i, &frame, 20000);
            // A failed fetch is no error here; its entry stays empty and is left out of the
            // comparison.
            if (r == 0) seen[id][size_t(i)] = frame.pixels;
        }
    };
    std::thread a(reader, 0), b(reader, 1);
    // Joining first makes the readers' writes to seen visible here and ends their use of the
    // pipeline before Stop.
    a.join();
    b.join();
    int compared = 0;
    for (size_t i = 0; i < 50; ++i) {
        if (seen[0][i].empty() || seen[1][i].empty()) continue;
        EXPECT_TRUE(seen[0][i] == seen[1][i]) << i;
        ++compared;
    }
    // Without this the test would pass even if no fetch had succeeded or the readers had no frame
    // in common.
    EXPECT_GT(compared, 0);
    source->Stop(result);
}

}  // namespace
