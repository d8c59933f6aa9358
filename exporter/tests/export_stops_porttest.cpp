// exporthost stopped as the editor's Cancel stops an export: Ctrl-C, SIGTERM
// or SIGHUP while an HLS-MP4 export replaces an earlier one leave the earlier
// export byte for byte (no hidden folder, no lock file, nothing of the new
// one) and end with 128 plus the signal; a stop after the last frame either
// comes in time or is told it came too late, and the exit status says which;
// a second signal does not cut the clean-up short; a stopped MXF delivery
// ends unfinished at the media server.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "exporter/tests/export_host_process.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/folder_snapshot.h"
#include "testing/support/test_support.h"

namespace {

using exporttest::Reap;
using exporttest::SizeOf;
using exporttest::WaitUntil;
using kelix_test::Snapshot;
using kelix_test::Unfinished;

const char* kSequence =
    " --size 320x180 --rate 25/1 --set ZELRDDScaleFactor=0 --format 1 --deterministic 1";

std::string Name(int signal) {
    return std::string("SIG") + sigabbrev_np(signal);
}

class ExportStops : public ::testing::Test {
protected:
    // A finished export of `args` into the target, as the folder holds it.
    std::map<std::string, std::string> Earlier(const std::string& args = "--length 50") {
        std::filesystem::remove_all(out_);
        std::filesystem::create_directories(out_);
        std::string said;
        EXPECT_EQ(kelix_test::RunCommand(std::string(EXPORTHOST_PROGRAM) + kSequence + " " + args +
                                             " --export " + kelix_test::Quote(target_),
                                         &said, true),
                  0)
            << said;
        return Snapshot(out_);
    }

    // exporthost started on `args` into the target, its output and error texts in the log.
    pid_t Start(const std::string& args) {
        std::filesystem::remove(log_);
        return exporttest::StartCommand(std::string(EXPORTHOST_PROGRAM) + kSequence + " " + args +
                                            " --export " + kelix_test::Quote(target_),
                                        log_);
    }

    // A long re-export started and under way: it has set the earlier export
    // aside and written its own first fragments. Its pid, or -1 with a failure.
    pid_t StartUnderWay() {
        const pid_t child = Start("--length 3000");
        if (child <= 0) {
            ADD_FAILURE() << "exporthost could not be started";
            return -1;
        }
        if (!WaitUntil(child, [&] {
                return !std::filesystem::exists(out_ + "/clip_metadata_complete.xml") &&
                       SizeOf(out_ + "/clip_video.mp4") > 0;
            })) {
            ADD_FAILURE() << "the export ended before it could be stopped\n" << Log();
            return -1;
        }
        return child;
    }

    bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }
    std::string Log() { return kelix_test::ReadFile(log_); }

    kelix_test::TempFolder folder_{"export_stops"};
    const std::string out_ = folder_.Join("out");
    const std::string target_ = out_ + "/clip.m3u8";
    const std::string log_ = folder_.Join("exporthost.log");
};

// Each stop signal half-way through a re-export: 128 plus the signal, once
// the exporter has put the earlier export back byte for byte.
TEST_F(ExportStops, AStoppedReexportPutsTheEarlierExportBack) {
    const auto earlier = Earlier();
    ASSERT_TRUE(earlier.count("clip_metadata_complete.xml"));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(Name(signal));
        const pid_t child = StartUnderWay();
        ASSERT_GT(child, 0);
        ASSERT_EQ(::kill(child, signal), 0);
        EXPECT_EQ(Reap(child), 128 + signal) << Log();
        EXPECT_TRUE(LogHas("exporthost: " + Name(signal) +
                           ": stopping the export; no output is put in place\n"))
            << Log();
        EXPECT_TRUE(LogHas("exporthost: the export was stopped by " + Name(signal) +
                           ": no output was put in place\n"))
            << Log();
        EXPECT_FALSE(LogHas("export: 0x00000000")) << Log();
        const auto now = Snapshot(out_);
        EXPECT_EQ(Unfinished(now), std::vector<std::string>{}) << Log();
        EXPECT_TRUE(now == earlier) << Log();
    }
}

