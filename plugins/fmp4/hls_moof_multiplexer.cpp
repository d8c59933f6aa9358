/*
 * Joins the fragmented-MP4 writer to the segment and playlist writers of HLSMULTIPLEXERBASE.
 * MOOFMULTIPLEXER builds the boxes and calls the virtual steps overridden here. Emit sends the
 * bytes to the segment writer, and the header and fragment steps compare its byte count before and
 * after to tell the playlist where their bytes lie.
 */
#include "plugins/fmp4/hls_moof_multiplexer.h"

#include <algorithm>

namespace {

HLSMULTIPLEXERBASE::Settings WithMp4(HLSMULTIPLEXERBASE::Settings settings) {
    settings.extension = "mp4";
    return settings;
}

}  // namespace

HLSMOOFMULTIPLEXER::HLSMOOFMULTIPLEXER(const HLSMULTIPLEXERBASE::Settings& settings)
    : HLSMULTIPLEXERBASE(WithMp4(settings)), MOOFMULTIPLEXER(true, false) {}

// The writer part resets itself before the playlist and segment writers go.
HLSMOOFMULTIPLEXER::~HLSMOOFMULTIPLEXER() = default;

std::int32_t HLSMOOFMULTIPLEXER::Initialise(IKelixAttributeSet* parameters,
                                            ICodecSampleCallback* output, VIDEOTRACKLIST** video,
                                            AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                                            EXTRATRACKLIST** extra) {
    std::int32_t result =
        MOOFMULTIPLEXER::Initialise(parameters, output, video, audio, smpte, extra);
    if (result < 0) return result;
    // Must follow the base's Initialise, which reads the fragment length from the parameters.
    SetTargetDuration(std::clamp(FragmentSeconds(), 1, 60));
    if (!NamesBuilt()) return NotBuilt();
    return WritePlaylistHeader();
}

std::int64_t HLSMOOFMULTIPLEXER::SegmentTotal() {
    return SegmentWriter().IsOpen() ? SegmentWriter().GetTotal() : 0;
}

std::int32_t HLSMOOFMULTIPLEXER::WriteHeader() {
    if (!SegmentWriter().IsOpen()) return KelixResult::kMultiplexerOpenOutputFailed;
    const std::int64_t start = SegmentTotal();
    std::int32_t result = MOOFMULTIPLEXER::WriteHeader();
    if (result < 0) return result;
    if (!SegmentWriter().IsOpen()) return KelixResult::kMultiplexerOpenOutputFailed;
    return WriteMap(start, SegmentTotal() - start);
}

// The playlist entry lasts as long as LatestEnd() grew. Growth from 6 s to 12 s, with the byte
// count going from 1000 to 5000, gives an entry of 6 s, start 1000, length 4000. A fragment that
// added no bytes or no time gets no entry.
std::int32_t HLSMOOFMULTIPLEXER::WriteFragment() {
    const std::int64_t start = SegmentTotal();
    const std::int64_t before = LatestEnd();
    std::int32_t result = MOOFMULTIPLEXER::WriteFragment();
    if (result < 0) return result;
    if (!SegmentWriter().IsOpen()) return 0;
    const std::int64_t end = SegmentTotal();
    if (end == start || LatestEnd() <= before) return 0;
    return WriteSegmentEntry(LatestEnd() - before, start, end - start);
}

std::int32_t HLSMOOFMULTIPLEXER::WriteTrailer() {
    return EndListHeld() ? FinishSegments() : WriteEndList();
}

std::int32_t HLSMOOFMULTIPLEXER::Emit(const void* data, std::uint64_t length) {
    return WriteSegmentBytes(data, length);
}
