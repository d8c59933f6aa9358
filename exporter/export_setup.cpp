// An export's buffers and converters, set up before its first frame.
#include <new>

#include "exporter/export_state.h"

namespace EXPORTER {

bool SetUpAlphaConversion(ExportState& x) {
    // A frame holds luma, two quarter-size chroma planes and a full-size alpha plane, so 1 + 1/4 +
    // 1/4 + 1 = 5/2 of the luma size: 1920x1080 gives 2073600 luma bytes and 5184000 in all.
    x.frameBytes = x.lumaSize * 5 / 2;
    PIXELLAYOUT& px = x.layout;
    if (px.SetTiming(24, 1, x.width, x.height, 0, 0, 1, 1048576) < 0 ||
        px.SetDestination(14, 1, x.width, x.height) < 0 || px.SetWindow(x.width, x.height) < 0 ||
        !px.SetBGRA32(x.width, x.height))
        return false;
    // The same Y'CbCr the host's 4:2:0 pictures of this size hold.
    px.SetMatrix(hostsdk::PictureYuvMatrix(x.width, x.height) == hostsdk::YuvMatrix::kBt709
                     ? YuvMatrix::kBt709
                     : YuvMatrix::kBt601);
    // At 1920x1080 the last value is 2073600 + 2 * 518400 = 3110400, where alpha follows both
    // chroma planes; one more luma size ends exactly at frameBytes, so the two must change
    // together.
    px.SetPlaneLayout(static_cast<std::int64_t>(x.lumaSize),
                      static_cast<std::int64_t>(x.lumaSize / 4),
                      static_cast<std::int64_t>(x.lumaSize + 2 * (x.lumaSize / 4)));
    // Each frame is converted straight into the job handed to the worker.
    return px.SelectKernels() >= 0;
}

bool SetUpStatistics(ExportState& x) {
    const std::int32_t sizes[3][2] = {
        {x.width, x.height}, {x.chromaWidth, x.chromaHeight}, {x.chromaWidth, x.chromaHeight}};
    try {
        for (int i = 0; i < 3; ++i) {
            PlaneStats& p = x.planes[i];
            p.grid = GridOf(sizes[i][0], sizes[i][1]);
            p.cells.assign(static_cast<std::size_t>(p.grid.width) * p.grid.height, 0);
            if (!p.component.Configure(static_cast<std::uint32_t>(p.grid.width),
                                       static_cast<std::uint32_t>(p.grid.height),
                                       static_cast<std::uint32_t>(p.grid.width), 1))
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set only once all three planes are configured; an early return leaves the flag as it was.
    x.statistics = true;
    return true;
}

void SetGeometry(ExportState& x, std::int32_t width, std::int32_t height) {
    // Clearing the lowest bit makes 1921 into 1920 and 1 into 0, which PrepareBuffers then
    // refuses. Even sides let the chroma halves divide exactly.
    x.width = width & ~1;
    x.height = height & ~1;
    x.chromaWidth = x.width / 2;
    x.chromaHeight = x.height / 2;
    x.lumaSize = static_cast<std::size_t>(x.width) * x.height;
    x.chromaSize = static_cast<std::size_t>(x.chromaWidth) * x.chromaHeight;
}

}  // namespace EXPORTER
