#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hostsdk/exporter_host.h"

// The editor's importer interface as this system uses it: the entry an
// importer module exports, the standard parameters every selector receives,
// the selectors' records as the host lays them out (packed, byte offsets as
// the host reads them), and the suites the importer takes through the basic
// suite. Texts the user sees and file paths are UTF-16.
namespace hostsdk {

inline constexpr Result kImportSuccess = 0;
inline constexpr Result kImportUnsupported = 3;  // no importer, or selector not handled
inline constexpr Result kImportBadFormatIndex = 301;
// A frame the importer cannot give now (selector 47, asynchronous completion):
// the host asks for it again.
inline constexpr Result kImportFrameNotReady = 3;

enum ImportSelector : std::int32_t {
    kImpInit = 0,
    kImpShutdown = 1,
    kImpStillImage = 5,
    kImpQuietFile = 8,
    kImpCloseFile = 9,
    kImpFileType = 14,
    kImpAudio = 25,
    kImpPixelFormat = 27,
    kImpNothing28 = 28,
    kImpNothing36 = 36,
    kImpFileInfo = 37,
    kImpPrivateSettings = 38,
    kImpOpenFile = 39,
    kImpFrameSize = 45,
    kImpAsyncSource = 46,
    kImpFrame = 47,
    kImpPeaks = 49,
    kImpTimecode = 52,
    kImpFileIdentity = 57,
};

// A movable block of host memory: the address of the block's address.
using HostHandle = char**;

// The memory functions of the standard parameters.
struct ImportMemoryFunctions {
    HostHandle (*NewHandle)(std::uint32_t size);
    void (*DisposeHandle)(HostHandle handle);
    std::uint32_t (*HandleSize)(HostHandle handle);
};

struct ImportSuites {
    std::int32_t suitesVersion;
    ImportMemoryFunctions* memory;
    // The suite provider: null when the host has none to give.
    BasicSuite* basicSuite;
};

struct ImportStandardParameters {
    std::int32_t interfaceVersion;
    ImportSuites* suites;
};

using ImportEntry = Result (*)(std::int32_t selector, ImportStandardParameters* standard,
                               void* param1, void* param2);
inline constexpr const char* kImportEntryName = "xImportEntry";

// Bounds of a host frame.
struct FrameRect {
    std::int32_t left, top, right, bottom;
};

// A host frame is an opaque pointer the PPix suites create and read.
using HostFrame = void*;

// "Premiere PPix Suite" 1. Its first two calls are those the exporter makes;
// the importer also reads bounds and disposes of frames.
struct ImportPPixSuite {
    Result (*PixelData)(const void* frame, std::int32_t access, char** data);
    Result (*RowStride)(const void* frame, std::int32_t* rowBytes);
    Result (*Bounds)(const void* frame, FrameRect* bounds);
    Result (*Dispose)(void* frame);
};

// "Premiere PPix Creator Suite" 1.
struct PPixCreatorSuite {
    Result (*CreateFrame)(HostFrame* frame, std::int32_t access, std::uint32_t pixelFormat,
                          const FrameRect* bounds);
};

// "Premiere PPix Cache Suite" 8: decoded frames keyed by importer
// identifier, stream index and frame number. A frame taken from the cache
// belongs to the caller, who disposes of it; adding keeps the caller's frame.
struct PPixCacheSuite {
    Result (*AddFrame)(std::int32_t importerId, std::int32_t streamIndex, HostFrame frame,
                       std::int64_t frameNumber);
    // 0 with a frame, another value when the cache does not hold it.
    Result (*GetFrame)(std::int32_t importerId, std::int32_t streamIndex, std::int64_t frameNumber,
                       HostFrame* frame);
};

// "Importer File Manager Suite" 4 and 2: the importer only holds it and
// calls the third entry once at initialisation.
struct ImportFileManagerSuite {
    Result (*FileChanged)(const char16_t* path);
    Result (*FileClosed)(const char16_t* path);
    Result (*SessionNumber)(std::int32_t* number);
};

// ErrorSuite ("Premiere Error Suite" 3) and TimeSuite ("Premiere Time
// Suite" 1) are the exporter's tables.

inline constexpr std::uint32_t kEventInformation = 1;
inline constexpr std::uint32_t kEventError = 3;

#pragma pack(push, 1)

// Selector 0, parameter 1: what the importer can do, one 32-bit field each.
struct ImporterInfoRecord {
    std::int32_t field[26];  // byte offset 4 * i
    std::int32_t& At(std::size_t byteOffset) { return field[byteOffset / 4]; }
};
static_assert(sizeof(ImporterInfoRecord) == 104);

// Selector 14, parameter 2.
struct FileTypeRecord {
    std::uint32_t fileType;
    std::uint32_t flags;
    std::int32_t third;
    char formatName[256];
    char shortName[32];
    char extension[256];
};
static_assert(offsetof(FileTypeRecord, flags) == 4);
static_assert(offsetof(FileTypeRecord, third) == 8);
static_assert(offsetof(FileTypeRecord, formatName) == 12);
static_assert(offsetof(FileTypeRecord, shortName) == 268);
static_assert(offsetof(FileTypeRecord, extension) == 300);

// Selector 27, parameter 2.
struct PixelFormatRecord {
    std::uint8_t reserved[8];
    std::uint32_t pixelFormat;
};
static_assert(offsetof(PixelFormatRecord, pixelFormat) == 8);

// Selector 38, parameter 2.
struct PrivateSettingsRecord {
    std::uint8_t* data;
    std::int32_t size;
};
static_assert(offsetof(PrivateSettingsRecord, size) == 8);

// Selector 39, parameter 2.
struct OpenFileRecord {
    std::uint8_t reserved0[8];
    std::uint32_t fileType;
    const char16_t* path;
    std::int64_t fileHandle;
    std::uint8_t reserved28[8];
    HostHandle privateData;
    std::uint8_t reserved44[4];
    std::int32_t accessMode;
    std::int32_t importerId;
};
static_assert(offsetof(OpenFileRecord, fileType) == 8);
static_assert(offsetof(OpenFileRecord, path) == 12);
static_assert(offsetof(OpenFileRecord, fileHandle) == 20);
static_assert(offsetof(OpenFileRecord, privateData) == 36);
static_assert(offsetof(OpenFileRecord, accessMode) == 48);
static_assert(offsetof(OpenFileRecord, importerId) == 52);

// Selector 37, parameter 2.
struct FileInfoRecord {
    std::uint8_t hasVideo;
    std::uint8_t hasAudio;
    std::int32_t width;
    std::int32_t height;
    std::uint8_t reserved10[2];
    std::int16_t depth;
    std::uint32_t subType;
    std::uint8_t byte18;
    std::uint8_t reserved19[3];
    std::uint8_t byte22;
    std::uint8_t reserved23[8];
    std::int16_t word31;
    std::uint8_t reserved33;
    std::int32_t aspectNumerator;
    std::int32_t aspectDenominator;
    std::uint8_t reserved42[8];
    std::int32_t asyncCapable;
    std::int64_t value54;
    std::uint8_t reserved62[100];
    std::int32_t rate;
    std::int32_t scale;
    std::int32_t duration;
    std::int32_t channels;
    float sampleRate;
    std::int32_t sampleType;
    std::int64_t sampleFrames;
    std::int32_t value194;
    HostHandle privateData;
    std::uint8_t reserved206[8];
    std::uint8_t byte214;
    std::int32_t streamIndex;
    std::uint8_t byte219;
    std::uint8_t reserved220[4615];
    std::uint8_t growing;
    std::uint8_t reserved4836[513];
    std::int64_t frameCount;
};
static_assert(offsetof(FileInfoRecord, width) == 2);
static_assert(offsetof(FileInfoRecord, height) == 6);
static_assert(offsetof(FileInfoRecord, depth) == 12);
static_assert(offsetof(FileInfoRecord, subType) == 14);
static_assert(offsetof(FileInfoRecord, byte18) == 18);
static_assert(offsetof(FileInfoRecord, byte22) == 22);
static_assert(offsetof(FileInfoRecord, word31) == 31);
static_assert(offsetof(FileInfoRecord, aspectNumerator) == 34);
static_assert(offsetof(FileInfoRecord, aspectDenominator) == 38);
static_assert(offsetof(FileInfoRecord, asyncCapable) == 50);
static_assert(offsetof(FileInfoRecord, value54) == 54);
static_assert(offsetof(FileInfoRecord, rate) == 162);
static_assert(offsetof(FileInfoRecord, scale) == 166);
static_assert(offsetof(FileInfoRecord, duration) == 170);
static_assert(offsetof(FileInfoRecord, channels) == 174);
static_assert(offsetof(FileInfoRecord, sampleRate) == 178);
static_assert(offsetof(FileInfoRecord, sampleType) == 182);
static_assert(offsetof(FileInfoRecord, sampleFrames) == 186);
static_assert(offsetof(FileInfoRecord, value194) == 194);
static_assert(offsetof(FileInfoRecord, privateData) == 198);
static_assert(offsetof(FileInfoRecord, byte214) == 214);
static_assert(offsetof(FileInfoRecord, streamIndex) == 215);
static_assert(offsetof(FileInfoRecord, byte219) == 219);
static_assert(offsetof(FileInfoRecord, growing) == 4835);
static_assert(offsetof(FileInfoRecord, frameCount) == 5349);

// Selector 45, parameter 1.
struct FrameSizeRecord {
    HostHandle privateData;
    std::uint8_t reserved8[12];
    std::int32_t sizeIndex;
    std::int32_t width;
    std::int32_t height;
};
static_assert(offsetof(FrameSizeRecord, sizeIndex) == 20);
static_assert(offsetof(FrameSizeRecord, width) == 24);
static_assert(offsetof(FrameSizeRecord, height) == 28);

// The asynchronous request entry selector 46 hands out.
using AsyncRequestEntry = Result (*)(std::int32_t kind, void* parameter);

// Selector 46, parameter 1.
struct AsyncSourceRecord {
    HostHandle privateData;
    std::uint8_t reserved8[8];
    AsyncRequestEntry entry;
    void* context;
};
static_assert(offsetof(AsyncSourceRecord, entry) == 16);
static_assert(offsetof(AsyncSourceRecord, context) == 24);

// What a frame request asks for.
struct FrameRequest {
    std::int32_t width;
    std::int32_t height;
    std::uint32_t pixelFormat;
};

// Selector 47, parameter 2; asynchronous kind 3 uses the same layout with
// the context in place of the per-open data.
struct FrameRecord {
    union {
        HostHandle privateData;
        void* context;
    };
    std::uint8_t reserved8[4];
    std::int64_t time;
    const FrameRequest* request;
    std::uint8_t reserved28[8];
    HostFrame* outFrame;
};
static_assert(offsetof(FrameRecord, time) == 12);
static_assert(offsetof(FrameRecord, request) == 20);
static_assert(offsetof(FrameRecord, outFrame) == 36);

// Asynchronous kind 0: the context, then a frame record's fields from 12 on.
struct AsyncStartRecord {
    void* context;
    std::uint8_t reserved8[4];
    FrameRecord frame;  // its time at 24, its request at 32
};
static_assert(offsetof(AsyncStartRecord, frame) + offsetof(FrameRecord, time) == 24);
static_assert(offsetof(AsyncStartRecord, frame) + offsetof(FrameRecord, request) == 32);

// Asynchronous kind 1.
struct AsyncCancelRecord {
    void* context;
    std::uint8_t reserved8[16];
    std::int64_t time;
};
static_assert(offsetof(AsyncCancelRecord, time) == 24);

// Selector 5, parameter 2.
struct StillImageRecord {
    std::uint8_t reserved0[4];
    std::int32_t value4;
    std::int32_t value8;
    std::uint8_t reserved12[32];
    std::int32_t value44;
    std::uint8_t* destination;
    std::int32_t rowBytes;
    std::uint32_t pixelFormat;
    std::uint8_t reserved64[28];
    HostHandle privateData;
};
static_assert(offsetof(StillImageRecord, value4) == 4);
static_assert(offsetof(StillImageRecord, value8) == 8);
static_assert(offsetof(StillImageRecord, value44) == 44);
static_assert(offsetof(StillImageRecord, destination) == 48);
static_assert(offsetof(StillImageRecord, rowBytes) == 56);
static_assert(offsetof(StillImageRecord, pixelFormat) == 60);
static_assert(offsetof(StillImageRecord, privateData) == 92);

// Selector 25, parameter 2.
struct AudioRecord {
    std::int64_t position;
    std::uint32_t count;
    float** buffers;
    HostHandle privateData;
};
static_assert(offsetof(AudioRecord, count) == 8);
static_assert(offsetof(AudioRecord, buffers) == 12);
static_assert(offsetof(AudioRecord, privateData) == 20);

// Selector 49, parameter 2.
struct PeaksRecord {
    HostHandle privateData;
    std::uint8_t reserved8[8];
    std::int64_t start;
    std::uint8_t reserved24[4];
    std::int32_t count;
    float** maximum;
    float** minimum;
};
static_assert(offsetof(PeaksRecord, start) == 16);
static_assert(offsetof(PeaksRecord, count) == 28);
static_assert(offsetof(PeaksRecord, maximum) == 32);
static_assert(offsetof(PeaksRecord, minimum) == 40);

// Selector 52, parameter 2.
struct TimecodeRecord {
    HostHandle privateData;
    std::uint8_t reserved8[8];
    char text[18];
    std::int32_t rate;
    std::int32_t scale;
    std::uint8_t byte42;
    std::uint8_t reserved43[17];
    std::int64_t value60;
    char16_t trackName[20];
    std::uint8_t byte108;
    std::uint8_t reserved109[39];
    char reelName[256];
    std::int32_t valid;
};
static_assert(offsetof(TimecodeRecord, text) == 16);
static_assert(offsetof(TimecodeRecord, rate) == 34);
static_assert(offsetof(TimecodeRecord, scale) == 38);
static_assert(offsetof(TimecodeRecord, byte42) == 42);
static_assert(offsetof(TimecodeRecord, value60) == 60);
static_assert(offsetof(TimecodeRecord, trackName) == 68);
static_assert(offsetof(TimecodeRecord, byte108) == 108);
static_assert(offsetof(TimecodeRecord, reelName) == 148);
static_assert(offsetof(TimecodeRecord, valid) == 404);

// Selector 57, parameter 1.
struct FileIdentityRecord {
    const char16_t* path;
    char identity[40];
};
static_assert(offsetof(FileIdentityRecord, identity) == 8);

#pragma pack(pop)

// The pixel format code 'bgra' (b, g, r, a in memory) is kPixelFormatBgra of
// exporter_host.h: both sides of the host share it.

}  // namespace hostsdk
