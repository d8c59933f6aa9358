#pragma once
// The importer's per-open data, which the host keeps for every open of a file,
// and its clip records: one per opened clip, with a slot per stream.

#include <cstdint>
#include <memory>
#include <string>

#include "importer/base/cache_nodes.h"
#include "importer/base/host_adapters.h"
#include "importer/base/still_image.h"
#include "importer/base/stream_source.h"
#include "platform/hostsdk/importer_host.h"

namespace PRIM {

class AsyncVideo;

// 48 bytes in a host handle; the strings belong to it.
struct OpenFileData {
    int32_t streamIndex;
    int32_t clipId;
    int32_t importerId;
    int32_t reserved;
    int64_t ticksPerFrame;
    std::u16string* hostPath;
    std::u16string* assetId;
    int64_t fileHandle;
};
static_assert(sizeof(OpenFileData) == 48);

// The per-open data a host handle holds, or null.
inline OpenFileData* DataOf(hostsdk::HostHandle handle) {
    return handle != nullptr && *handle != nullptr ? reinterpret_cast<OpenFileData*>(*handle)
                                                   : nullptr;
}

struct ClipStream {
    enum State : int32_t { kUnused = 0, kOpen = 1, kClosed = 2 };

    ~ClipStream();
    // Ends the stream: disconnects the end node, stops the source, deletes the
    // adapters; the slot becomes closed.
    void Close();

    int32_t state = kUnused;
    int64_t fileHandle = -1;
    bool pseudo = false;
    hostsdk::HostHandle owner = nullptr;
    DPIPEL::StreamSource* source = nullptr;
    DPIPEL::RawSampleInterface* output = nullptr;
    DPIPEL::QueueHandle endNode = nullptr;
    DPIPEL::StreamProperties_Env properties;
    AsyncVideo* video = nullptr;
    AudioAdapter* audio = nullptr;
    int32_t peakMode = 0;
};

struct ClipRecord {
    static constexpr int kSlots = 33;

    int32_t clipId = 0;
    std::u16string hostPath;
    std::u16string sourceText;
    std::u16string url;
    bool serverUrlFile = false;
    DPIPEL::StreamSet_Env streams;
    ClipStream slots[kSlots];
    StillImageRecord image;
    int32_t stillImage = 0;
    int32_t videoCount = 0;
    int32_t audioCount = 0;
    int32_t totalCount = 0;
    int32_t openedStreams = 0;
    int32_t openCount = 0;
    int64_t startTime = 0;
    bool startKnown = false;
    bool videoWanted = true;
    bool audioWanted = true;
};

}  // namespace PRIM
