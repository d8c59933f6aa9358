// Video and audio renditions written through file sockets into single-file
// and multi-file HLS form, read back by ffmpeg and checked line by line.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/core/plugin_list.h"
#include "framework/transport/seekable_file_sockets.h"
#include "plugins/fmp4/tests/hls_rendition_support.h"

namespace {

using namespace hlstest;

class HlsRendition : public RenditionTest {
protected:
    void SetUp() override {
        previous_ = KelixDLL::CurrentPluginList;
        KelixDLL::SetPluginList(&list_);
        ASSERT_TRUE(QXLibrary::RegisterFileSocketCreators());
        list_.SetBuiltIn(true);
    }
    void TearDown() override {
        list_.SetBuiltIn(false);
        KelixDLL::SetPluginList(previous_);
    }

    KelixDLL::KELIXPLUGINLIST list_;
    KelixDLL::IKelixPluginList* previous_ = nullptr;
};

TEST_F(HlsRendition, SingleFileVideoAndAudioReadByFfmpeg) {
    const Clip& clip = TwentySeconds(temp_);
    ASSERT_EQ(clip.pictures.size(), 500u);
    Write(clip, true, true, false, false);
    Write(clip, false, true, false, true);
    EXPECT_EQ(Count("clip_video.m3u8", "v"), "500");
    EXPECT_EQ(Count("clip_audio0.m3u8", "a"), std::to_string(clip.frames.size()));
    Shell("ffmpeg -v error -i " + kelix_test::Quote(temp_.Join("clip_video.m3u8")) +
          " -c copy -f null -");

    for (const char* name : {"clip_video", "clip_audio0"}) {
        SCOPED_TRACE(name);
        const std::string text = Read(std::string(name) + ".m3u8");
        const std::string media = Read(std::string(name) + ".mp4");
        Playlist p = Parse(text);
        ASSERT_GE(p.entries.size(), 3u);
        CheckDurations(
            p, std::string(name) == "clip_video" ? 20.0 : clip.frames.size() * 1024 / 48000.0);
        // The map covers exactly ftyp and moov from byte 0.
        const std::string mapPrefix =
            "#EXT-X-MAP:URI=\"" + std::string(name) + ".mp4\",BYTERANGE=\"";
        ASSERT_EQ(p.mapLine.rfind(mapPrefix, 0), 0u) << p.mapLine;
        auto map =
            Range(p.mapLine.substr(mapPrefix.size(), p.mapLine.size() - mapPrefix.size() - 1));
        EXPECT_EQ(map.second, 0);
        auto boxes = fmp4test::ReadBoxes(media);
        ASSERT_GE(boxes.size(), 2u);
        auto top = fmp4test::BoxesAt(boxes, "ftyp");
        auto moov = fmp4test::BoxesAt(boxes, "moov");
        ASSERT_EQ(top.size(), 1u);
        ASSERT_EQ(moov.size(), 1u);
        EXPECT_EQ(map.first, static_cast<std::int64_t>(top[0].size + moov[0].size));
        std::int64_t next = map.first;
        for (const Entry& e : p.entries) {
            EXPECT_EQ(e.uri, std::string(name) + ".mp4");
            auto r = Range(e.range);
            EXPECT_EQ(r.second, next);
            EXPECT_EQ(media.substr(static_cast<std::size_t>(r.second) + 4, 4), "moof");
            next += r.first;
        }
        EXPECT_EQ(next, static_cast<std::int64_t>(media.size()));
        EXPECT_TRUE(fmp4test::BoxesAt(boxes, "mfra").empty());
        EXPECT_NE(text.find("#ZEL-APPLICATION-EXECUTABLE:"), std::string::npos);
        EXPECT_NE(text.find("#ZEL-DATETIME-UTC:"), std::string::npos);
    }
}

TEST_F(HlsRendition, MultiFileSegmentsAndOtherModes) {
    const Clip& clip = TwentySeconds(temp_);
    Write(clip, true, false, true, false);
    EXPECT_EQ(Count("clip_video.m3u8", "v"), "500");
    const std::string text = Read("clip_video.m3u8");
    EXPECT_EQ(text.find("#ZEL-"), std::string::npos);
    Playlist p = Parse(text);
    CheckDurations(p, 20.0);
    EXPECT_EQ(p.mapLine, "#EXT-X-MAP:URI=\"clip_video_0.mp4\"");
    ASSERT_FALSE(p.entries.empty());
    EXPECT_EQ(p.entries[0].uri, "clip_video_1.mp4");
    const std::string init = Read("clip_video_0.mp4");
    auto initBoxes = fmp4test::ReadBoxes(init);
    EXPECT_EQ(initBoxes.front().type, "ftyp");
    EXPECT_EQ(fmp4test::BoxesAt(initBoxes, "moof").size(), 0u);
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        EXPECT_EQ(p.entries[i].uri, "clip_video_" + std::to_string(i + 1) + ".mp4");
        auto boxes = fmp4test::ReadBoxes(Read(p.entries[i].uri));
        ASSERT_EQ(fmp4test::BoxesAt(boxes, "moof").size(), 1u);
        EXPECT_EQ(fmp4test::BoxesAt(boxes, "mdat").size(), 1u);
        EXPECT_TRUE(p.entries[i].range.empty());
    }

    // Modes 1 to 3 build the fragments and write nothing.
    for (std::int32_t mode : {1, 2, 3}) {
        kelix_test::TempFolder quiet;
        Write(clip, false, true, false, false, mode, "file://" + quiet.Path() + "/");
        EXPECT_TRUE(std::filesystem::is_empty(quiet.Path())) << mode;
    }
}

}  // namespace
