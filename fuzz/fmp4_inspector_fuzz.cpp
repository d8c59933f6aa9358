// The fragmented-MP4 inspectors (sizes, rate, pixel aspect and rotation of the video;
// rate, channels and sample size of the sound) over a local presentation whose
// initialisation section and first segment come from the input, started and inspected
// as the source node does. An inspection read twice must give the same format.
// fuzz-links: importer_hls toolkit platform_os
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "fuzz/hls_presentation.h"
#include "importer/hls/mp4_stream_manager.h"
#include "importer/hls/tests/stream_collector.h"

namespace {

struct Format {
    std::uint32_t result = 0;
    std::uint64_t values[10] = {};
    bool operator==(const Format& o) const {
        if (result != o.result) return false;
        for (int i = 0; i < 10; ++i)
            if (values[i] != o.values[i]) return false;
        return true;
    }
};

Format InspectVideo(HLS::MP4_StreamManager_Impl& manager) {
    Format f;
    HLS::IVideoStreamInspector* inspector = manager.CreateVideoInspector();
    inspector->Inspect(f.result);
    std::uint32_t x = 0, y = 0;
    f.values[0] = inspector->GetWidth();
    f.values[1] = inspector->GetHeight();
    f.values[2] = inspector->GetDisplayWidth();
    f.values[3] = inspector->GetDisplayHeight();
    f.values[4] = inspector->GetTimeScale();
    f.values[5] = inspector->GetPixelAspectX(x) ? x : ~0ull;
    f.values[6] = inspector->GetPixelAspectY(y) ? y : ~0ull;
    f.values[7] = inspector->GetRotation();
    std::uint64_t duration = 0;
    f.values[8] = inspector->GetFrameDuration(duration) ? duration : ~0ull;
    inspector->Release();
    if (f.values[7] > 3) fuzzing::Fail();
    return f;
}

Format InspectAudio(HLS::MP4_StreamManager_Impl& manager) {
    Format f;
    HLS::IAudioStreamInspector* inspector = manager.CreateAudioInspector();
    inspector->Inspect(f.result);
    f.values[0] = inspector->GetChannels();
    f.values[1] = inspector->GetSampleRate();
    f.values[2] = inspector->GetBitsPerSample();
    f.values[3] = inspector->GetTimeScale();
    std::uint64_t duration = 0;
    f.values[4] = inspector->GetFrameDuration(duration) ? duration : ~0ull;
    inspector->Release();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    // The first two bytes say where the initialisation section ends.
    const std::size_t init_size = (std::size_t{data[0]} << 8 | data[1]) % (size - 1);
    const fuzzing::LocalPresentation::Part init{data + 2, init_size};
    fuzzing::LocalPresentation presentation({{data + 2 + init_size, size - 2 - init_size}}, &init);
    for (bool video : {true, false}) {
        HLS::SessionManager_Impl* session = presentation.Session(video);
        if (session == nullptr) continue;
        HLS::CountedRef<HLS::MP4_StreamManager_Impl> manager(new HLS::MP4_StreamManager_Impl(
            HLS::CountedRef<HLS::SessionManager_Impl>::Adopt(session),
            HLS::kStreamPrepare | HLS::kStreamNoPacing));
        streamtest::Collector owner;
        std::uint32_t result = 0;
        manager->Start(result, &owner, false);
        if (!(InspectVideo(*manager) == InspectVideo(*manager))) fuzzing::Fail();
        if (!(InspectAudio(*manager) == InspectAudio(*manager))) fuzzing::Fail();
        manager->Stop();
    }
    return 0;
}
