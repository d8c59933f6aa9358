#pragma once
// H.264 profiles, as the parsers of sequence parameter sets need them.

#include <cstdint>

namespace AVC {

// Profiles whose sequence parameter sets carry chroma_format_idc, the bit depths and the
// scaling matrices.
inline bool HighProfile(std::uint32_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 144:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

}  // namespace AVC
