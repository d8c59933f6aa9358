#pragma once
// The video side of a stream as the host reads it: the pixel conversion of the
// video adapter, and the asynchronous frame requests with their pending
// frames, completed one per call through the host's frame cache.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "importer/base/host_adapters.h"
#include "platform/hostsdk/importer_host.h"

namespace PRIM {

// The host suites a stream's frames go through.
struct FrameSuites {
    const hostsdk::PPixCreatorSuite* creator = nullptr;
    const hostsdk::PPixCacheSuite* cache = nullptr;
    const hostsdk::ImportPPixSuite* pixels = nullptr;
};

class AsyncVideo {
public:
    struct Setup {
        PipelineConfiguration* configuration = nullptr;
        RawSampleInterface* output = nullptr;
        int32_t importerId = 0;
        int32_t streamIndex = 0;
        int64_t ticksPerFrame = 0;
        StreamProperties_Env properties;
        FrameSuites suites;
        uint32_t notFoundDelayMs = 0;
        // Called before a frame is answered: the owner shows the reports that came ahead
        // of its picture (a damaged picture's), so the host hears of them first.
        std::function<void()> beforeAnswer;
    };

    explicit AsyncVideo(Setup setup);
    // Every pending frame is dropped first.
    ~AsyncVideo();

    // The synchronous fetch of frame f into a host frame: 0 with the picture; 0xB249000E when the
    // stream ended before the frame (it never comes); otherwise 3, not within the time-out (the
    // frame is then transparent black).
    uint32_t FetchFrame(int64_t frame, hostsdk::HostFrame hostFrame, uint32_t timeoutMs);

    // The asynchronous entry: kind 0 start, 1 cancel one, 2 and 4 cancel all,
    // 3 complete. 0x20000000 comes back as 0.
    static hostsdk::Result Request(int32_t kind, void* parameter);

    void StartFrame(int64_t time, const hostsdk::FrameRequest* request);
    void CancelFrame(int64_t time);
    void CancelAll();
    // 0 with a frame written to out, 3 without.
    uint32_t CompleteFrame(int64_t time, hostsdk::HostFrame* out);

    size_t PendingCount();
    int64_t FrameOf(int64_t time) const;
    VideoAdapter& Adapter() { return adapter_; }

    // The pixel calls of the host's PPix Suite the adapter makes.
    static void SetPixelSuite(const hostsdk::ImportPPixSuite* suite);

private:
    // Converts a delivered picture into a host frame.
    void Convert(PipelineSampleHandle& sample, hostsdk::HostFrame frame);
    hostsdk::HostFrame NewFrame(const hostsdk::FrameRequest* request);

    Setup setup_;
    VideoAdapter adapter_;
    std::map<int64_t, hostsdk::HostFrame> pending_;
};

// The one lock of every stream's pending frames.
std::recursive_mutex& PendingFramesLock();

}  // namespace PRIM
