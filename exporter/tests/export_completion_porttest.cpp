// HLS exports through exporthost and the installation (build/install) into a
// folder that already holds an export of the same name, or that another
// export is writing, or whose disk fills up in the export's last pages. An
// export either finishes whole and says so, or fails with the cause and
// leaves nothing that claims completeness: no completion record (not even an
// empty one), no playlist end line, no closed index. The tmpfs cases need
// root (CI runs as root).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "exporter/tests/export_host_process.h"
#include "testing/support/completion_claims.h"
#include "testing/support/small_disk.h"
#include "testing/support/test_support.h"

namespace {

using exporttest::Contents;
using exporttest::Hold;
using exporttest::Reap;
using exporttest::SizeOf;
using exporttest::WaitUntil;

const char* kSequence =
    " --size 320x180 --rate 25/1 --set ZELRDDScaleFactor=0 --format 1 --deterministic 1";

// exporthost with the sequence options, then `args`; exit status, and the
// output and error texts merged in *out.
int Host(const std::string& args, std::string* out) {
    return kelix_test::RunCommand(std::string(EXPORTHOST_PROGRAM) + kSequence + " " + args, out,
                                  true);
}

// The same, started and left running: its process id, its output and error
// texts in `log`.
pid_t StartHost(const std::string& args, const std::string& log) {
    return exporttest::StartCommand(std::string(EXPORTHOST_PROGRAM) + kSequence + " " + args, log);
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& [name, size] : Contents(folder)) names.insert(name);
    return names;
}

// Nothing in the folder says an export finished: no completion claim and no
// completion record at all, under its name or beside it.
void ExpectNothingClaimsCompleteness(const std::string& folder) {
    EXPECT_EQ(kelix_test::CompletionClaims(folder), "");
    for (const char* record : {"clip_metadata_complete.xml", "clip_metadata_complete.xml.new"})
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + record))
            << record << " (" << SizeOf(folder + "/" + record) << " bytes)";
}

// The hidden folder ".clip.<state>.XXXXXX" an export keeps an earlier export's files in
// while it writes, "" when there is none.
std::string HiddenFolder(const std::string& folder, const std::string& state) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".clip." + state + ".", 0) == 0)
            return entry.path().string();
    return std::string();
}

// What a tmpfs holds: its used bytes and inodes.
struct Usage {
    unsigned long long bytes = 0;
    unsigned long long inodes = 0;
};
Usage UsageOf(const std::string& mount) {
    struct statvfs s {};
    if (::statvfs(mount.c_str(), &s) != 0) return {};
    return {(s.f_blocks - s.f_bfree) * s.f_frsize, s.f_files - s.f_ffree};
}

// The export of `args` into a fresh tmpfs on the folder `disk`: what the
// tmpfs holds after it (the export must succeed). The index quotes the
// folder's path, so an export that is to take the same room goes there too.
Usage MeasuredExport(const std::string& disk, const std::string& args) {
    kelix_test::SmallDisk small(disk, "256m");
    if (!small.Mounted()) {
        ADD_FAILURE() << "this test mounts a tmpfs and needs root for it: " << small.Error();
        return {};
    }
    std::string out;
    EXPECT_EQ(Host(args + " --export " + disk + "/clip.m3u8", &out), 0) << out;
    EXPECT_NE(kelix_test::CompletionClaims(disk), "");
    return UsageOf(disk);
}

