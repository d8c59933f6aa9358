// The import host program asked for what it cannot do: dump files it cannot
// write, frames past a clip's end, negative frame numbers. Each ends at once
// (a run that hangs is ended by `timeout` and fails the status check) with a
// non-zero status and a text that says why.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "importer/front/tests/importhost_run.h"
#include "testing/support/test_support.h"

namespace {

using importhosttest::Ffmpeg;

class ImportHostBadRequests : public ::testing::Test {
protected:
    void SetUp() override {
        importhosttest::UsePrivateFolders(folder_.Path(), false);
        const std::string video = folder_.Join("v.h264");
        Ffmpeg(
            "-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v libx264 -g 25 "
            "-x264-params aud=1 -f h264 -y " +
            video);
        Ffmpeg("-f lavfi -i sine=sample_rate=48000 -ac 2 -t 2 -c:a aac -f adts -y " + video +
               ".aac");
        zsu_ = folder_.Join("clip.zsu");
        kelix_test::WriteFile(zsu_, "file:" + video + "?w=160&h=120&mode=0\n");
    }

    kelix_test::TempFolder folder_{"importhost_bad"};
    std::string zsu_;
};

TEST_F(ImportHostBadRequests, EndAtOnceWithTheReason) {
    const std::string nowhere = folder_.Join("no/such/folder/v.bgra");
    struct Case {
        std::string options;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"--frames 2 --dump-video " + nowhere, 1,
         "importhost: cannot write " + nowhere + ": No such file or directory"},
        {"--frames 2 --dump-audio " + folder_.Path(), 1,
         "importhost: cannot write " + folder_.Path() + ": Is a directory"},
        {"--frames 2 --dump-audio /dev/full", 1,
         "importhost: cannot write /dev/full: No space left on device"},
        {"--frames 2 --dump-video /dev/full", 1,
         "importhost: cannot write /dev/full: No space left on device"},
        // The clip has frames 0 to 49.
        {"--first 50 --frames 1", 1,
         "importhost: frame 50 is past the clip's end: it has 50 frames, 0 to 49"},
        {"--first 40 --frames 20", 1, "importhost: frame 59 is past the clip's end"},
        {"--seek 3,1000", 1, "importhost: frame 1000 is past the clip's end"},
        {"--seek 3,-1", 2, "usage: importhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        int status = -1;
        const std::string out = importhosttest::RunHost({"", KELIX_FILETEST_MODULE, true},
                                                        "open " + zsu_ + " " + c.options, &status);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("not ready"), std::string::npos) << out;
    }
    // The last frame is in range.
    int status = -1;
    const std::string out =
        importhosttest::RunHost({"", KELIX_FILETEST_MODULE, true},
                                "open " + zsu_ + " --first 49 --frames 1 --seek 0", &status);
    EXPECT_EQ(status, 0) << out;
}

// A FIFO where the host or the importer reads or writes a file: the server-URL file,
// a dump file, the module. Opening one waits for its other end, for ever when there
// is none; each is refused at once instead (a run that hangs is ended by `timeout`).
TEST_F(ImportHostBadRequests, AFifoIsRefusedAtOnce) {
    const std::string fifo = folder_.Join("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string arguments;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"open " + fifo,
         "event type=3 title=\"ZEL Importer Error\" text=\"ZEL Importer returned an error "
         "[Failed to open ZSU file to load URL]\""},
        {"open " + zsu_ + " --frames 2 --dump-video " + fifo,
         "importhost: cannot write " + fifo + ": it is not a regular file"},
        {"open " + zsu_ + " --frames 2 --audio-seconds 1 --dump-audio " + fifo,
         "importhost: cannot write " + fifo + ": it is not a regular file"},
        {"--plugin " + fifo + " formats",
         "importhost: cannot load " + fifo + ": " + fifo + ": not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        int status = -1;
        const std::string out =
            kelix_test::CommandOutput("timeout 60 " + std::string(KELIX_IMPORTHOST) + " --plugin " +
                                          KELIX_FILETEST_MODULE + " " + c.arguments + " 2>&1",
                                      &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

}  // namespace
