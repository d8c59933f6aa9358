#pragma once

#include <cstddef>

// The callback record a codec library receives from its host: memory comes
// from the host, and the library reports its messages through the host.
namespace platform::codecs {

using AllocateFn = void* (*)(void* context, std::size_t size);
using ReleaseFn = void (*)(void* context, void* memory);
using ReallocateFn = void* (*)(void* context, void* memory, std::size_t size);
// Error, warning, information, progress and debug messages, printf-style.
using MessageFn = void (*)(void* context, const char* format, ...);

// 224 bytes on a 64-bit build: the context, then 27 entries.
struct CallbackRecord {
    void* context = nullptr;
    AllocateFn allocate = nullptr;
    ReleaseFn release = nullptr;
    ReallocateFn reallocate = nullptr;
    void* unused[2] = {nullptr, nullptr};
    MessageFn message[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    void* reserved[17] = {};
};
static_assert(sizeof(CallbackRecord) == 28 * sizeof(void*));

}  // namespace platform::codecs

#include <cstdint>

namespace platform::codecs {

// The output stream a codec library writes its coded bytes through: nine
// pointer-sized entries, each taking the record itself first. A library asks
// for the free space, requests n bytes (a write position, null when they do
// not fit), writes them and confirms them; information entries mark points of
// the stream (an end of an access unit carries the picture's times).
struct bufstream;
using StreamSpaceFn = std::uint32_t (*)(bufstream* stream);
using StreamRequestFn = std::uint8_t* (*)(bufstream* stream, std::uint32_t n);
using StreamConfirmFn = std::uint32_t (*)(bufstream* stream, std::uint32_t n);
using StreamCopyFn = std::uint32_t (*)(bufstream* stream, const std::uint8_t* data,
                                       std::uint32_t n);
using StreamInformationFn = std::uint32_t (*)(bufstream* stream, std::uint32_t offset,
                                              std::uint32_t identifier, void* record);
using StreamUnusedFn = void (*)(bufstream* stream);

struct bufstream {
    StreamSpaceFn freeSpace = nullptr;
    StreamRequestFn request = nullptr;
    StreamConfirmFn confirm = nullptr;
    StreamCopyFn copyBytes = nullptr;
    StreamSpaceFn freeSpace2 = nullptr;
    StreamInformationFn information = nullptr;
    void* reserved = nullptr;
    StreamUnusedFn unused7 = nullptr;
    StreamUnusedFn unused8 = nullptr;
};
static_assert(sizeof(bufstream) == 9 * sizeof(void*));

// The information identifier that closes an access unit; its record starts
// with the picture's start and end (two int64 values).
inline constexpr std::uint32_t kEndOfAccessUnit = 0x0F000000;

// What goes with each picture: identifier 18 and the picture's times.
struct FrameTimes {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t reserved = 0;
};
struct FrameInformation {
    std::int32_t identifier = 18;
    FrameTimes* times = nullptr;
};

// The H.264 encoder library's entries.
namespace avc {
inline constexpr std::size_t kSettingsSize = 8624;
// Picture sizes the library codes: even (4:2:0) and x264's bounds on each
// side (it refuses 16386 and takes 16384 whatever the level).
inline constexpr std::int32_t kSmallestSide = 2, kLargestSide = 16384;
using NewFn = void* (*)(CallbackRecord* callbacks, void* settings, std::int32_t, std::int32_t,
                        std::int32_t, std::int32_t);
using InitFn = std::int32_t (*)(void* instance, bufstream* stream, std::int32_t);
using FreeFn = void (*)(void* instance);
using DefaultSettingsFn = std::int32_t (*)(std::int32_t preset, std::int32_t width,
                                           std::int32_t height, double frameRate, std::int32_t,
                                           CallbackRecord* callbacks, void* settings,
                                           std::int32_t* detail);
using CheckSettingsFn = std::int32_t (*)(CallbackRecord* callbacks, void* settings,
                                         std::int32_t mode, std::int32_t);
using PutFrameFn = std::int32_t (*)(void* instance, const std::uint8_t* picture,
                                    std::int32_t lineSize, std::int32_t width, std::int32_t height,
                                    std::uint32_t fourcc, FrameInformation* information);
using FlushFn = std::int32_t (*)(void* instance, std::int32_t);
using DoneFn = std::int32_t (*)(void* instance, std::int32_t);

// Settings fields the host writes (byte offsets into the record).
inline constexpr std::size_t kBFrames = 0, kProfile = 4, kGopSize = 8, kSpan = 12, kWidth = 24,
                             kHeight = 28, kFrameRate = 32, kRateMode = 72, kBitRate = 84,
                             kMaxBitRate = 92, kAspectX = 112, kAspectY = 116, kVideoFormat = 120,
                             kColourBlock = 1956, kColourBlock2 = 2108, kColourPrimaries = 0,
                             kColourTransfer = 36, kColourMatrix = 40, kNotTableAspect = 2260,
                             kPictureKind = 2564, kIdrInterval = 4408, kThreads = 4600;
inline constexpr std::size_t kColourBlockSize = 152;
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}
inline constexpr std::uint32_t kIYUV = FourCC('I', 'Y', 'U', 'V');
inline constexpr std::uint32_t kGRAY = FourCC('G', 'R', 'A', 'Y');
}  // namespace avc

// The AAC encoder library's entries.
namespace aac {
inline constexpr std::size_t kSettingsSize = 256;
using DefaultsFn = void (*)(void* settings, std::int32_t);
using CheckSettingsFn = std::int32_t (*)(CallbackRecord* callbacks, void* settings, std::int32_t,
                                         std::int32_t sampleRate, std::int32_t, void*);
using NewFn = void* (*)(CallbackRecord* callbacks, void* settings, std::int32_t, std::int32_t,
                        std::int32_t sampleRate);
using InitFn = std::int32_t (*)(void* instance, bufstream* stream);
using PutBytesFn = std::int32_t (*)(void* instance, const std::uint8_t* data, std::uint32_t length);
using DoneFn = std::int32_t (*)(void* instance, std::int32_t);
using FreeFn = void (*)(void* instance);

inline constexpr std::size_t kChannels = 0, kOutputKind = 4, kBitRateIndex = 12;
// Written by New (32-bit): the samples per channel of silence the library
// codes ahead of the first input sample (its priming), so that frame k holds
// the input from k x 1,024 minus this. The host clears it before New.
inline constexpr std::size_t kEncoderDelay = 64;
// Kilobits per second of bit-rate index i (1 to 31) at kBitRates[i - 1].
inline constexpr std::int32_t kBitRates[31] = {
    6,  7,   8,   10,  12,  14,  16,  20,  24,  28,  32,  40,  48,  56,  64,  80,
    96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896, 1024};
}  // namespace aac

}  // namespace platform::codecs
