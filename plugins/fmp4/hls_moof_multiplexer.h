#pragma once

#include <cstdint>

#include "plugins/fmp4/moof_multiplexer.h"
#include "plugins/fmp4/web/hls_playlist.h"

// One rendition of an HLS presentation: a fragmented-MP4 writer in HLS form
// whose header and fragments go into the rendition's segment files (one
// file addressed by byte ranges, or one file per fragment) while its media
// playlist is written alongside. Its owner drives it as a multiplexer.
class HLSMOOFMULTIPLEXER : public HLSMULTIPLEXERBASE, public MOOFMULTIPLEXER {
public:
    // The extension of the settings is replaced by "mp4". Starts with a count of 0.
    explicit HLSMOOFMULTIPLEXER(const HLSMULTIPLEXERBASE::Settings& settings);
    ~HLSMOOFMULTIPLEXER() override;

    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                            VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                            EXTRATRACKLIST** extra) override;

    std::int32_t WriteHeader() override;
    std::int32_t WriteFragment() override;
    std::int32_t WriteTrailer() override;
    std::int32_t Emit(const void* data, std::uint64_t length) override;

private:
    // The segment writer's byte count; 0 while it is closed.
    std::int64_t SegmentTotal();
};