// A stop with no earlier export leaves nothing that claims completeness and
// no lock file: the files it wrote are an unfinished (EVENT) presentation, and
// exporthost says so, at the signal and at the end, never that nothing is put
// in place.
TEST_F(ExportStops, AStoppedFirstExportLeavesNoLockAndNoCompletion) {
    std::filesystem::create_directories(out_);
    const pid_t child = StartUnderWay();
    ASSERT_GT(child, 0);
    ASSERT_EQ(::kill(child, SIGINT), 0);
    EXPECT_EQ(Reap(child), 130) << Log();
    EXPECT_TRUE(LogHas("exporthost: SIGINT: stopping the export; the files it has written stay "
                       "under the target's names, unfinished\n"))
        << Log();
    EXPECT_FALSE(LogHas("no output is put in place")) << Log();
    EXPECT_TRUE(
        LogHas("exporthost: the export was stopped by SIGINT: it leaves the files it "
               "wrote under the target's names, unfinished: their playlists, " +
               target_ +
               " among them, are EVENT playlists without an end line, which players "
               "take for a live presentation\n"))
        << Log();
    EXPECT_FALSE(LogHas("no output was put in place")) << Log();
    const auto now = Snapshot(out_);
    EXPECT_EQ(Unfinished(now), std::vector<std::string>{}) << Log();
    EXPECT_FALSE(now.count("clip_metadata_complete.xml")) << Log();
    ASSERT_TRUE(now.count("clip_video.m3u8")) << Log();
    EXPECT_EQ(now.at("clip_video.m3u8").find("#EXT-X-ENDLIST"), std::string::npos);
}

// A stop after the last frame (the host's progress is at 100%), while the
// exporter finishes: whenever it lands, the exit status and the folder agree.
// Either it came in time (128 + the signal, the earlier export byte for byte)
// or once the exporter had reported its work done (0, the new export whole
// in place, told it came too late if it was told at all).
TEST_F(ExportStops, AStopAfterTheLastFrameEndsWithTheOutputInPlaceOrWithout) {
    for (const int signal : {SIGINT, SIGTERM}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(Name(signal) + " attempt " + std::to_string(attempt));
            const auto earlier = Earlier();
            // Larger pictures, so that the steps after the last frame take a while.
            const pid_t child = Start("--length 100 --size 1280x720");
            ASSERT_GT(child, 0);
            const bool ending = WaitUntil(child, [&] { return LogHas("progress 100%"); });
            if (ending) ASSERT_EQ(::kill(child, signal), 0);
            const int status = Reap(child);
            const auto now = Snapshot(out_);
            EXPECT_EQ(Unfinished(now), std::vector<std::string>{}) << Log();
            if (status == 0) {
                EXPECT_TRUE(LogHas("export: 0x00000000")) << Log();
                EXPECT_TRUE(now.at("clip_video.mp4") != earlier.at("clip_video.mp4")) << Log();
                exporttest::ExpectWhole(target_, 100);
                EXPECT_FALSE(LogHas("no output is put in place")) << Log();
                if (LogHas("exporthost: SIG"))
                    EXPECT_TRUE(
                        LogHas(": too late to stop the export: its output is being put "
                               "in place\n"))
                        << Log();
            } else {
                EXPECT_EQ(status, 128 + signal) << Log();
                EXPECT_TRUE(now == earlier) << Log();
                EXPECT_TRUE(LogHas("stopping the export; no output is put in place")) << Log();
            }
        }
    }
}

// A second signal while the export stops (at once after the first, or once
// exporthost said it stops) lets it end clean: the status of the first, the
// earlier export byte for byte, nothing left beside it.
TEST_F(ExportStops, ASecondSignalWhileTheExportStopsLetsItEndClean) {
    const struct Case {
        const char* name;
        int first;
        int second;
        bool afterItsWord;  // the second once exporthost said it stops
    } cases[] = {
        {"SIGINT, SIGTERM at once", SIGINT, SIGTERM, false},
        {"Ctrl-C twice", SIGINT, SIGINT, true},
        {"SIGHUP, then SIGTERM", SIGHUP, SIGTERM, true},
    };
    const auto earlier = Earlier();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = StartUnderWay();
        ASSERT_GT(child, 0);
        ASSERT_EQ(::kill(child, c.first), 0);
        if (c.afterItsWord)
            ASSERT_TRUE(WaitUntil(child, [&] { return LogHas("stopping the export"); })) << Log();
        ASSERT_EQ(::kill(child, c.second), 0);
        EXPECT_EQ(Reap(child), 128 + c.first) << Log();
        const auto now = Snapshot(out_);
        EXPECT_EQ(Unfinished(now), std::vector<std::string>{}) << Log();
        EXPECT_TRUE(now == earlier) << Log();
        if (!c.afterItsWord)
            EXPECT_TRUE(LogHas("exporthost: " + Name(c.second) +
                               ": the export is stopping; it ends once the exporter has let go "
                               "of the output and the earlier files are back\n"))
                << Log();
    }
}

