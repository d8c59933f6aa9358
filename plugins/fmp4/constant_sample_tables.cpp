// The sample tables of a track whose samples have one constant size, such as
// uncompressed sound: every sample lasts one media unit, and each queued
// block is one chunk of whole samples, so the tables need no entry per
// sample.
#include <cstdint>
#include <utility>
#include <vector>

#include "plugins/fmp4/track_info.h"

namespace QT {

bool TRACKINFO_BASE::ConstantSamplesPerChunk(std::vector<std::uint32_t>* counts) const {
    const std::int64_t size = constants.constantSampleSize;
    if (size <= 0) return false;
    counts->clear();
    counts->reserve(sizes.size());
    for (std::int32_t bytes : sizes) {
        if (bytes < 0 || bytes % size != 0) return false;
        counts->push_back(static_cast<std::uint32_t>(bytes / size));
    }
    return true;
}

// "stts" with one entry {every sample, duration 1}; none for an empty track.
std::uint32_t TRACKINFO_BASE::WriteConstantTimeToSample(bool measureOnly) {
    std::vector<std::uint32_t> counts;
    if (!ConstantSamplesPerChunk(&counts)) return 0;
    std::uint64_t samples = 0;
    for (std::uint32_t n : counts) samples += n;
    if (samples > UINT32_MAX) return 0;
    const std::uint32_t entries = samples > 0 ? 1 : 0;
    return LeafBox(header_, measureOnly, "stts", 16 + 8 * entries, [&](BoxFields& f) {
        f.U32(0).U32(entries);
        if (entries > 0) f.U32(static_cast<std::uint32_t>(samples)).U32(1);
    });
}

// "stsc" in run form: an entry only where the samples per chunk change.
std::uint32_t TRACKINFO_BASE::WriteConstantSampleToChunk(bool measureOnly) {
    std::vector<std::uint32_t> counts;
    if (!ConstantSamplesPerChunk(&counts)) return 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // first chunk, samples per chunk
    for (std::size_t chunk = 0; chunk < counts.size(); ++chunk)
        if (runs.empty() || runs.back().second != counts[chunk])
            runs.emplace_back(static_cast<std::uint32_t>(chunk + 1), counts[chunk]);
    const auto n = static_cast<std::uint32_t>(runs.size());
    return LeafBox(header_, measureOnly, "stsc", 16 + 12 * n, [&](BoxFields& f) {
        f.U32(0).U32(n);
        for (const auto& run : runs) f.U32(run.first).U32(run.second).U32(1);
    });
}

// "stsz" with the constant size and the sample count, without a table.
std::uint32_t TRACKINFO_BASE::WriteConstantSampleSizes(bool measureOnly) {
    std::vector<std::uint32_t> counts;
    if (!ConstantSamplesPerChunk(&counts)) return 0;
    std::uint64_t samples = 0;
    for (std::uint32_t n : counts) samples += n;
    if (samples > UINT32_MAX) return 0;
    return LeafBox(header_, measureOnly, "stsz", 20, [&](BoxFields& f) {
        f.U32(0)
            .U32(static_cast<std::uint32_t>(constants.constantSampleSize))
            .U32(static_cast<std::uint32_t>(samples));
    });
}

}  // namespace QT
