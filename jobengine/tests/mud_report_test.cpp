// The run report's picture checks: error lines with their codes, the
// dimension lines with display widths, and the one mismatch warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "jobengine/mud_report.h"
#include "jobengine/mud_results.h"

namespace {

// A case's picture settings, filled by position in the table below, so the member order matters. A
// pair left at 0 0 is never set on the config; one nonzero half is enough to set both, which lets
// a case hand over a broken pair.
struct Picture {
    int width = 0, height = 0;  // 0: not defined
    int movieWidth = 0, movieHeight = 0;
    int imageX = 0, imageY = 0;
    int pixelX = 0, pixelY = 0;
};

// Builds a config from p, runs CheckDimensions with a report on a temporary file and returns what
// was written there; the code goes out through result.
std::string Checked(const Picture& p, std::int32_t& result) {
    VIDEOCONFIG video;
    // The test is "or", not "and": {1920, 0} has to reach SetDimensions, or the zero height would
    // be reported as missing dimensions instead of bad ones.
    if (p.width != 0 || p.height != 0) video.SetDimensions(p.width, p.height);
    if (p.movieWidth != 0 || p.movieHeight != 0)
        video.SetMovieDimensions(p.movieWidth, p.movieHeight);
    if (p.imageX != 0 || p.imageY != 0) video.SetImageAspect(p.imageX, p.imageY);
    if (p.pixelX != 0 || p.pixelY != 0) video.SetPixelAspect(p.pixelX, p.pixelY);
    std::FILE* stream = std::tmpfile();
    MUDREPORT::Report report(stream);
    result = MUDREPORT::CheckDimensions(video, report);
    // The same stream is written and then read, and stdio needs a reposition between the two;
    // without it the read would also start at the end of the text.
    std::rewind(stream);
    std::string text;
    char buffer[1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    std::fclose(stream);
    return text;
}

TEST(RunReport, PictureChecksAndLines) {
    using namespace KelixResult;
    // Expected display widths follow from the height and the image aspect, 1080 * 16 / 9 = 1920
    // and 1088 * 16 / 9 = 1934 (fraction dropped), or from the width and the pixel aspect, 1440 *
    // 4 / 3 = 1920 and 720 * 64 / 45 = 1024. The warning is expected where two lines disagree,
    // such as 1920 against 2560, and the code stays kOk.
    const struct {
        const char* name;
        Picture picture;
        std::int32_t code;
        const char* text;
    } cases[] = {
        {"no dimensions", {}, kRemuxBadDimensions, "error: missing video dimensions\n"},
        {"zero height", {1920, 0}, kRemuxBadDimensions, "error: bad video dimensions 1920 0\n"},
        {"bad movie",
         {1920, 1080, -1, 1080},
         kRemuxBadDimensions,
         "error: bad movie dimensions -1 1080\n"},
        {"bad image aspect",
         {1920, 1080, 0, 0, 16, 0},
         kRemuxBadAspectRatio,
         "error: bad image aspect ratio 16 0\n"},
        {"bad pixel aspect",
         {1920, 1080, 0, 0, 0, 0, -4, 3},
         kRemuxBadAspectRatio,
         "error: bad pixel aspect ratio -4 3\n"},
        {"dimensions only", {1280, 720}, kOk, "dimension: video 1280 720\n"},
        {"16:9 on 1080 lines",
         {1920, 1080, 0, 0, 16, 9},
         kOk,
         "dimension: video 1920 1080\ndimension: imageaspect 1920 1080 @ 16 9\n"},
        {"image and pixel agree",
         {1440, 1080, 0, 0, 16, 9, 4, 3},
         kOk,
         "dimension: video 1440 1080\ndimension: imageaspect 1920 1080 @ 16 9\n"
         "dimension: pixelaspect 1920 1080 @ 4 3\n"},
        {"image and pixel differ",
         {1920, 1080, 0, 0, 16, 9, 4, 3},
         kOk,
         "dimension: video 1920 1080\ndimension: imageaspect 1920 1080 @ 16 9\n"
         "dimension: pixelaspect 2560 1080 @ 4 3\nwarning: aspect ratio mismatch\n"},
        {"movie against image",
         {1920, 1088, 1920, 1080, 16, 9},
         kOk,
         "dimension: video 1920 1088\ndimension: movie 1920 1080\n"
         "dimension: imageaspect 1934 1088 @ 16 9\nwarning: aspect ratio mismatch\n"},
        {"movie against pixel",
         {720, 576, 1024, 576, 0, 0, 64, 45},
         kOk,
         "dimension: video 720 576\ndimension: movie 1024 576\n"
         "dimension: pixelaspect 1024 576 @ 64 45\n"},
    };
    for (const auto& c : cases) {
        std::int32_t result = 0;
        // This call also fills result, so it has to come before the check of the code.
        EXPECT_EQ(Checked(c.picture, result), c.text) << c.name;
        EXPECT_EQ(result, c.code) << c.name;
    }
    // Without a stream nothing is written, the checks still hold.
    VIDEOCONFIG none;
    MUDREPORT::Report silent(nullptr);
    // An untouched config is the table's first case again, so the same code is due.
    EXPECT_EQ(MUDREPORT::CheckDimensions(none, silent), kRemuxBadDimensions);
}

}  // namespace