// A finished 4-track or stereo export, then a longer re-export of the same
// name that ends early (a failed or stopped one gives the earlier export
// back, a killed one leaves it whole in the folder it was set aside in); or,
// at the end, one that finishes with fewer tracks.
TEST(ExportCompletion, AReexportThatEndsEarlyLeavesNothingThatClaimsCompleteness) {
    enum class End { kTerm, kKill, kFullDisk, kFinished };
    const struct Case {
        const char* name;
        const char* first;
        const char* second;
        End end;
    } cases[] = {
        {"SIGTERM", "--length 250", "--length 3000", End::kTerm},
        {"SIGKILL", "--length 250", "--length 3000", End::kKill},
        {"full disk", "--length 250", "--length 3000", End::kFullDisk},
        {"4 tracks, then stereo ended by SIGKILL", "--length 250 --audio 4,4", "--length 3000",
         End::kKill},
        {"4 tracks, then stereo ended by a full disk", "--length 250 --audio 4,4", "--length 3000",
         End::kFullDisk},
        {"4 tracks, then stereo finished", "--length 250 --audio 4,4", "--length 100",
         End::kFinished},
    };
    kelix_test::TempFolder folder("export_reexport");
    // The disk of the full-disk cases: twice what the first export takes.
    const Usage first = MeasuredExport(folder.MakeFolder("measure"), "--length 250 --audio 4,4");
    ASSERT_GT(first.bytes, 0u);
    const std::string diskSize = std::to_string(2 * first.bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = folder.MakeFolder(std::string("out_") + c.name);
        std::unique_ptr<kelix_test::SmallDisk> disk;
        if (c.end == End::kFullDisk) {
            disk.reset(new kelix_test::SmallDisk(output, diskSize.c_str()));
            ASSERT_TRUE(disk->Mounted()) << disk->Error();
        }
        const std::string target = output + "/clip.m3u8";
        std::string out;
        ASSERT_EQ(Host(std::string(c.first) + " --export " + kelix_test::Quote(target), &out), 0)
            << out;
        ASSERT_NE(kelix_test::CompletionClaims(output), "");
        const bool fourTracks = std::filesystem::exists(output + "/clip_audio3.m3u8");
        EXPECT_EQ(fourTracks, std::string(c.first).find("4,4") != std::string::npos);
        const auto earlier = Contents(output);

        const std::string log = folder.Join("second.log");
        const pid_t second =
            StartHost(std::string(c.second) + " --export " + kelix_test::Quote(target), log);
        ASSERT_GT(second, 0);
        int status = 0;
        // The hidden folder the earlier export's files wait in, seen while the re-export
        // was held just before its end.
        std::string asideWhenEnded;
        if (c.end == End::kTerm || c.end == End::kKill) {
            // Once the re-export has set every earlier file aside (its hidden folder is
            // named "aside" from then on) and written its own segments, it is ended. A
            // state, not a time: the earlier files leave one by one before that.
            const bool writing = WaitUntil(second, [&] {
                return !HiddenFolder(output, "aside").empty() &&
                       SizeOf(output + "/clip_video.mp4") > 100000;
            });
            ASSERT_TRUE(writing) << kelix_test::ReadFile(log);
            ASSERT_TRUE(Hold(second)) << "the re-export ended before it could be stopped";
            asideWhenEnded = HiddenFolder(output, "aside");
            ::kill(second, c.end == End::kTerm ? SIGTERM : SIGKILL);
            ::kill(second, SIGCONT);
            status = Reap(second);
            // SIGTERM stops the export as the editor's Cancel does (or, once it puts its
            // output in place, comes too late); SIGKILL kills it.
            if (c.end == End::kKill) EXPECT_EQ(status, -SIGKILL);
            if (c.end == End::kTerm && status == 0) asideWhenEnded.clear();
            if (c.end == End::kTerm && !asideWhenEnded.empty()) EXPECT_EQ(status, 128 + SIGTERM);
        } else {
            status = Reap(second);
        }
        const std::string said = kelix_test::ReadFile(log);
        if ((c.end == End::kTerm || c.end == End::kKill) && asideWhenEnded.empty()) {
            // Held past its writing (a loaded machine let it run on between the look and
            // the hold): the new export is whole in place, a SIGTERM told it came too late;
            // what is left of the earlier one waits only in a folder named for removal.
            if (c.end == End::kTerm) EXPECT_EQ(status, 0) << said;
            EXPECT_EQ(status == 0, said.find("export: 0x00000000") != std::string::npos) << said;
            EXPECT_NE(kelix_test::ReadFile(output + "/clip_metadata_complete.xml")
                          .find("frames=\"3000\""),
                      std::string::npos)
                << said;
            EXPECT_EQ(HiddenFolder(output, "moving"), "") << said;
            EXPECT_EQ(HiddenFolder(output, "aside"), "") << said;
            continue;
        }
        if (c.end == End::kFinished) {
            EXPECT_EQ(status, 0) << said;
            // Exactly the files of the same export into an empty folder.
            const std::string fresh = folder.MakeFolder(std::string("fresh_") + c.name);
            ASSERT_EQ(
                Host(std::string(c.second) + " --export " + kelix_test::Quote(fresh + "/clip.m3u8"),
                     &out),
                0)
                << out;
            EXPECT_EQ(Names(output), Names(fresh));
            EXPECT_NE(
                kelix_test::ReadFile(output + "/clip_metadata_complete.xml").find("frames=\"100\""),
                std::string::npos);
            std::string decoded;
            EXPECT_EQ(kelix_test::RunCommand("ffmpeg -v error -i " + kelix_test::Quote(target) +
                                                 " -map 0 -f null - 2>&1",
                                             &decoded),
                      0);
            EXPECT_EQ(decoded, "");
            continue;
        }
        if (c.end == End::kFullDisk) {
            EXPECT_EQ(status, 3) << said;
            EXPECT_NE(said.find("Socket: disk full"), std::string::npos) << said;
            // A failed re-export gives the earlier export back, file for file.
            EXPECT_EQ(Contents(output), earlier) << said;
            continue;
        }
        if (c.end == End::kTerm) {
            // A stopped re-export gives the earlier export back, file for file.
            EXPECT_NE(said.find("exporthost: the export was stopped by SIGTERM"), std::string::npos)
                << said;
            EXPECT_EQ(Contents(output), earlier) << said;
            continue;
        }
        // Killed: the earlier export's files wait whole in the
        // hidden folder they were set aside in; the folder's own files claim
        // nothing, and the earlier fourth-track files are not among them.
        const std::string aside = HiddenFolder(output, "aside");
        ASSERT_EQ(aside, asideWhenEnded) << said;
        EXPECT_EQ(Contents(aside), earlier);
        std::filesystem::rename(aside, folder.Join(std::string("aside_") + c.name));
        ExpectNothingClaimsCompleteness(output);
        EXPECT_FALSE(std::filesystem::exists(output + "/clip_audio3.m3u8"));
        EXPECT_FALSE(std::filesystem::exists(output + "/clip_audio3.mp4"));
    }
}

