/*
 * Gathers output bytes in one fixed heap block; once it runs full, the caller must send and Clear
 * it before offering the rest.
 */
#include "plugins/mxf/mux/output_staging.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace MXFMux {

bool OutputStaging::Allocate() {
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) uint8_t[kSize]);
        fill_ = 0;
    }
    return IsAllocated();
}

void OutputStaging::Free() {
    buffer_.reset();
    fill_ = 0;
}

uint32_t OutputStaging::Append(const uint8_t* bytes, uint32_t count) {
    if (!buffer_) return 0;
    // With 16,000 bytes held, an offer of 1,000 takes 384.
    const uint32_t taken = std::min(count, kSize - fill_);
    std::memcpy(buffer_.get() + fill_, bytes, taken);
    fill_ += taken;
    return taken;
}

}  // namespace MXFMux
