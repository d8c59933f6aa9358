#pragma once

#include <cstdint>

// The control entries of the recording codec library, for the tests that
// load it (by the same path, so they reach the encoder's copy).
namespace recordingcodec {

// Forgets calls, settings and script; echo off, no failures.
using ResetFn = void (*)();
// The calls so far, one a line ("h264OutVideoPutFrame IYUV 720x576",
// "aacOutAudioPutBytes 288", ...).
using CallsFn = const char* (*)();
// The settings record the last New got (0: H.264, 1: AAC); null before one.
using SettingsFn = const std::uint8_t* (*)(std::int32_t library);
// A unit of bytes written during PutFrame call number `call` (from 0; -1 at
// Flush), in pieces of at most `piece` bytes, then closed with the times.
using QueueUnitFn = void (*)(std::int32_t call, const std::uint8_t* bytes, std::uint32_t length,
                             std::uint32_t piece, std::int64_t start, std::int64_t end);
// Echo: every picture gives at once a small access unit with its times
// (delimiter, then an IDR slice header and the picture's first four bytes);
// every 1,024 samples per channel give one 8-byte AAC frame.
using EchoFn = void (*)(std::int32_t on);
// The named entry returns status from now on (New: null for non-zero).
using FailFn = void (*)(const char* entry, std::int32_t status);
// The priming the AAC New reports in the settings record (0 after a reset).
using AacDelayFn = void (*)(std::int32_t samples);

}  // namespace recordingcodec
