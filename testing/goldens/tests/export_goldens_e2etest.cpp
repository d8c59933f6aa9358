// Whole-file goldens of the exporter's outputs: exporthost exports small sequences in its
// deterministic mode through the installed modules (MXF delivered to the media-server
// stand-in, HLS-MP4 into a folder) and the MD5 of every file written is compared with
// testing/goldens/<case>.md5. With KELIX_REFRESH_GOLDENS=1 (scripts/refresh-goldens) the
// golden files are rewritten from what the cases write instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// The encoder libraries whose builds the bytes depend on.
#include <stdint.h>
#include <x264.h>
extern "C" {
#include <libavcodec/version.h>
}

#include "testing/goldens/golden_sums.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/test_support.h"

namespace {

struct GoldenCase {
    const char* name;
    int format;            // exporthost's --format: 0 MXF, 1 HLS-MP4
    const char* sequence;  // exporthost's options of the sequence
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

// Small sequences, each with timecode and captions; the picture, sound and captions are
// exporthost's own, made in the process, so nothing depends on a tool that made an input.
const GoldenCase kCases[] = {
    {"mxf_h264_aac_25p", 0,
     "--size 640x360 --rate 25/1 --length 50 --timecode 900000 --captions 5"},
    {"mxf_h264_aac_2997df", 0,
     "--size 320x180 --rate 30000/1001 --drop 1 --length 60 --timecode 1078920 --captions 5"},
    {"hls_fmp4_25p", 1,
     "--size 320x180 --rate 25/1 --length 250 --timecode 900000 --caption-script 4"},
    // With the alpha (matte) rendition, from BGRA pictures.
    {"hls_fmp4_alpha_2997df", 1,
     "--size 320x180 --rate 30000/1001 --drop 1 --length 150 --timecode 1078920 "
     "--caption-script 2 --set ZELRDDExportAlpha=1"},
};

// What the output folder's own path becomes before the sums are taken.
constexpr const char* kFolderMark = "{output}";

std::string GoldenPath(const GoldenCase& c) {
    return std::string(KELIX_GOLDENS_DIR) + "/" + c.name + ".md5";
}

// Names the encoder builds the goldens were made with, for the report of a mismatch.
std::string LibrariesPath() {
    return std::string(KELIX_GOLDENS_DIR) + "/libraries.txt";
}

// The builds of the encoder libraries this test was compiled against.
std::string Libraries() {
    return "x264 " + std::to_string(X264_BUILD) + ", libavcodec " + LIBAVCODEC_IDENT;
}

// The builds named when the goldens were last refreshed.
std::string MadeWith() {
    std::string text = kelix_test::ReadFile(LibrariesPath());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.empty() ? "unnamed builds" : text;
}

bool Refreshing() {
    const char* value = std::getenv("KELIX_REFRESH_GOLDENS");
    return value != nullptr && std::string(value) == "1";
}

// Runs exporthost in its deterministic mode; the test fails, with exporthost's output,
// when the export does not succeed.
void Export(const GoldenCase& c, const std::string& extra, const std::string& path) {
    std::string out;
    const std::string command = std::string(EXPORTHOST_PROGRAM) + " --deterministic 1 --format " +
                                std::to_string(c.format) + " " + c.sequence +
                                " --set ZELRDDScaleFactor=0" + extra + " --export " +
                                kelix_test::Quote(path);
    EXPECT_EQ(kelix_test::RunCommand(command, &out, true), 0) << command << "\n" << out;
    EXPECT_NE(out.find("export: 0x00000000"), std::string::npos) << command << "\n" << out;
}

// Writes the case's files into the folder: the MXF file the stand-in received as
// "clip.mxf", or the HLS-MP4 presentation "clip.m3u8" with everything beside it.
void WriteCase(const GoldenCase& c, const kelix_test::TempFolder& out) {
    if (c.format == 1) {
        Export(c, "", out.Join("clip.m3u8"));
        return;
    }
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << "media-server stand-in: " << server.Error();
    server.MakeFolder("news");
    Export(c,
           " --set ZELRDDEnableServer=1 --set ZELRDDServerAddress=127.0.0.1:" +
               std::to_string(server.Port()) + " --set ZELRDDServerFolder=news",
           "D:\\exports\\clip.mxf");
    const std::string received = server.ReadFile("news/clip");
    ASSERT_FALSE(received.empty()) << "the stand-in received no file";
    out.WriteFile("clip.mxf", received);
}

// What a golden pins must be readable: ffprobe opens the case's main file without a word
// on its error output and finds the H.264 pictures and the AAC sound (and, in MXF, the
// caption data track it cannot name).
void ExpectReadable(const GoldenCase& c, const kelix_test::TempFolder& out) {
    const std::string main = out.Join(c.format == 1 ? "clip.m3u8" : "clip.mxf");
    std::string probe;
    ASSERT_EQ(kelix_test::RunCommand("ffprobe -v error -show_entries stream=codec_name -of "
                                     "csv=p=0 " +
                                         kelix_test::Quote(main),
                                     &probe, true),
              0)
        << probe;
    const std::vector<std::string> lines = kelix_test::Lines(probe);
    for (const std::string& line : lines)
        EXPECT_TRUE(line == "h264" || line == "aac" || line == "unknown") << probe;
    for (const char* codec : {"h264", "aac"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), codec), lines.end()) << probe;
}

// Keeps what a failing case wrote under the build folder, for a look.
std::string KeepWritten(const GoldenCase& c, const kelix_test::TempFolder& out) {
    const std::filesystem::path kept =
        std::filesystem::path(KELIX_TEST_BINARY_DIR) / "written" / c.name;
    std::error_code ignored;
    std::filesystem::remove_all(kept, ignored);
    std::filesystem::create_directories(kept, ignored);
    std::filesystem::copy(out.Path(), kept, std::filesystem::copy_options::recursive, ignored);
    return kept.string();
}

class ExportGoldens : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ExportGoldens, EveryFileMatchesItsGolden) {
    const GoldenCase& c = GetParam();
    kelix_test::TempFolder out(std::string("golden_") + c.name);
    ASSERT_NO_FATAL_FAILURE(WriteCase(c, out));
    ASSERT_FALSE(HasFailure());
    ExpectReadable(c, out);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out.Path())) {
        if (!entry.is_regular_file()) continue;
        ASSERT_TRUE(goldens::ReplaceInFile(entry.path().string(), out.Path(), kFolderMark))
            << entry.path();
    }
    goldens::Sums written;
    std::string error;
    ASSERT_TRUE(goldens::SumFolder(out.Path(), &written, &error)) << error;

    if (Refreshing()) {
        ASSERT_FALSE(HasFailure()) << GoldenPath(c) << " is left as it was: the export failed";
        ASSERT_TRUE(kelix_test::WriteFile(GoldenPath(c), goldens::FormatSums(written)))
            << "cannot write " << GoldenPath(c);
        ASSERT_TRUE(kelix_test::WriteFile(LibrariesPath(), Libraries() + "\n"));
        std::printf("refreshed %s (%zu files, %s)\n", GoldenPath(c).c_str(), written.size(),
                    Libraries().c_str());
        return;
    }
    bool opened = false;
    const std::string text = kelix_test::ReadFile(GoldenPath(c), &opened);
    ASSERT_TRUE(opened) << GoldenPath(c) << " is missing: make it with scripts/refresh-goldens";
    goldens::Sums golden;
    std::string bad;
    ASSERT_TRUE(goldens::ParseSums(text, &golden, &bad)) << GoldenPath(c) << ": bad line " << bad;
    const std::vector<std::string> differences = goldens::CompareSums(golden, written);
    if (differences.empty()) return;
    std::string report;
    for (const std::string& line : differences) report += "  " + line + "\n";
    ADD_FAILURE() << "the export differs from " << GoldenPath(c) << ":\n"
                  << report << "What it wrote (" << kFolderMark
                  << " standing for its folder) is kept in " << KeepWritten(c, out)
                  << ".\nThe goldens were made with " << MadeWith() << "; this build has "
                  << Libraries()
                  << ": other encoder builds write other bytes.\nAfter a deliberate change to "
                     "what the exporter writes, refresh the goldens with scripts/refresh-goldens "
                     "and commit the .md5 files with the change.";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportGoldens, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
