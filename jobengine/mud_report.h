#pragma once

#include <cstdint>
#include <cstdio>

#include "contract/video_config.h"

// The job run's console report: lines written only when there is a stream.
namespace MUDREPORT {

// Status lines go nowhere without a stream.
class Report {
public:
    explicit Report(std::FILE* stream) : stream_(stream) {}
    template <class... Args>
    void Line(const char* format, Args... args) {
        if (stream_ != nullptr) std::fprintf(stream_, format, args...);
    }
    void Flush() {
        if (stream_ != nullptr) std::fflush(stream_);
    }

private:
    std::FILE* stream_;
};

// The picture's dimensions and aspects checked and reported: the error
// line and 0xB0180034 or 0xB018002A for a bad value, else the dimension
// lines, at most one mismatch warning, and 0.
std::int32_t CheckDimensions(const VIDEOCONFIG& video, Report& report);

}  // namespace MUDREPORT
