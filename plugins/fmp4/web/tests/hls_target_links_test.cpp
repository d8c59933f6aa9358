// A presentation's folder where a link stands in a name the writers make: the
// hold is refused with the link named, before any file is removed or written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/core/result_codes.h"
#include "framework/transport/socket_failure_text.h"
#include "plugins/fmp4/web/hls_target_files.h"
#include "plugins/fmp4/web/tests/file_outputs_test_support.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class HlsTargetLinks : public webtest::FileOutputsTest {};

TEST_F(HlsTargetLinks, ALinkUnderAWritersNameRefusesTheHold) {
    const char* const names[] = {"clip_video.mp4", "clip_audio1.mp4", "clip_video_3.mp4",
                                 "clip_index.xml", "clip_thumbnail_2.jpg"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        kelix_test::TempFolder folder("hls_target_links");
        const std::string outside = folder.WriteFile("outside.bin", "outside");
        folder.WriteFile("clip_video.m3u8", "an earlier export's playlist");
        ASSERT_EQ(::symlink(outside.c_str(), folder.Join(name).c_str()), 0);
        HlsTargetFiles files;
        files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
        ASSERT_TRUE(files.Local());
        EXPECT_EQ(files.Hold(), KelixResult::kSocketOutputIsLink);
        EXPECT_EQ(QXLibrary::TakeOutputFailure(), folder.Join(name));
        EXPECT_FALSE(fs::exists(folder.Join("clip.m3u8.lock")));
        EXPECT_EQ(folder.ReadFile("clip_video.m3u8"), "an earlier export's playlist");
        EXPECT_EQ(kelix_test::ReadFile(outside), "outside");
        // Gone, the target is held again.
        fs::remove(folder.Join(name));
        EXPECT_EQ(files.Hold(), 0);
        EXPECT_EQ(QXLibrary::TakeOutputFailure(), "");
        files.Release();
    }
}

}  // namespace
