#pragma once
// The input file of a probe or job program: read whole, and only when it is a
// regular file of bounded size. A folder fails part way through a read, and a
// device such as /dev/zero or a pipe may never end; both are refused up front.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace hostinput {

// True when `path` is a regular file of at most `limit` bytes; else false with the reason
// in `error` (which names the path).
inline bool CheckRegularFile(const char* path, std::uint64_t limit, std::string& error) {
    const std::string name = path;
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(name, code);
    if (code) {
        error = "cannot open " + name + ": " + code.message();
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = name + " is not a regular file";
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(name, code);
    if (!code && size > limit) {
        error = name + " is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    return true;
}

// Reads `path` into `bytes`; false with the reason in `error` when CheckRegularFile
// refuses it, it grows past `limit` while read, or it cannot be read.
inline bool ReadRegularFile(const char* path, std::uint64_t limit, std::string& bytes,
                            std::string& error) {
    if (!CheckRegularFile(path, limit, error)) return false;
    const std::string name = path;
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        error = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(name, code);
    if (!code) bytes.reserve(static_cast<std::size_t>(size));
    char block[1 << 16];
    bool ok = true;
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) {
        if (n > limit - bytes.size()) {
            error = name + " is larger than " + std::to_string(limit) + " bytes";
            ok = false;
            break;
        }
        bytes.append(block, n);
    }
    if (ok && std::ferror(in)) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        ok = false;
    }
    std::fclose(in);
    return ok;
}

}  // namespace hostinput
