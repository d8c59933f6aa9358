#pragma once

#include <cstdint>

// The fields of a mux profile that the MXF model and its essence indexers
// read. The multiplexer fills one from its profile table (and its video
// configuration) and hands it to the indexer's Configure, with the number of
// sound elements per edit unit beside it.
namespace MXF {

class Indexer;

// Makes a new indexer owned by the caller (no reference count of its own).
using IndexerFactory = Indexer* (*)();

struct MuxProfile {
    int32_t editRateNumerator = 25;
    int32_t editRateDenominator = 1;
    // Edit units of the file; -1 when unknown.
    int64_t duration = -1;
    // KLV alignment grid of partitions and fill items; 0 means no fill.
    int32_t kag = 0;
    // 1: sound elements get no position-table entries (locked sound).
    int32_t locked = 0;
    // The elements of an edit unit have a constant size.
    uint8_t constantBytes = 0;
    IndexerFactory indexerFactory = nullptr;
};

}  // namespace MXF
