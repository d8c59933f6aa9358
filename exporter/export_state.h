#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exporter/export_functions.h"
#include "exporter/frame_pipe.h"
#include "exporter/pixel_layout.h"
#include "jobengine/shotchange/shot_change_component.h"
#include "platform/hostsdk/exporter_host.h"
#include "toolkit/timecode.h"

class IKelixMultiplexer;
class METADATASAMPLE;
class MUDSINK;

namespace EXPORTER {

inline constexpr std::int32_t kMaxRenderChannels = 32;
inline constexpr std::int32_t kMaxAudioTracks = 16;
inline constexpr std::uint32_t kBlockSamples = 65536;
// The most sound one frame may carry per track.
inline constexpr std::size_t kTrackBufferBytes = 262144;
// Frames the host may render ahead of the export worker.
inline constexpr std::size_t kFramesAhead = 4;

// The host's audio renderer and the block of samples fetched from it.
struct AudioRender {
    std::int32_t channels = 0;
    std::uint32_t rendererId = 0;
    bool hasRenderer = false;
    std::int64_t sent = 0;
    std::uint32_t position = kBlockSamples;
    std::vector<float> block;  // kMaxRenderChannels x kBlockSamples
    float* channel[kMaxRenderChannels] = {};
};

struct PlaneStats {
    Grid grid;
    std::vector<std::uint8_t> cells;
    ShotChangeLibrary::ShotChangeComponent component;
};

// Everything one export holds; it starts afresh with each export.
struct ExportState {
    std::uint32_t fileType = 0;
    // Written by the export worker, read by the host's thread too.
    std::atomic<std::int32_t> sinkResult{0};
    std::int32_t width = 0, height = 0;
    std::int32_t chromaWidth = 0, chromaHeight = 0;
    std::size_t lumaSize = 0, chromaSize = 0;
    bool alpha = false;
    std::int32_t pixelFormat = 0;
    std::size_t frameBytes = 0;        // one picture in the sink's planar layout
    std::vector<std::uint8_t> packed;  // host BGRA rows packed tightly, when they are wider
    std::vector<std::uint8_t> timecodeBytes;
    hostsdk::Ticks ticksPerSecond = 0;
    hostsdk::Ticks ticksPerFrame = 0;
    std::int32_t integerRate = 25;
    std::int32_t roundedRate = 25;
    TK::Timecode timecode;
    std::string url;
    IKelixMultiplexer* multiplexer = nullptr;
    MUDSINK* sink = nullptr;
    AudioRender audio;
    std::int32_t audioTracks = 1;
    bool mono = false;
    PlaneStats planes[3];
    bool statistics = false;
    PIXELLAYOUT layout;
    // Captions.
    bool captions = false;
    std::int32_t timeline = 0;
    std::vector<std::uint8_t> captionBuffer;
    bool captionSizeAsked = false;
    hostsdk::Ticks captionTime = -1;
    std::uint32_t captionWaiting = 0;
    bool captionsFinished = false;
    std::int64_t framesPassed = 0;
    // Encodes, multiplexes and delivers the frames the host hands over.
    std::unique_ptr<FramePipe> pipe;
};

// The picture geometry of a W x H export (both rounded down to even).
void SetGeometry(ExportState& x, std::int32_t width, std::int32_t height);
// The BGRA to planar 4:2:0 with alpha conversion into a new frame buffer.
bool SetUpAlphaConversion(ExportState& x);
// The three grids and statistics components.
bool SetUpStatistics(ExportState& x);
// One frame's metadata: the nine statistics of the picture (planar, as the
// sink takes it), the timecode, the frame number, encoded as user data.
void BuildMetadata(ExportState& x, std::uint32_t frame, const std::uint8_t* picture,
                   METADATASAMPLE& metadata);

}  // namespace EXPORTER
