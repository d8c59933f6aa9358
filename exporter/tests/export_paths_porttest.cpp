// Output paths and rates as a user types them to exporthost, exported from the
// installation: a relative path is taken from the current folder and a
// "file:" URL in each RFC 8089 form names its absolute path; names with
// characters a URI must encode are read back through their playlists by URL
// readers; a target that names no file is refused; a refused export leaves no
// folder it made; a file the export cannot open or put in place is named with the
// system's cause; a rate the exporter writes is the rate written (judged by
// ffprobe), any other is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "exporter/export_functions.h"
#include "framework/transport/output_target.h"
#include "plugins/mxf/mux/tests/reader_checks.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/small_disk.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace {

const char* kSequence = " --size 320x180 --set ZELRDDScaleFactor=0 --length 10";

struct HostRun {
    int status = -1;
    std::string out;
};

// exporthost with `args`, run in the folder `from`; stdout and stderr together.
HostRun Host(const std::string& from, const std::string& args) {
    HostRun run;
    run.status = kelix_test::RunCommand(
        "cd " + kelix_test::Quote(from) + " && " + EXPORTHOST_PROGRAM + kSequence + " " + args,
        &run.out, true);
    return run;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// What the user typed, "{dir}" standing for the folder's path.
std::string WithFolder(std::string typed, const std::string& folder) {
    const std::size_t at = typed.find("{dir}");
    if (at != std::string::npos) typed.replace(at, 5, folder);
    return typed;
}

// "rate,frames" of a file's first picture stream, as ffprobe counts them.
std::string Probed(const std::string& file) {
    return kelix_test::CommandOutput(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=r_frame_rate,nb_read_frames -of csv=p=0 " +
        kelix_test::Quote(file));
}

TEST(ExportPaths, RelativePathsAndFileUrlsNameTheFilesTheyName) {
    kelix_test::TempFolder folder("export_paths");
    const struct {
        const char* typed;     // after --export, "{dir}" being the folder's path
        const char* written;   // the master playlist, from the folder
        const char* leftHere;  // what the current folder then holds (null: the export's files)
    } cases[] = {
        {"out/clip.m3u8", "here/out/clip.m3u8", "out"},
        {"clip.m3u8", "here/clip.m3u8", nullptr},
        {"./a/../b/clip.m3u8", "here/b/clip.m3u8", "a b"},
        {"50%/a?b.m3u8", "here/50%/a?b.m3u8", "50%"},
        {"file://{dir}/url/clip.m3u8", "url/clip.m3u8", ""},
        {"file://{dir}/with%20space/clip.m3u8", "with space/clip.m3u8", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::filesystem::remove_all(folder.Join("here"));
        const std::string here = folder.MakeFolder("here");
        if (std::string(c.typed) == "./a/../b/clip.m3u8") folder.MakeFolder("here/a");
        const std::string typed = WithFolder(c.typed, folder.Path());
        const HostRun run =
            Host(here, "--rate 25/1 --format 1 --export " + kelix_test::Quote(typed));
        EXPECT_EQ(run.status, 0) << run.out;
        const std::string master = folder.Join(c.written);
        EXPECT_TRUE(std::filesystem::is_regular_file(master)) << run.out;
        const std::string video = master.substr(0, master.size() - 5) + "_video.mp4";
        EXPECT_EQ(Probed(video), "25/1,10\n");
        std::string left;
        for (const std::string& name : Names(here)) left += (left.empty() ? "" : " ") + name;
        if (c.leftHere != nullptr) EXPECT_EQ(left, c.leftHere);
    }
}

// Every form of file URL RFC 8089 gives names the path it names; another
// host, "file:name" and escapes that are malformed or would add a folder are
// refused with their cause, before anything is made.
TEST(ExportPaths, FileUrlFormsAreTakenOrRefusedWithTheirCause) {
    kelix_test::TempFolder folder("export_paths_urls");
    const struct {
        const char* typed;    // "{dir}": the folder's path (which begins with '/')
        const char* written;  // the master playlist, from the folder; null when refused
        const char* said;     // part of the refusal
    } cases[] = {
        {"file://{dir}/three/clip.m3u8", "three/clip.m3u8", ""},
        {"file:{dir}/one/clip.m3u8", "one/clip.m3u8", ""},
        {"file://localhost{dir}/local/clip.m3u8", "local/clip.m3u8", ""},
        {"file://LOCALHOST{dir}/upper/clip.m3u8", "upper/clip.m3u8", ""},
        {"file://{dir}/esc/take%231%20b.m3u8", "esc/take#1 b.m3u8", ""},
        {"file://elsewhere{dir}/clip.m3u8", nullptr, "names another machine (\"elsewhere\")"},
        {"file:here/clip.m3u8", nullptr, "not a form of file URL"},
        {"file://{dir}/a%2Fb.m3u8", nullptr, "an encoded folder separator (%2F)"},
        {"file://{dir}/a%2fb/c.m3u8", nullptr, "an encoded folder separator (%2f)"},
        {"file://{dir}/a%00b.m3u8", nullptr, "an encoded NUL (%00)"},
        {"file://{dir}/100%.m3u8", nullptr, "a malformed %-escape"},
    };
    const std::string here = folder.MakeFolder("here");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string typed = WithFolder(c.typed, folder.Path());
        const HostRun run =
            Host(here, "--rate 25/1 --format 1 --export " + kelix_test::Quote(typed));
        if (c.written == nullptr) {
            EXPECT_EQ(run.status, 2) << run.out;
            EXPECT_NE(run.out.find("exporthost: --export " + typed + ": "), std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.status, 0) << run.out;
            const std::string master = folder.Join(c.written);
            EXPECT_TRUE(std::filesystem::is_regular_file(master)) << run.out;
            EXPECT_EQ(Probed(master.substr(0, master.size() - 5) + "_video.mp4"), "25/1,10\n");
        }
        EXPECT_TRUE(std::filesystem::is_empty(here)) << run.out;
    }
    // Nothing went anywhere but where the accepted URLs named.
    std::string made;
    for (const std::string& name : Names(folder.Path())) made += name + " ";
    EXPECT_EQ(made, "esc here local one three upper ");
}

// A target whose last part is empty (as shell completion leaves it) or only
// an extension would give every file a hidden, nameless name: refused with a
// text that says so, and nothing made.
TEST(ExportPaths, ATargetThatNamesNoFileIsRefused) {
    kelix_test::TempFolder folder("export_paths_nameless");
    const struct {
        const char* typed;
        const char* said;
    } cases[] = {
        {"out/", "its last part (after the last '/') is empty"},
        {"out/clip.m3u8/", "its last part (after the last '/') is empty"},
        {"file://{dir}/out/", "its last part (after the last '/') is empty"},
        {"out/.m3u8", "the target's name is only an extension (\".m3u8\")"},
        {".m3u8", "the target's name is only an extension (\".m3u8\")"},
        {"out/..", "(\"..\") names a folder, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string typed = WithFolder(c.typed, folder.Path());
        const HostRun run =
            Host(folder.Path(), "--rate 25/1 --format 1 --export " + kelix_test::Quote(typed));
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << run.out;
    }
}

// The URI lines of a playlist (lines not starting with '#', and URI="..."
// attributes).
std::vector<std::string> UriLines(const std::string& playlist) {
    std::vector<std::string> uris;
    for (const std::string& line : kelix_test::Lines(playlist)) {
        if (!line.empty() && line[0] != '#') uris.push_back(line);
        const std::size_t at = line.find("URI=\"");
        if (at != std::string::npos)
            uris.push_back(line.substr(at + 5, line.find('"', at + 5) - at - 5));
    }
    return uris;
}

// Names with characters a URI must encode ('#' would start a fragment, '?' a
// query, '%' an escape, ':' a scheme; space and other bytes are not allowed
// at all) are exported as typed, and their playlists name the files by URIs
// that readers follow: ffprobe over HTTP from nginx, and GStreamer on the
// files themselves (it takes playlist lines as URIs, as players do).
TEST(ExportPaths, NamesWithCharactersAUriEncodesAreReadThroughTheirPlaylists) {
    const bool gstreamer = muxtest::HaveReader("gst-discoverer-1.0", "gstreamer1.0-tools");
    auto nginx = testpeers::Peer::Start("nginx");
    ASSERT_TRUE(nginx) << testpeers::Peer::LastError();
    const std::string site = nginx->Get("root") + "/names";
    std::filesystem::create_directories(site);
    const char* names[] = {"take#1", "a b", "what?", "50%", "\xC3\xA9t\xC3\xA9", "a:b", "plain"};
    for (const std::string name : names) {
        SCOPED_TRACE(name);
        const HostRun run =
            Host(site, "--rate 25/1 --format 1 --export " + kelix_test::Quote(name + ".m3u8"));
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string master = kelix_test::ReadFile(site + "/" + name + ".m3u8");
        const std::string media = kelix_test::ReadFile(site + "/" + name + "_video.m3u8");
        const std::string video = EXPORTER::PercentEncode(name + "_video");
        EXPECT_NE(master.find("\n" + video + ".m3u8\n"), std::string::npos) << master;
        EXPECT_NE(master.find("URI=\"" + EXPORTER::PercentEncode(name + "_audio") + "0.m3u8\""),
                  std::string::npos)
            << master;
        EXPECT_NE(media.find("#EXT-X-MAP:URI=\"" + video + ".mp4\""), std::string::npos) << media;
        for (const std::string& uri : UriLines(master + media))
            EXPECT_EQ(uri.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789-._~%"),
                      std::string::npos)
                << uri;

        const std::string url = "http://127.0.0.1:" + nginx->Get("port") + "/names/" +
                                EXPORTER::PercentEncode(name) + ".m3u8";
        const std::string streams = kelix_test::CommandOutput(
            "ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of "
            "csv=p=0 " +
            kelix_test::Quote(url));
        EXPECT_NE(streams.find("video,10\n"), std::string::npos) << url << "\n" << streams;
        EXPECT_NE(streams.find("audio,20\n"), std::string::npos) << url << "\n" << streams;
        if (gstreamer) {
            int status = 1;
            const std::string report = muxtest::Discover(site + "/" + name + ".m3u8", &status);
            EXPECT_EQ(status, 0) << report;
            EXPECT_NEAR(muxtest::DiscoveredSeconds(report), 0.4, 0.05) << report;
            EXPECT_NE(report.find("video #"), std::string::npos) << report;
        }
    }
}

// An MXF export goes to the media server under the file's name: a relative
// path makes nothing in the current folder.
TEST(ExportPaths, ARelativeMxfPathReachesTheServerUnderItsName) {
    kelix_test::TempFolder folder("export_paths_mxf");
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    const HostRun run = Host(folder.Path(),
                             "--rate 25/1 --format 0 --set ZELRDDEnableServer=1 "
                             "--set ZELRDDServerAddress=127.0.0.1:" +
                                 std::to_string(server.Port()) +
                                 " --set ZELRDDServerFolder=news --export out/clip.mxf");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << run.out;
    kelix_test::TempFolder copy("export_paths_mxf_copy");
    EXPECT_EQ(Probed(copy.WriteFile("clip.mxf", server.ReadFile("news/clip"))), "25/1,10\n");
}

// A URL that names no path on this machine is refused before anything is
// made; an export refused after its folders were made takes them away.
TEST(ExportPaths, ARefusedExportLeavesNoFoldersItMade) {
    kelix_test::TempFolder folder("export_paths_refused");
    const std::string longName(250, 'x');
    const struct {
        std::string typed;
        int status;
        const char* said;
    } cases[] = {
        {"file://server/share/clip.m3u8", 2, "a file URL names an absolute path"},
        {"file:///C:/clip.m3u8", 2, "a file URL names an absolute path"},
        {"file://" + folder.Path() + "/q/clip.m3u8?createmissingdirs=no", 2,
         "options after '?' are not taken"},
        {"file://" + folder.Path() + "/bad%zz/clip.m3u8", 2, "malformed"},
        // The lock file beside it would be longer than a name may be.
        {folder.Path() + "/new/deeper/" + longName + ".m3u8", 3, "the export failed"},
        {"new/deeper/" + longName + ".m3u8", 3, "the export failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const HostRun run =
            Host(folder.Path(), "--rate 25/1 --format 1 --export " + kelix_test::Quote(c.typed));
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << run.out;
    }
}

// What stands where an output goes is named with the system's cause, under the
// code the system gives the failure; a target another export holds is named.
TEST(ExportPaths, AFileThatCannotBeWrittenIsNamedWithItsCause) {
    const struct {
        const char* blocked;  // a folder made where this file goes, or the target held
        bool held;
        const char* args;
        const char* said;  // after "the export failed: ", before the path
        const char* cause;
    } cases[] = {
        {"clip_metadata_complete.xml", false, "", "Socket: close failed: ", ": Is a directory"},
        {"clip_index.xml", false, "", "Socket: open failed: ", ": Is a directory"},
        {"clip_subtitle.vtt", false, "--captions 5",
         "Multiplexer: failed to open output URL: ", ": Is a directory"},
        {"clip_thumbnail.vtt", false, "",
         "Multiplexer: failed to open output URL: ", ": Is a directory"},
        {"clip_video.mp4", false, "",
         "Multiplexer: failed to open output URL: ", ": Is a directory"},
        {"clip_metadata_initial.xml", false, "",
         "Multiplexer: failed to open output URL: ", ": Is a directory"},
        {"clip.m3u8", true, "", "Socket: output in use by another export: ", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        kelix_test::TempFolder folder("export_paths_texts");
        const std::string blocked = folder.Join(c.blocked);
        QXLibrary::OUTPUTTARGETLOCK other;
        if (c.held)
            ASSERT_EQ(other.Take(blocked, true), 0);
        else
            folder.MakeFolder(c.blocked);
        const HostRun run = Host(
            folder.Path(), std::string("--rate 25/1 --format 1 ") + c.args + " --export clip.m3u8");
        EXPECT_EQ(run.status, 3) << run.out;
        EXPECT_NE(run.out.find(std::string("the export failed: ") + c.said + blocked + c.cause),
                  std::string::npos)
            << run.out;
    }
}

// Every failure text names the file and the system's cause, whole: a write that
// fills the disk, a folder on the way that is a file, and a path of any length
// (nothing of it is left out, in the error event as in exporthost's last word).
// A full disk needs a small tmpfs (root).
TEST(ExportPaths, AFailureTextNamesTheFileAndItsCauseWhateverItsLength) {
    kelix_test::TempFolder folder("export_paths_causes");
    const std::string plain = folder.WriteFile("plain", "a file, not a folder");
    std::string deep = folder.Path();
    while (deep.size() < 300) deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep + "/clip_video.mp4");
    const std::string disk = folder.MakeFolder("disk");
    kelix_test::SmallDisk small(disk, "16k");
    const std::string title = "error event 3: [ZEL Exporter Error] ";
    const struct {
        const char* name;
        std::string target;
        std::string start;  // of the event's text
        std::string end;
    } cases[] = {
        {"a folder on the way that is a file", plain + "/clip.m3u8",
         "Socket: open failed: " + plain + "/clip.m3u8.lock: Not a directory", ""},
        {"a path of over 300 characters", deep + "/clip.m3u8",
         "Multiplexer: failed to open output URL: " + deep + "/clip_video.mp4",
         "/clip_video.mp4: Is a directory"},
        {"a disk that fills", disk + "/clip.m3u8", "Socket: disk full: " + disk + "/clip",
         ": No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.target.rfind(disk, 0) == 0 && !small.Mounted()) {
            std::printf("skipped: %s: a tmpfs cannot be mounted here (needs root): %s\n", c.name,
                        small.Error().c_str());
            continue;
        }
        const HostRun run =
            Host(folder.Path(), "--rate 25/1 --format 1 --export " + kelix_test::Quote(c.target));
        EXPECT_EQ(run.status, 3) << run.out;
        const std::size_t at = run.out.find(title);
        ASSERT_NE(at, std::string::npos) << run.out;
        const std::size_t from = at + title.size();
        const std::string text = run.out.substr(from, run.out.find('\n', from) - from);
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
        EXPECT_TRUE(text.size() >= c.end.size() &&
                    text.compare(text.size() - c.end.size(), c.end.size(), c.end) == 0)
            << text;
        EXPECT_EQ(text.find("..."), std::string::npos) << text;
        // exporthost's own word on the failure holds the same whole text.
        EXPECT_NE(run.out.find("the export failed: " + text + "\n"), std::string::npos) << run.out;
    }
}

// The exporter writes its standard rates as they are; a sequence at any other
// rate is refused with the rates it takes.
TEST(ExportPaths, ARateIsWrittenAsGivenOrRefused) {
    kelix_test::TempFolder folder("export_paths_rates");
    const struct {
        const char* rate;
        const char* probed;  // "" when refused
    } cases[] = {
        {"24000/1001", "24000/1001,10\n"},
        {"24/1", "24/1,10\n"},
        {"48/2", "24/1,10\n"},
        {"30000/1001", "30000/1001,10\n"},
        {"60/1", "60/1,10\n"},
        {"1/1", ""},
        {"2997/100", ""},
        {"1/2", ""},
        {"25/2147483647", ""},
        {"120/1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::filesystem::remove_all(folder.Join("out"));
        const HostRun run = Host(
            folder.Path(), std::string("--format 1 --rate ") + c.rate + " --export out/clip.m3u8");
        if (*c.probed == 0) {
            EXPECT_EQ(run.status, 2) << run.out;
            EXPECT_NE(run.out.find(std::string("exporthost: --rate ") + c.rate +
                                   ": the exporter writes only 24000/1001, 24/1, 25/1, "
                                   "30000/1001, 30/1, 50/1, 60000/1001 or 60/1"),
                      std::string::npos)
                << run.out;
            EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << run.out;
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(Probed(folder.Join("out/clip_video.mp4")), c.probed) << run.out;
    }
}

}  // namespace
