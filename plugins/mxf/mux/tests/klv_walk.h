/*
 * Splits a byte vector into key, length and value triplets, then picks out the ones a test wants
 * by key. WalkTriplets comes first and fills the list that PartitionPacks and WithPrefix filter,
 * both keeping file order. A Triplet copies its key but holds only the offset of its value, so
 * PartitionPacks needs the same bytes passed in again.
 */
#pragma once

// Reads a written file back at the top level: every KLV triplet with its
// offset, and the partition packs among them.

#include <cstdint>
#include <vector>

#include "formats/mxf/partition.h"

namespace muxtest {

struct Triplet {
    std::uint64_t offset = 0;
    std::uint8_t key[16] = {};
    std::uint64_t valueOffset = 0;
    std::uint64_t length = 0;
};

struct PackAt {
    std::uint64_t offset = 0;
    std::uint8_t kind = 0;    // key byte 13: 2 header, 3 body, 4 footer
    std::uint8_t status = 0;  // key byte 14
    MXF::PartitionPack pack;
};

// False when a length runs past the end.
inline bool WalkTriplets(const std::vector<std::uint8_t>& f, std::vector<Triplet>& out) {
    std::uint64_t at = 0;
    while (at + 17 <= f.size()) {
        Triplet t;
        t.offset = at;
        std::copy(f.begin() + static_cast<std::ptrdiff_t>(at),
                  f.begin() + static_cast<std::ptrdiff_t>(at + 16), t.key);
        std::uint64_t p = at + 16;
        const std::uint8_t first = f[p++];
        if (first < 0x80) {
            t.length = first;
        } else {
            // Long form: the low seven bits count the big-endian length bytes that follow, so 83
            // 00 01 00 gives n = 3 and a length of 256.
            const int n = first & 0x7f;
            if (n > 8 || p + static_cast<std::uint64_t>(n) > f.size()) return false;
            for (int i = 0; i < n; ++i) t.length = (t.length << 8) | f[p++];
        }
        t.valueOffset = p;
        if (p + t.length > f.size()) return false;
        out.push_back(t);
        at = p + t.length;
    }
    // One to sixteen leftover bytes end the loop but make the walk fail; an empty file passes with
    // no triplets.
    return at == f.size();
}

inline bool IsPartitionKey(const std::uint8_t* key) {
    static const std::uint8_t prefix[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01,
                                            0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};
    return std::equal(prefix, prefix + 13, key) && key[13] >= 2 && key[13] <= 4;
}

inline std::vector<PackAt> PartitionPacks(const std::vector<std::uint8_t>& f,
                                          const std::vector<Triplet>& triplets) {
    std::vector<PackAt> packs;
    for (const Triplet& t : triplets) {
        // DecodePartitionPack gets a pointer without a length, so short values have to be dropped
        // before the call.
        if (!IsPartitionKey(t.key) || t.length < 80) continue;
        PackAt p;
        p.offset = t.offset;
        p.kind = t.key[13];
        p.status = t.key[14];
        p.pack = MXF::DecodePartitionPack(f.data() + t.valueOffset);
        packs.push_back(p);
    }
    return packs;
}

// The triplets whose keys start with the prefix.
inline std::vector<Triplet> WithPrefix(const std::vector<Triplet>& triplets,
                                       const std::vector<std::uint8_t>& prefix) {
    // The prefix may hold at most 16 bytes, because the comparison runs over its whole length.
    std::vector<Triplet> found;
    for (const Triplet& t : triplets)
        if (std::equal(prefix.begin(), prefix.end(), t.key)) found.push_back(t);
    return found;
}

}  // namespace muxtest
