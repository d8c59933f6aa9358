#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace QXLibrary {

// The diagnostic log a file socket writes to once it is attached with
// SetOption(kSocketOptionLog, pointer to this object). Each line is
// "[" elapsed milliseconds ":" socket identification "] " message. The owner
// opens and closes the stream and keeps the log alive while sockets use it.
class SEEKABLEFILELOG {
public:
    explicit SEEKABLEFILELOG(std::FILE* stream);
    SEEKABLEFILELOG(const SEEKABLEFILELOG&) = delete;
    SEEKABLEFILELOG& operator=(const SEEKABLEFILELOG&) = delete;

    // One whole line; lines of several sockets never interleave.
    void WriteLine(const char* identification, const char* message);
    std::uint64_t ElapsedMilliseconds() const;

private:
    std::mutex mutex_;
    std::FILE* stream_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace QXLibrary
