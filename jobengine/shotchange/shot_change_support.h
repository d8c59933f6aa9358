#pragma once

#include <cstdint>
#include <vector>

#include "framework/core/result_codes.h"
#include "jobengine/shotchange/shot_change_component.h"

namespace KelixResult {
inline constexpr std::int32_t kGenericNotInitialised =
    Code(0xB0000002);                                                  // "Generic: not initialised"
inline constexpr std::int32_t kGenericOutOfMemory = Code(0xB0000003);  // "Generic: out of memory"
}  // namespace KelixResult

// Reduces the planes of a YUV 4:2:0 picture to grids of at most 44 x 36
// cell averages and measures each grid against the previous picture's.
class SHOTCHANGESUPPORT {
public:
    static constexpr std::uint32_t kGridColumns = 44;
    static constexpr std::uint32_t kGridRows = 36;

    // Cells per grid side: the smallest divisor that leaves at most `limit`.
    static std::uint32_t GridSize(std::uint32_t samples, std::uint32_t limit) {
        const std::uint32_t divisor = samples <= limit ? 1 : (samples + limit - 1) / limit;
        return samples / divisor;
    }

    // Resets when configured, then sizes the grids. A plane of width or
    // height 0 is refused (its mean would divide by zero) with
    // kGenericFailed; memory failures give kGenericOutOfMemory.
    std::int32_t Configure(std::uint32_t lumaWidth, std::uint32_t lumaHeight,
                           std::uint32_t chromaWidth, std::uint32_t chromaHeight);
    // Planes are packed rows (pitch = plane width). Statistics go to
    // out[0..2] for Y, U and V.
    std::int32_t Process(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                         PlaneStatistics out[3]);
    // Grid cell (r, c) = floor of the average of its cw x ch samples, with
    // cw = W / gw and ch = H / gh; samples beyond the cells are unused.
    static void Reduce(const std::uint8_t* plane, std::uint8_t* grid, std::uint32_t planeWidth,
                       std::uint32_t planeHeight, std::uint32_t gridWidth,
                       std::uint32_t gridHeight);
    void Reset();

    bool IsConfigured() const { return configured_; }
    std::uint32_t LumaGridWidth() const { return lumaGridWidth_; }
    std::uint32_t LumaGridHeight() const { return lumaGridHeight_; }
    std::uint32_t ChromaGridWidth() const { return chromaGridWidth_; }
    std::uint32_t ChromaGridHeight() const { return chromaGridHeight_; }

private:
    std::uint32_t lumaWidth_ = 0, lumaHeight_ = 0, chromaWidth_ = 0, chromaHeight_ = 0;
    std::uint32_t lumaGridWidth_ = 0, lumaGridHeight_ = 0;
    std::uint32_t chromaGridWidth_ = 0, chromaGridHeight_ = 0;
    std::vector<std::uint8_t> grids_[3];
    ShotChangeLibrary::ShotChangeComponent components_[3];
    bool configured_ = false;
};
