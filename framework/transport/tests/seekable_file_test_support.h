#pragma once

// Helpers of the file socket tests: files in a temporary folder, their bytes,
// and "file://" URLs for them.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "framework/core/tests/temp_folder.h"

namespace kelix_test {

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void AppendToFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Bytes that differ from position to position, repeatable by seed.
inline std::string PatternBytes(std::size_t n, unsigned seed = 1) {
    std::string bytes(n, '\0');
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

inline std::string FileUrl(const std::string& path, const std::string& query = "") {
    return "file://" + path + (query.empty() ? "" : "?" + query);
}

}  // namespace kelix_test
