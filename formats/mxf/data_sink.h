#pragma once

#include <cstdint>

// The byte sink every MXF write goes into. The multiplexer implements it over
// its output; tests implement it over memory or a file.
class MXFDataSinkI {
public:
    // True when every byte was taken.
    virtual bool Write(const void* bytes, int32_t count) = 0;
    // The file offset reached by everything handed to the sink so far.
    virtual int64_t Position() = 0;
    // The output failure state (0 none).
    virtual void Status(int32_t& status) = 0;

protected:
    ~MXFDataSinkI() = default;
};
