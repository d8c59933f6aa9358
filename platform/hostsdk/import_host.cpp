/*
 * Plays the host towards an importer and records what the importer does. Reset builds the single
 * host object and wires its standard parameters to the memory functions and the suite provider;
 * through these the importer obtains tables whose plain functions work on that one object.
 * Counters, events and the frame cache change under the host's mutex, which is not recursive, so
 * code holding it must not call another function that locks it.
 */
#include "platform/hostsdk/import_host.h"

#include <cstdlib>
#include <cstring>

namespace hostsdk {

namespace {

// Functions that lock or count dereference this without a check, so Reset or Get must run before
// an importer or NewFrame does.
ImportHost* host = nullptr;

// ---- Memory functions: a handle is the address of a block's first word.
struct HandleBlock {
    // Must stay the first member: NewHandle hands out this field's address, and DisposeHandle and
    // HandleSize cast it back to the whole block.
    char* data;
    std::uint32_t size;
};

HostHandle NewHandle(std::uint32_t size) {
    auto* block = static_cast<HandleBlock*>(std::calloc(1, sizeof(HandleBlock)));
    if (block == nullptr) return nullptr;
    block->data = static_cast<char*>(std::calloc(1, size > 0 ? size : 1));
    block->size = size;
    std::lock_guard<std::mutex> guard(host->lock);
    ++host->liveHandles;
    return &block->data;
}

void DisposeHandle(HostHandle handle) {
    if (handle == nullptr) return;
    auto* block = reinterpret_cast<HandleBlock*>(handle);
    std::free(block->data);
    std::free(block);
    std::lock_guard<std::mutex> guard(host->lock);
    --host->liveHandles;
}

std::uint32_t HandleSize(HostHandle handle) {
    return handle != nullptr ? reinterpret_cast<HandleBlock*>(handle)->size : 0;
}

ImportMemoryFunctions memoryFunctions = {NewHandle, DisposeHandle, HandleSize};

// ---- Error Suite 3
Result PostEvent(std::uint32_t type, const char16_t* title, const char16_t* text) {
    ImportEvent event{type, title != nullptr ? title : u"", text != nullptr ? text : u""};
    // The callback is copied under the lock but called after its release, so it may itself call
    // locking functions such as LiveFrames.
    std::function<void(const ImportEvent&)> tell;
    {
        std::lock_guard<std::mutex> guard(host->lock);
        host->events.push_back(event);
        tell = host->onEvent;
    }
    if (tell) tell(event);
    return kSuccess;
}
const ErrorSuite kErrorSuite = {PostEvent};

Result GetTicksPerSecond(Ticks* ticks) {
    if (ticks == nullptr) return -1;
    *ticks = kImportTicksPerSecond;
    return kSuccess;
}
const TimeSuite kTimeSuite = {GetTicksPerSecond};

// ---- PPix suites
Result PixelData(const void* frame, std::int32_t, char** data) {
    if (frame == nullptr || data == nullptr) return -1;
    auto* f = static_cast<ImportFrame*>(const_cast<void*>(frame));
    *data = reinterpret_cast<char*>(f->pixels.data());
    return kSuccess;
}
Result RowStride(const void* frame, std::int32_t* rowBytes) {
    if (frame == nullptr || rowBytes == nullptr) return -1;
    *rowBytes = static_cast<const ImportFrame*>(frame)->rowBytes;
    return kSuccess;
}
Result Bounds(const void* frame, FrameRect* bounds) {
    if (frame == nullptr || bounds == nullptr) return -1;
    *bounds = static_cast<const ImportFrame*>(frame)->bounds;
    return kSuccess;
}
Result Dispose(void* frame) {
    if (frame == nullptr) return -1;
    ImportHost::DisposeFrame(static_cast<ImportFrame*>(frame));
    return kSuccess;
}
const ImportPPixSuite kPPixSuite = {PixelData, RowStride, Bounds, Dispose};

Result CreateFrame(HostFrame* frame, std::int32_t, std::uint32_t pixelFormat,
                   const FrameRect* bounds) {
    if (frame == nullptr || bounds == nullptr) return -1;
    *frame = ImportHost::NewFrame(*bounds, pixelFormat);
    return *frame != nullptr ? kSuccess : -1;
}
const PPixCreatorSuite kCreatorSuite = {CreateFrame};

Result AddFrame(std::int32_t importerId, std::int32_t stream, HostFrame frame,
                std::int64_t number) {
    if (frame == nullptr) return -1;
    std::lock_guard<std::mutex> guard(host->lock);
    if (!host->frameCacheEnabled) return kSuccess;
    // The assignment copies the pixels too, so later changes to the caller's frame do not reach
    // the cache; a second add under the same key replaces the first.
    host->cache[{importerId, stream, number}] = *static_cast<ImportFrame*>(frame);
    ++host->cacheAdds;
    return kSuccess;
}
Result GetFrame(std::int32_t importerId, std::int32_t stream, std::int64_t number,
                HostFrame* frame) {
    if (frame == nullptr) return -1;
    *frame = nullptr;
    // Filled inside the inner scope because NewFrame below takes the same lock, and taking it
    // twice on one thread would deadlock.
    ImportFrame copy;
    {
        std::lock_guard<std::mutex> guard(host->lock);
        const auto it = host->cache.find({importerId, stream, number});
        if (it == host->cache.end()) return 1;
        copy = it->second;
        ++host->cacheHits;
    }
    ImportFrame* f = ImportHost::NewFrame(copy.bounds, copy.pixelFormat);
    if (f == nullptr) return -1;
    // NewFrame derived its stride from the current rowPad, which may have changed since the frame
    // was cached; stride and pixels must come from the same copy.
    f->rowBytes = copy.rowBytes;
    f->pixels = std::move(copy.pixels);
    *frame = f;
    return kSuccess;
}
const PPixCacheSuite kCacheSuite = {AddFrame, GetFrame};

Result FileChanged(const char16_t*) {
    return kSuccess;
}
Result FileClosed(const char16_t*) {
    return kSuccess;
}
Result SessionNumber(std::int32_t* number) {
    std::lock_guard<std::mutex> guard(host->lock);
    ++host->fileManagerCalls;
    if (number != nullptr) *number = 1;
    return kSuccess;
}
const ImportFileManagerSuite kFileManagerSuite = {FileChanged, FileClosed, SessionNumber};

struct SuiteEntry {
    const char* name;
    std::int32_t version;
    const void* table;
};
const SuiteEntry kSuites[] = {
    {"Premiere Error Suite", 3, &kErrorSuite},
    {"Premiere PPix Creator Suite", 1, &kCreatorSuite},
    {"Premiere PPix Cache Suite", 8, &kCacheSuite},
    {"Premiere PPix Suite", 1, &kPPixSuite},
    {"Premiere Time Suite", 1, &kTimeSuite},
    {"Importer File Manager Suite", 4, &kFileManagerSuite},
    {"Importer File Manager Suite", 2, &kFileManagerSuite},
};

constexpr Result kNoSuchSuite = -2;

std::string Key(const char* name, std::int32_t version) {
    return std::string(name) + "/" + std::to_string(version);
}

Result AcquireSuite(const char* name, std::int32_t version, const void** suite) {
    if (name == nullptr || suite == nullptr) return -1;
    *suite = nullptr;
    for (const SuiteEntry& e : kSuites) {
        if (std::strcmp(name, e.name) != 0 || version != e.version) continue;
        *suite = e.table;
        std::lock_guard<std::mutex> guard(host->lock);
        // Counted by exact name and version: versions 4 and 2 of the file manager suite share one
        // table but keep separate counts.
        ++host->outstanding[Key(name, version)];
        ++host->acquisitions;
        return kSuccess;
    }
    return kNoSuchSuite;
}

Result ReleaseSuite(const char* name, std::int32_t version) {
    if (name == nullptr) return -1;
    std::lock_guard<std::mutex> guard(host->lock);
    // A release without a matching acquisition creates the entry at -1, which makes SuitesBalanced
    // return false.
    --host->outstanding[Key(name, version)];
    ++host->releases;
    return kSuccess;
}

BasicSuite basicSuite = {AcquireSuite, ReleaseSuite};

}  // namespace

// Deletes the previous host with its cache, events and counts, so pointers from an earlier
// Standard() call dangle; call it only while no importer runs. Frames and handles still held are
// not freed, and disposing of them later lowers the new host's counts.
ImportHost& ImportHost::Reset() {
    delete host;
    host = new ImportHost();
    host->suites_.suitesVersion = 1;
    host->suites_.memory = &memoryFunctions;
    host->suites_.basicSuite = &basicSuite;
    host->standard_.interfaceVersion = 11;
    host->standard_.suites = &host->suites_;
    return *host;
}

ImportHost& ImportHost::Get() {
    return host != nullptr ? *host : Reset();
}

int ImportHost::LiveFrames() {
    std::lock_guard<std::mutex> guard(lock);
    return liveFrames;
}

int ImportHost::LiveHandles() {
    std::lock_guard<std::mutex> guard(lock);
    return liveHandles;
}

bool ImportHost::SuitesBalanced() {
    std::lock_guard<std::mutex> guard(lock);
    // Totals alone can hide a mismatch: acquiring version 4 and releasing version 2 of a suite
    // gives totals of 1 and 1, but counts of 1 and -1.
    for (const auto& [name, count] : outstanding)
        if (count != 0) return false;
    return acquisitions == releases;
}

ImportFrame* ImportHost::NewFrame(const FrameRect& bounds, std::uint32_t pixelFormat) {
    // Subtracting in 64 bits keeps extreme bounds from overflowing before the range check; empty
    // or swapped bounds give 0 or less and yield null.
    const std::int64_t width = std::int64_t(bounds.right) - bounds.left;
    const std::int64_t height = std::int64_t(bounds.bottom) - bounds.top;
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536) return nullptr;
    auto* frame = new ImportFrame();
    frame->bounds = bounds;
    frame->pixelFormat = pixelFormat;
    std::lock_guard<std::mutex> guard(host->lock);
    // Four bytes a pixel, whatever the format code. Bounds 0, 0, 1920, 1080 with a rowPad of 64
    // give rows of 1920 * 4 + 64 = 7744 bytes and a frame of 7744 * 1080 = 8363520 bytes.
    frame->rowBytes = static_cast<std::int32_t>(width * 4 + host->rowPad);
    frame->pixels.assign(static_cast<std::size_t>(frame->rowBytes * height), 0xCD);
    ++host->liveFrames;
    return frame;
}

void ImportHost::DisposeFrame(ImportFrame* frame) {
    if (frame == nullptr) return;
    delete frame;
    std::lock_guard<std::mutex> guard(host->lock);
    --host->liveFrames;
}

}  // namespace hostsdk