// exporthost started with SIGHUP ignored (`nohup`, whose terminal then closes) and sent
// SIGHUP while it exports: the signal stays ignored; the export finishes whole in place,
// exit 0, and nothing is said of a stop.
TEST_F(ExportStops, ASighupStartedIgnoredLeavesTheExportRunning) {
    std::filesystem::create_directories(out_);
    std::filesystem::remove(log_);
    const pid_t child = exporttest::StartCommand(
        std::string("nohup ") + EXPORTHOST_PROGRAM + kSequence +
            " --length 500 --export " + kelix_test::Quote(target_),
        log_);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitUntil(child, [&] { return SizeOf(out_ + "/clip_video.mp4") > 0; })) << Log();
    ASSERT_EQ(::kill(child, SIGHUP), 0);
    EXPECT_EQ(Reap(child), 0) << Log();
    EXPECT_TRUE(LogHas("export: 0x00000000")) << Log();
    EXPECT_FALSE(LogHas("SIGHUP")) << Log();
    exporttest::ExpectWhole(target_, 500);
}

// The MXF file's footer partition pack (any status): a file that has one was ended.
bool HasFooter(const std::string& file) {
    static const unsigned char kFooter[] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01,
                                            0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x04};
    return file.find(std::string(reinterpret_cast<const char*>(kFooter), sizeof kFooter)) !=
           std::string::npos;
}

// A stopped MXF delivery ends unfinished at the media server: 128 plus the
// signal, and the bytes the server took have no MXF ending (footer); a
// finished delivery has one. exporthost names the server and its file, both for
// what a stop leaves there and for an export refused before it began.
TEST_F(ExportStops, AStoppedMxfDeliveryEndsUnfinished) {
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    const std::string mxf = std::string(EXPORTHOST_PROGRAM) +
                            " --format 0 --size 320x180 --rate 25/1 --set ZELRDDScaleFactor=0 "
                            "--set ZELRDDEnableServer=1 --set ZELRDDServerAddress=127.0.0.1:" +
                            std::to_string(server.Port()) +
                            " --set ZELRDDServerFolder=news --export /o/take.mxf";
    std::string said;
    ASSERT_EQ(
        kelix_test::RunCommand(server.Environment() + " " + mxf + " --length 50", &said, true), 0)
        << said;
    ASSERT_TRUE(HasFooter(server.ReadFile("news/take")));
    const std::string there =
        "the media server 127.0.0.1:" + std::to_string(server.Port()) + " (news/take)";
    kelix_test::RunCommand(
        server.Environment() + " " + mxf + " --length 50 --set ZELRDDScaleFactor=x", &said, true);
    EXPECT_NE(said.find("exporthost: nothing exported to " + there + "\n"), std::string::npos)
        << said;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(Name(signal));
        std::filesystem::remove(log_);
        const pid_t child = exporttest::StartCommand(
            "env " + server.Environment() + " " + mxf + " --length 3000", log_);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(WaitUntil(child, [&] { return LogHas("progress 10%"); })) << Log();
        ASSERT_EQ(::kill(child, signal), 0);
        EXPECT_EQ(Reap(child), 128 + signal) << Log();
        EXPECT_TRUE(LogHas("exporthost: the export was stopped by " + Name(signal) + ": " + there +
                           " keeps what it took under the export's name, unfinished (an MXF "
                           "file without its ending), or nothing where the stop came before "
                           "its first bytes went\n"))
            << Log();
        EXPECT_FALSE(LogHas("no output was put in place")) << Log();
        const std::string stored = server.ReadFile("news/take");
        EXPECT_GT(stored.size(), 0u);
        EXPECT_FALSE(HasFooter(stored));
    }
}

}  // namespace

