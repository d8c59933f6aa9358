// kelixjob's output names as a user writes them into a job: a relative path
// is written in the current folder, a file URL in each RFC 8089 form names
// its path, and a name that cannot be written is refused naming the name and
// the cause (a malformed escape, an encoded separator, a target that names a
// folder).
#include <filesystem>
#include <string>

#include "hosts/kelixjob/tests/kelixjob_command.h"
#include "jobengine/tests/mud/mud_test_support.h"
#include "plugins/mxf/mux/tests/reader_checks.h"

namespace {

using namespace mudtest;

class KelixjobOutputNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media = SharedMedia("kelixjob_output_names", [](const std::string& at) {
            Shell(Ffmpeg(
                "-f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=sample_rate=48000 "
                "-t 1 -map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 0 -g 25 "
                "-pix_fmt yuv420p -c:a aac -ac 2 " +
                kelix_test::Quote(at + "/in.mov")));
        });
    }

    // kelixjob run in the folder `from` with an output of `type` (an MXF
    // one by default) to `url`; its exit status, and its report in *output.
    int Run(const std::string& from, const std::string& url, std::string* output,
            const std::string& type = "mxf") {
        const std::string job = folder_.Join("job.xml");
        EXPECT_TRUE(kelix_test::WriteFile(
            job, JobText(Input("mov", media + "/in.mov") + Output(type, url) +
                         (type == "mxf" ? "<muxprofile>H264_AAC</muxprofile>" : ""))));
        return kelix_test::RunCommand(
            "cd " + kelix_test::Quote(from) + " && " +
                kelixjob_test::CommandWithTestPlugins("", folder_.Join("none.json"), job),
            output, true);
    }

    // "rate,frames" of the file's picture stream, as ffprobe counts them.
    static std::string Probed(const std::string& file) {
        return kelix_test::CommandOutput(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=r_frame_rate,nb_read_frames -of csv=p=0 " +
            kelix_test::Quote(file));
    }

    static std::string media;
    kelix_test::TempFolder folder_{"kelix_kelixjob_output_names"};
};

std::string KelixjobOutputNames::media;

