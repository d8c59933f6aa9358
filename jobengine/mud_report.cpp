/*
 * Judges a picture's size and its optional movie size, image aspect and pixel aspect, then prints
 * the accepted values to the run's report. All checks come before the first dimension line, so a
 * refused picture leaves one error line and nothing else. Each aspect is turned into a display
 * width for comparison; a disagreement only adds a warning and the result stays 0.
 */
#include "jobengine/mud_report.h"

#include "jobengine/mud_results.h"

namespace MUDREPORT {

using namespace KelixResult;

std::int32_t CheckDimensions(const VIDEOCONFIG& video, Report& report) {
    std::int32_t width = 0, height = 0;
    if (!video.GetDimensions(width, height)) {
        report.Line("error: missing video dimensions\n");
        return kRemuxBadDimensions;
    }
    if (width < 1 || height < 1) {
        report.Line("error: bad video dimensions %d %d\n", width, height);
        return kRemuxBadDimensions;
    }
    std::int32_t movieWidth = 0, movieHeight = 0;
    const bool movie = video.GetMovieDimensions(movieWidth, movieHeight);
    if (movie && (movieWidth < 1 || movieHeight < 1)) {
        report.Line("error: bad movie dimensions %d %d\n", movieWidth, movieHeight);
        return kRemuxBadDimensions;
    }
    std::int32_t imageX = 0, imageY = 0, pixelX = 0, pixelY = 0;
    const bool image = video.GetImageAspect(imageX, imageY);
    // An absent aspect is accepted; a present one needs both terms at least 1, which also keeps
    // the divisions below from dividing by zero.
    if (image && (imageX < 1 || imageY < 1)) {
        report.Line("error: bad image aspect ratio %d %d\n", imageX, imageY);
        return kRemuxBadAspectRatio;
    }
    const bool pixel = video.GetPixelAspect(pixelX, pixelY);
    if (pixel && (pixelX < 1 || pixelY < 1)) {
        report.Line("error: bad pixel aspect ratio %d %d\n", pixelX, pixelY);
        return kRemuxBadAspectRatio;
    }
    report.Line("dimension: video %d %d\n", width, height);
    if (movie) report.Line("dimension: movie %d %d\n", movieWidth, movieHeight);
    // Display widths in 64 bits: a large aspect must not wrap the product.
    const std::int64_t imageWidth = image ? std::int64_t{height} * imageX / imageY : 0;
    // A 720x576 picture with pixel aspect 16:15 gives 16 * 720 / 15 = 768, matching image aspect
    // 4:3 with 576 * 4 / 3 = 768.
    const std::int64_t pixelWidth = pixel ? std::int64_t{pixelX} * width / pixelY : 0;
    if (image)
        report.Line("dimension: imageaspect %d %d @ %d %d\n", static_cast<int>(imageWidth), height,
                    imageX, imageY);
    if (pixel)
        report.Line("dimension: pixelaspect %d %d @ %d %d\n", static_cast<int>(pixelWidth), height,
                    pixelX, pixelY);
    // Only the first pair present is compared, and exactly, so widths that truncate one apart
    // count as a mismatch.
    bool mismatch = false;
    if (image && pixel)
        mismatch = imageWidth != pixelWidth;
    else if (image && movie)
        mismatch = movieWidth != imageWidth || movieHeight != height;
    else if (pixel && movie)
        mismatch = movieWidth != pixelWidth || movieHeight != height;
    if (mismatch) report.Line("warning: aspect ratio mismatch\n");
    return kOk;
}

}  // namespace MUDREPORT
