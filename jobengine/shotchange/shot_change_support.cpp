/*
 * Shrinks the Y, U and V planes of a picture to small grids of cell averages and lets one
 * component per plane compute the statistics from its grid. Configure fixes the plane sizes and
 * allocates the grids, Process then reuses them for each picture, and Reset frees them.
 */
#include "jobengine/shotchange/shot_change_support.h"

#include <new>

// Returns 0 on success. An earlier configuration is dropped before the sizes are checked, so
// refused sizes leave the object unconfigured.
std::int32_t SHOTCHANGESUPPORT::Configure(std::uint32_t lumaWidth, std::uint32_t lumaHeight,
                                          std::uint32_t chromaWidth, std::uint32_t chromaHeight) {
    if (configured_) Reset();
    if (lumaWidth == 0 || lumaHeight == 0 || chromaWidth == 0 || chromaHeight == 0)
        return KelixResult::kGenericFailed;
    lumaWidth_ = lumaWidth;
    lumaHeight_ = lumaHeight;
    chromaWidth_ = chromaWidth;
    chromaHeight_ = chromaHeight;
    // A luma plane of 320 x 240 gives divisors 8 and 7, hence a grid of 40 x 34. A side of at
    // least one sample gives at least one cell, which keeps the divisions in Reduce away from
    // zero.
    lumaGridWidth_ = GridSize(lumaWidth, kGridColumns);
    lumaGridHeight_ = GridSize(lumaHeight, kGridRows);
    chromaGridWidth_ = GridSize(chromaWidth, kGridColumns);
    chromaGridHeight_ = GridSize(chromaHeight, kGridRows);
    const std::uint32_t widths[3] = {lumaGridWidth_, chromaGridWidth_, chromaGridWidth_};
    const std::uint32_t heights[3] = {lumaGridHeight_, chromaGridHeight_, chromaGridHeight_};
    for (int plane = 0; plane < 3; ++plane) {
        try {
            grids_[plane].assign(static_cast<std::size_t>(widths[plane]) * heights[plane], 0);
        } catch (const std::bad_alloc&) {
            Reset();
            return KelixResult::kGenericOutOfMemory;
        }
        // The grid is packed, so its width is also passed as the pitch. Reset also releases the
        // planes already set up.
        if (!components_[plane].Configure(widths[plane], heights[plane], widths[plane], 1)) {
            Reset();
            return KelixResult::kGenericOutOfMemory;
        }
    }
    configured_ = true;
    return 0;
}

void SHOTCHANGESUPPORT::Reduce(const std::uint8_t* plane, std::uint8_t* grid,
                               std::uint32_t planeWidth, std::uint32_t planeHeight,
                               std::uint32_t gridWidth, std::uint32_t gridHeight) {
    // For 240 rows and 34 cells the cell height is 7, so 238 rows are read and the last two are
    // left out.
    const std::uint32_t cellWidth = planeWidth / gridWidth;
    const std::uint32_t cellHeight = planeHeight / gridHeight;
    const std::uint32_t cellSamples = cellWidth * cellHeight;
    for (std::uint32_t r = 0; r < gridHeight; ++r) {
        for (std::uint32_t c = 0; c < gridWidth; ++c) {
            std::uint32_t sum = 0;
            for (std::uint32_t y = 0; y < cellHeight; ++y) {
                const std::uint8_t* row =
                    plane + static_cast<std::size_t>(r * cellHeight + y) * planeWidth +
                    static_cast<std::size_t>(c) * cellWidth;
                std::uint32_t x = 0;
                // Eight at a time where the cell allows: the compiler keeps
                // the partial sums in registers.
                for (; x + 8 <= cellWidth; x += 8)
                    sum += row[x] + row[x + 1] + row[x + 2] + row[x + 3] + row[x + 4] + row[x + 5] +
                           row[x + 6] + row[x + 7];
                // Takes what the groups of eight leave: 2 samples of a cell 10 wide, or the whole
                // row of a cell narrower than 8.
                for (; x < cellWidth; ++x) sum += row[x];
            }
            // The sum is at most 255 times cellSamples, so the quotient fits a byte.
            grid[static_cast<std::size_t>(r) * gridWidth + c] =
                static_cast<std::uint8_t>(sum / cellSamples);
        }
    }
}

std::int32_t SHOTCHANGESUPPORT::Process(const std::uint8_t* y, const std::uint8_t* u,
                                        const std::uint8_t* v, PlaneStatistics out[3]) {
    if (!configured_) return KelixResult::kGenericNotInitialised;
    if (y == nullptr || u == nullptr || v == nullptr || out == nullptr)
        return KelixResult::kGenericAborted;
    Reduce(y, grids_[0].data(), lumaWidth_, lumaHeight_, lumaGridWidth_, lumaGridHeight_);
    Reduce(u, grids_[1].data(), chromaWidth_, chromaHeight_, chromaGridWidth_, chromaGridHeight_);
    Reduce(v, grids_[2].data(), chromaWidth_, chromaHeight_, chromaGridWidth_, chromaGridHeight_);
    // Stops at the first plane that fails; the components of later planes have then not been given
    // this picture.
    for (int plane = 0; plane < 3; ++plane)
        if (!components_[plane].Process(grids_[plane].data(), &out[plane]))
            return KelixResult::kGenericAborted;
    return 0;
}

void SHOTCHANGESUPPORT::Reset() {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    for (auto& grid : grids_) std::vector<std::uint8_t>().swap(grid);
    for (auto& component : components_) component.Reset();
    lumaWidth_ = lumaHeight_ = chromaWidth_ = chromaHeight_ = 0;
    lumaGridWidth_ = lumaGridHeight_ = chromaGridWidth_ = chromaGridHeight_ = 0;
    configured_ = false;
}