// A relative path is taken from the folder kelixjob runs in, with or without
// a folder of its own; every file URL form names its absolute path.
TEST_F(KelixjobOutputNames, RelativePathsAndFileUrlsAreWrittenWhereTheyPoint) {
    const std::string here = folder_.MakeFolder("here");
    const struct {
        std::string url;
        std::string written;  // from the test's folder
    } cases[] = {
        {"out.mxf", "here/out.mxf"},
        {"sub/deeper/out.mxf", "here/sub/deeper/out.mxf"},
        {"./dot.mxf", "here/dot.mxf"},
        {"file:" + folder_.Join("one.mxf"), "one.mxf"},
        {"file://localhost" + folder_.Join("local.mxf"), "local.mxf"},
        {"file://" + folder_.Join("take%231%20b.mxf"), "take#1 b.mxf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string output;
        EXPECT_EQ(Run(here, c.url, &output), 0) << output;
        EXPECT_NE(output.find("result: 0x00000000\n"), std::string::npos) << output;
        EXPECT_EQ(Probed(folder_.Join(c.written)), "25/1,25\n");
    }
}

// A URL or path that names no file is refused with the URL (or path) and
// its cause, and nothing is written.
TEST_F(KelixjobOutputNames, ANameThatCannotBeWrittenIsNamedWithItsCause) {
    const std::string here = folder_.MakeFolder("refused");
    const std::string dir = folder_.Path();
    const struct {
        std::string url;
        std::string said;
    } cases[] = {
        {"file://" + dir + "/100%.mxf",
         "file://" + dir + "/100%.mxf: a malformed %-escape: '%' not followed by two hex digits"},
        {"file://" + dir + "/a%2Fb.mxf",
         "file://" + dir + "/a%2Fb.mxf: an encoded folder separator (%2F)"},
        {"file://elsewhere" + dir + "/x.mxf",
         "file://elsewhere" + dir + "/x.mxf: the file URL names another machine (\"elsewhere\")"},
        {"file:" + dir + "/out/", "" + dir + "/out/: the target names a folder, not a file"},
        {"out/.mxf", "" + here + "/out/.mxf: the target's name is only an extension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string output;
        EXPECT_EQ(Run(here, c.url, &output), 1) << output;
        EXPECT_NE(
            output.find("result: 0xB018001E Remultiplexer: failed to open 'mxf' output URL: " +
                        c.said),
            std::string::npos)
            << output;
        EXPECT_TRUE(std::filesystem::is_empty(here)) << output;
    }
    // Nothing beside the job's own files.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "refused" || name == "job.xml" || name == "none.json") << name;
    }
}

// An HLS presentation's target: a relative path and a name with characters
// a URI encodes are written and read back through the playlists by
// GStreamer, which takes their lines as URIs; a target that names no file is
// refused with the text that says so, and nothing is written.
TEST_F(KelixjobOutputNames, AnHlsTargetIsWrittenAsNamedOrRefused) {
    const std::string here = folder_.MakeFolder("hls");
    for (const std::string name : {"rel/clip.m3u8", "take#1 b.m3u8"}) {
        SCOPED_TRACE(name);
        std::string output;
        EXPECT_EQ(Run(here, name, &output, "hls-fmp4"), 0) << output;
        std::string report;
        EXPECT_EQ(kelix_test::RunCommand("timeout 300 gst-discoverer-1.0 -t 240 " +
                                             kelix_test::Quote(here + "/" + name),
                                         &report, true),
                  0);
        EXPECT_EQ(report.find("An error was encountered"), std::string::npos) << report;
        EXPECT_NEAR(muxtest::DiscoveredSeconds(report), 1.0, 0.05) << report;
    }
    const std::string refused = folder_.MakeFolder("hls_refused");
    const struct {
        const char* url;
        const char* said;
    } cases[] = {
        {"out/", "/out/: the target names a folder, not a file"},
        {"out/clip.m3u8/", "/out/clip.m3u8/: the target names a folder, not a file"},
        {"out/.m3u8", "/out/.m3u8: the target's name is only an extension (\".m3u8\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string output;
        EXPECT_EQ(Run(refused, c.url, &output, "hls-fmp4"), 1) << output;
        EXPECT_NE(output.find("result: 0xB00E0021 Multiplexer: failed to open output URL: " +
                              refused + c.said),
                  std::string::npos)
            << output;
        EXPECT_TRUE(std::filesystem::is_empty(refused)) << output;
    }
}

// Names as users type them that another tool reads otherwise: a scheme in
// capitals is the same scheme (RFC 3986), a ':' is part of a name, and a '\\'
// separates folders as the file sockets take it. Each output is written
// where it is named and read back (ffprobe, GStreamer), and the folder the job ran in
// holds nothing else: no folder named after a scheme or a name's part before
// its ':'.
TEST_F(KelixjobOutputNames, SchemesInCapitalsColonsAndBackslashesNameWhatTheySay) {
    const std::string here = folder_.MakeFolder("typed");
    const std::string dir = folder_.Path();
    const struct {
        std::string url;
        const char* type;
        std::string written;  // where the output is, from the test's folder
        const char* left;     // how every entry left where the job ran begins ("": none)
        bool folder;          // that entry is a folder
    } cases[] = {
        {"FILE://" + dir + "/upper.mxf", "mxf", "upper.mxf", "", false},
        {"File://" + dir + "/upper_hls/clip.m3u8", "hls-fmp4", "upper_hls/clip.m3u8", "", false},
        {"a:b.mxf", "mxf", "typed/a:b.mxf", "a:b.mxf", false},
        {"c:d.m3u8", "hls-fmp4", "typed/c:d.m3u8", "c:d", false},
        {"e\\f.mxf", "mxf", "typed/e/f.mxf", "e", true},
        {"g\\h.m3u8", "hls-fmp4", "typed/g/h.m3u8", "g", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string output;
        EXPECT_EQ(Run(here, c.url, &output, c.type), 0) << output;
        EXPECT_NE(output.find("result: 0x00000000\n"), std::string::npos) << output;
        if (std::string(c.type) == "mxf") {
            EXPECT_EQ(Probed(folder_.Join(c.written)), "25/1,25\n") << c.written;
        } else {
            // GStreamer takes the playlists' lines as URIs ("c%3Ad_video.m3u8").
            std::string report;
            EXPECT_EQ(kelix_test::RunCommand("timeout 300 gst-discoverer-1.0 -t 240 " +
                                                 kelix_test::Quote(folder_.Join(c.written)),
                                             &report, true),
                      0);
            EXPECT_NEAR(muxtest::DiscoveredSeconds(report), 1.0, 0.05) << report;
        }
        for (const auto& entry : std::filesystem::directory_iterator(here)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(*c.left != 0 && name.rfind(c.left, 0) == 0) << name;
            EXPECT_EQ(entry.is_directory(), c.folder) << name;
        }
        std::filesystem::remove_all(here);
        std::filesystem::create_directories(here);
    }
}

}  // namespace
