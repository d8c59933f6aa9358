#include "formats/mxf/mxf_util.h"

#include "platform/os/uuid_source.h"

namespace MXF {

void MXFUtil::SeedInstanceUID(const UL& base) {
    uid_ = base;
    uid_.bytes[6] = static_cast<uint8_t>((uid_.bytes[6] & 0x0f) | 0x40);
    uid_.bytes[8] = static_cast<uint8_t>((uid_.bytes[8] & 0x0f) | 0x80);
    seedNeeded_ = false;
}

UL MXFUtil::NewInstanceUID() {
    if (seedNeeded_) {
        UL base{};
        // Without random bytes the counter still keeps the file's UIDs apart.
        if (!platform::UuidCreate(base.bytes)) base = UL{};
        SeedInstanceUID(base);
    }
    // A 24-bit big-endian counter in the last three bytes; it wraps within
    // them and never touches byte 12.
    const uint32_t counter = (static_cast<uint32_t>(GetBE(uid_.bytes + 13, 3)) + 1) & 0xffffff;
    PutBE(uid_.bytes + 13, counter, 3);
    return uid_;
}

}  // namespace MXF
