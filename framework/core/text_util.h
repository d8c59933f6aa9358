#pragma once

#include <cstddef>
#include <cstdint>

// Small text and byte helpers shared by the framework strings and parsers.

// Bytes of a NUL-terminated text (0 for null).
std::size_t TextLength(const char* text);
// UTF-16 units of a NUL-terminated UTF-16 text (0 for null).
std::size_t WideTextLength(const char16_t* text);
// Little-endian values at any alignment.
std::uint64_t ReadLE64(const void* bytes);
std::uint32_t ReadLE32(const void* bytes);
// Decimal byte count, with an optional "k"/"K" (x1024) or "m"/"M" (x1048576)
// suffix when allowSuffix is set. False for null, empty, trailing characters,
// or a value that does not fit 64 bits.
bool ParseByteCount(const char* text, std::uint64_t* value, bool allowSuffix);
