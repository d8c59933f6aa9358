// The transport-stream inspectors (picture size, display size and rate of the H.264
// video; rate and channels of the ADTS sound) over a local presentation whose first
// segment is the input, opened as the product opens one. An inspection read twice
// must give the same format.
// fuzz-links: importer_hls toolkit platform_os
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "fuzz/hls_presentation.h"
#include "importer/hls/ts_stream_manager.h"

namespace {

struct VideoFormat {
    std::uint32_t result = 0, width = 0, height = 0, display_width = 0, display_height = 0;
    std::uint64_t scale = 0, duration = 0;
    bool has_duration = false;
    bool operator==(const VideoFormat& o) const {
        return result == o.result && width == o.width && height == o.height &&
               display_width == o.display_width && display_height == o.display_height &&
               scale == o.scale && duration == o.duration && has_duration == o.has_duration;
    }
};

struct AudioFormat {
    std::uint32_t result = 0, channels = 0, rate = 0, bits = 0;
    std::uint64_t scale = 0, duration = 0;
    bool has_duration = false;
    bool operator==(const AudioFormat& o) const {
        return result == o.result && channels == o.channels && rate == o.rate && bits == o.bits &&
               scale == o.scale && duration == o.duration && has_duration == o.has_duration;
    }
};

VideoFormat InspectVideo(HLS::TS_StreamManager_Impl& manager) {
    VideoFormat f;
    HLS::IVideoStreamInspector* inspector = manager.CreateVideoInspector();
    inspector->Inspect(f.result);
    f.width = inspector->GetWidth();
    f.height = inspector->GetHeight();
    f.display_width = inspector->GetDisplayWidth();
    f.display_height = inspector->GetDisplayHeight();
    f.scale = inspector->GetTimeScale();
    f.has_duration = inspector->GetFrameDuration(f.duration);
    inspector->Release();
    // A display never exceeds what the coded height holds.
    if (f.display_height > f.height) fuzzing::Fail();
    return f;
}

AudioFormat InspectAudio(HLS::TS_StreamManager_Impl& manager) {
    AudioFormat f;
    HLS::IAudioStreamInspector* inspector = manager.CreateAudioInspector();
    inspector->Inspect(f.result);
    f.channels = inspector->GetChannels();
    f.rate = inspector->GetSampleRate();
    f.bits = inspector->GetBitsPerSample();
    f.scale = inspector->GetTimeScale();
    f.has_duration = inspector->GetFrameDuration(f.duration);
    inspector->Release();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    fuzzing::LocalPresentation presentation({{data, size}}, nullptr);
    for (bool video : {true, false}) {
        HLS::SessionManager_Impl* session = presentation.Session(video);
        if (session == nullptr) continue;
        auto* manager = new HLS::TS_StreamManager_Impl(session, 0);
        manager->AddRef();
        if (!(InspectVideo(*manager) == InspectVideo(*manager))) fuzzing::Fail();
        if (!(InspectAudio(*manager) == InspectAudio(*manager))) fuzzing::Fail();
        manager->Stop();
        manager->Release();
    }
    return 0;
}
