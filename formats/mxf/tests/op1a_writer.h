#pragma once

// A test-only OP1a writer over the file image: header partition with the
// header metadata, body partitions of frame-wrapped edit units (picture,
// sound, fill), the index segments built from the known key frames in the
// footer partition (or by an essence indexer, as the multiplexer drives it),
// and the random index pack.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/mxf/data_sink.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/mux_profile.h"

namespace mxf_test {

struct Op1aOptions {
    int32_t editRateNumerator = 25;
    int32_t editRateDenominator = 1;
    // One access unit per edit unit, and which of them are key frames.
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<bool> keyFrames;
    uint32_t width = 1280;
    uint32_t height = 720;
    // Interleaved 24-bit samples at 48 kHz; this many bytes per edit unit.
    std::vector<uint8_t> audio;
    uint32_t audioChannels = 2;
    uint32_t audioBytesPerEditUnit = 1920 * 6;
    int64_t startTimecode = 0;
    uint16_t timecodeBase = 25;
    bool dropFrame = false;
    uint32_t kag = 512;
    uint32_t editUnitsPerBody = 50;
    // Edit unit index -> the total its fill item is to take (the picture
    // gets trailing zero bytes, which an Annex B stream allows).
    std::map<size_t, int64_t> forcedFill;
    // When not 0, the header metadata ends with a fill item of exactly this
    // many bytes (a reserved space) that still ends on the grid.
    int64_t headerReserve = 0;

    // The picture descriptor's essence container and coding.
    MXF::UL pictureContainer = MXF::Labels::kContainerAvcByteStreamFrame;
    MXF::UL pictureCoding = MXF::Labels::kCodingAvcHigh;
    // Every edit unit opens with a system-item set.
    bool systemItem = false;
    // Sound elements per edit unit, each with its own track (all carry the
    // same bytes).
    uint32_t soundElements = 1;
    // When not empty: the end of each element's slot in the edit unit
    // (picture, then each sound element), reached by a fill item after it;
    // this makes every edit unit the same size.
    std::vector<int64_t> slotEnds;
    // When set, this indexer builds the index segments instead of the
    // writer's own footer segments; its profile takes the writer's edit rate,
    // KAG and duration.
    MXF::MuxProfile profile;
    // The indexer is handed the body partitions too (to carry its segments).
    bool indexInBodies = true;
};

// Where the writer put things.
struct Op1aLayout {
    std::vector<uint64_t> partitions;  // header, bodies, footer
    uint64_t primer = 0;
    uint64_t rip = 0;
    uint64_t fileSize = 0;
    std::vector<uint64_t> editUnits;
    std::vector<int64_t> fillTotals;      // every fill item written, in order
    std::vector<uint64_t> streamOffsets;  // of each edit unit in the essence
    std::vector<uint64_t> editUnitSizes;
};

// Writes the file in two passes (the first finds the offsets); false when
// coding or writing fails.
bool WriteOp1aFile(const Op1aOptions& options, const std::string& path, Op1aLayout* layout);

// Access units of an Annex B H.264 stream, and whether each holds an IDR slice.
void SplitAccessUnits(const std::vector<uint8_t>& stream, std::vector<std::vector<uint8_t>>* units,
                      std::vector<bool>* keyFrames);

}  // namespace mxf_test