// A second export into a target that an export is writing is refused before
// it writes anything, with a text naming the target; the first finishes
// whole.
TEST(ExportCompletion, ASecondExportIntoATargetBeingWrittenIsRefused) {
    kelix_test::TempFolder folder("export_two");
    const std::string output = folder.MakeFolder("d");
    const std::string target = output + "/clip.m3u8";
    const std::string log = folder.Join("first.log");
    const pid_t first = StartHost("--length 1500 --export " + kelix_test::Quote(target), log);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitUntil(first, [&] { return SizeOf(output + "/clip_video.mp4") > 0; }))
        << kelix_test::ReadFile(log);
    // Held still while the second runs, so nothing the second did can hide
    // behind what the first writes meanwhile.
    ASSERT_TRUE(Hold(first)) << "the first export ended before it could be held";
    EXPECT_TRUE(std::filesystem::exists(target + ".lock"));
    const auto before = Contents(output);
    std::string out;
    const int refused = Host("--length 250 --export " + kelix_test::Quote(target), &out);
    EXPECT_EQ(Contents(output), before) << out;
    ::kill(first, SIGCONT);
    EXPECT_EQ(refused, 3) << out;
    EXPECT_NE(out.find("exporthost: the export failed: "), std::string::npos) << out;
    EXPECT_NE(out.find("Socket: output in use by another export: " + target), std::string::npos)
        << out;

    EXPECT_EQ(Reap(first), 0) << kelix_test::ReadFile(log);
    EXPECT_FALSE(std::filesystem::exists(target + ".lock"));
    exporttest::ExpectWhole(target, 1500);
    const std::string frames = kelix_test::CommandOutput(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        kelix_test::Quote(output + "/clip_video.m3u8"));
    EXPECT_EQ(frames.substr(0, frames.find('\n')), "1500") << frames;
    // With the first gone, the target takes an export again.
    EXPECT_EQ(Host("--length 25 --export " + kelix_test::Quote(target), &out), 0) << out;
}

// A disk that fills up in the export's last pages, or runs out of inodes for
// its last files: sized at run time from the same export into a larger
// tmpfs. One page or one inode more would do; each shortage fails with the
// cause and nothing marked finished. The full size succeeds.
TEST(ExportCompletion, ADiskThatFillsAtTheEndFailsWithNothingMarkedFinished) {
    kelix_test::TempFolder folder("export_last_pages");
    const std::string args = "--size 640x360 --length 250";
    const std::string disk = folder.MakeFolder("disk");
    const Usage whole = MeasuredExport(disk, args);
    ASSERT_GT(whole.bytes, 0u);
    // While the export runs its lock file takes one inode more.
    const unsigned long long inodes = whole.inodes + 1;
    // The tmpfs options after "size=".
    const struct Case {
        std::string size;
        bool succeeds;
    } cases[] = {
        {std::to_string(whole.bytes), true},
        {std::to_string(whole.bytes - 4096), false},
        {std::to_string(whole.bytes - 2 * 4096), false},
        {std::to_string(whole.bytes - 5 * 4096), false},
        {"256m,nr_inodes=" + std::to_string(inodes), true},
        {"256m,nr_inodes=" + std::to_string(inodes - 1), false},
        {"256m,nr_inodes=" + std::to_string(inodes - 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size=" + c.size);
        kelix_test::SmallDisk small(disk, c.size.c_str());
        ASSERT_TRUE(small.Mounted()) << small.Error();
        std::string out;
        const int status = Host(args + " --export " + disk + "/clip.m3u8", &out);
        if (c.succeeds) {
            EXPECT_EQ(status, 0) << out;
            const std::string claims = kelix_test::CompletionClaims(disk);
            for (const char* claim :
                 {"clip_index.xml: </index>", "clip_audio0.m3u8: #EXT-X-ENDLIST",
                  "clip_video.m3u8: #EXT-X-ENDLIST", "clip_metadata_complete.xml: state="})
                EXPECT_NE(claims.find(claim), std::string::npos) << claim << "\n" << claims;
            continue;
        }
        EXPECT_EQ(status, 3) << out;
        EXPECT_NE(out.find("exporthost: the export failed: "), std::string::npos) << out;
        EXPECT_NE(out.find("Socket: disk full"), std::string::npos) << out;
        ExpectNothingClaimsCompleteness(disk);
        EXPECT_FALSE(std::filesystem::exists(disk + "/clip.m3u8.lock"));
    }
}

}  // namespace
