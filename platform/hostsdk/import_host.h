#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/hostsdk/importer_host.h"

// The editor's side of the importer interface on Linux: the basic suite as a
// table from (name, version) to suite tables with a count of every
// acquisition and release, the memory functions of the standard parameters,
// host frames (bottom row first, rows optionally padded), a frame cache, and
// the error events the importer sends. One host per process.
namespace hostsdk {

// Ticks per second, as the export host has them.
inline constexpr Ticks kImportTicksPerSecond = 30000000;

struct ImportEvent {
    std::uint32_t type = 0;
    std::u16string title;
    std::u16string text;
};

// A host frame as the suites hand it out: bounds, pixel format and rows.
// Memory row 0 is the picture's bottom row.
struct ImportFrame {
    FrameRect bounds{};
    std::uint32_t pixelFormat = 0;
    std::int32_t rowBytes = 0;
    std::vector<std::uint8_t> pixels;
};

class ImportHost {
public:
    // The process's host, reset to a fresh state.
    static ImportHost& Reset();
    static ImportHost& Get();

    ImportStandardParameters* Standard() { return &standard_; }

    // Set before the importer runs.
    std::int32_t rowPad = 0;        // bytes added to every frame row
    bool frameCacheEnabled = true;  // the PPix Cache Suite keeps frames
    bool noBasicSuite = false;      // the standard parameters hold no suite provider
    std::function<void(const ImportEvent&)> onEvent;  // called for every event

    // What happened (under the host's lock; read when the importer is idle).
    std::vector<ImportEvent> events;
    // Outstanding acquisitions by "name/version" (negative: released more
    // often than acquired), and the totals.
    std::map<std::string, int> outstanding;
    int acquisitions = 0;
    int releases = 0;
    int fileManagerCalls = 0;  // calls of the file-manager suite's third entry
    int cacheHits = 0;
    int cacheAdds = 0;

    int LiveFrames();
    int LiveHandles();
    // Frames created but never disposed of count as live; every suite
    // acquisition was released once.
    bool SuitesBalanced();

    // A new frame as the PPix Creator Suite makes it, and its disposal.
    static ImportFrame* NewFrame(const FrameRect& bounds, std::uint32_t pixelFormat);
    static void DisposeFrame(ImportFrame* frame);

    std::mutex lock;
    std::map<std::tuple<std::int32_t, std::int32_t, std::int64_t>, ImportFrame> cache;
    int liveFrames = 0;
    int liveHandles = 0;

private:
    ImportStandardParameters standard_{};
    ImportSuites suites_{};
};

}  // namespace hostsdk
