#pragma once

#include <cstdint>

#include "formats/mxf/mxf_obj.h"

namespace MXF {

// Hands out the instance UIDs of one writer: a random version-4 UID made
// once, then the same UID with its last three bytes counted up, so the
// UIDs of one file differ from each other and from every other file's.
class MXFUtil {
public:
    MXFUtil() = default;

    // The next UID; the first call draws the random base.
    UL NewInstanceUID();
    // Takes this base instead of a random one (version and variant are
    // forced on it all the same).
    void SeedInstanceUID(const UL& base);

protected:
    ~MXFUtil() = default;

private:
    bool seedNeeded_ = true;
    UL uid_{};
};

}  // namespace MXF