namespace {

// A second signal says what the stop still waits for, as the export is: the earlier
// files come back only where there were some; a first export removes its lock file and
// an MXF delivery ends its transfer to the media server.
TEST_F(ExportStops, ASecondSignalSaysWhatTheStopWaitsForAsTheExportIs) {
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    const struct Case {
        const char* name;
        std::string command;
        const char* said;
    } cases[] = {
        {"a first HLS-MP4 export",
         std::string(EXPORTHOST_PROGRAM) + kSequence + " --length 3000 --export " +
             kelix_test::Quote(target_),
         "the export is stopping; it ends once the exporter has let go of the output and "
         "removed its lock file\n"},
        {"an MXF delivery",
         "env " + server.Environment() + " " + EXPORTHOST_PROGRAM +
             " --format 0 --size 320x180 --rate 25/1 --set ZELRDDScaleFactor=0 "
             "--set ZELRDDEnableServer=1 --set ZELRDDServerAddress=127.0.0.1:" +
             std::to_string(server.Port()) +
             " --set ZELRDDServerFolder=news --length 3000 --export /o/take.mxf",
         "the export is stopping; it ends once the exporter has let go of the output and "
         "ended its transfer to the media server\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(out_);
        std::filesystem::create_directories(out_);
        std::filesystem::remove(log_);
        const pid_t child = exporttest::StartCommand(c.command, log_);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(WaitUntil(child, [&] { return LogHas("progress"); })) << Log();
        ASSERT_EQ(::kill(child, SIGINT), 0);
        ASSERT_EQ(::kill(child, SIGTERM), 0);
        EXPECT_EQ(Reap(child), 128 + SIGINT) << Log();
        EXPECT_TRUE(LogHas("exporthost: SIGTERM: " + std::string(c.said))) << Log();
        EXPECT_FALSE(LogHas("earlier files are back")) << Log();
    }
}

}  // namespace

namespace {

// The exporter's plug-in modules held in their unloading until the notice is seen (the
// test's export plug-ins wait for a file the test makes then): a stop during the export,
// and a signal once the export is done, each say what the process still waits for after
// the export (the exporter's end), which the watch on the export alone never said; the
// exit status is the stop's, or 0 with the output in place when the signal came too late.
TEST_F(ExportStops, AWaitPastASecondIsSaidToTheProcesssEnd) {
    const struct Case {
        const char* name;
        const char* length;
        const char* signalAfter;  // the log's text the signal follows
        int status;
        const char* said;
    } cases[] = {
        {"a stop during the export", "3000", "progress", 130,
         "exporthost: the export is still stopping: waiting for the exporter to end its "
         "instance and let go of its plug-in modules\n"},
        {"a signal after the export", "25", "export: 0x00000000", 0,
         "exporthost: the export is still ending: waiting for the exporter to end its instance "
         "and let go of its plug-in modules\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(out_);
        std::filesystem::create_directories(out_);
        std::filesystem::remove(log_);
        const std::string release = folder_.Join("release");
        std::filesystem::remove(release);
        const pid_t child = exporttest::StartCommand(
            "env KELIX_TEST_PLUGIN_IDS=122,119,53,24 KELIX_TEST_MUX_RECORD=" +
                kelix_test::Quote(folder_.Join("record.jsonl")) +
                " KELIX_TEST_HOLD_UNLOAD=" + kelix_test::Quote(release) + " " +
                EXPORTHOST_PROGRAM + " --module " + EXPORT_TEST_MODULE + kSequence +
                " --length " + c.length + " --export " + kelix_test::Quote(target_),
            log_);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(WaitUntil(child, [&] { return LogHas(c.signalAfter); })) << Log();
        ASSERT_EQ(::kill(child, SIGINT), 0);
        EXPECT_TRUE(WaitUntil(child, [&] { return LogHas(c.said); })) << Log();
        ASSERT_TRUE(kelix_test::WriteFile(release, ""));
        EXPECT_EQ(Reap(child), c.status) << Log();
    }
}

}  // namespace
