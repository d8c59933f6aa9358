/*
 * Gives the HLS master its two container-specific pieces: a settings record worked out from the
 * mode, and a rendition writer made on request.
 */
#include "plugins/fmp4/mp4_hls_multiplexer.h"

#include <new>

#include "plugins/fmp4/hls_moof_multiplexer.h"

MP4HLSMULTIPLEXER::Construction MP4HLSMULTIPLEXER::ConstructionFor(std::int32_t mode) {
    Construction construction;
    construction.mode = mode;
    construction.extensions = {"mp4", "m4v", "m4a"};
    construction.singleFile = true;
    construction.videoContainsAudio = false;
    // Modes 0 and 1 pass all four tests, so they differ here by construction.mode alone; 2 leaves
    // captions on and 3 leaves thumbnails on.
    construction.writeCaptions = mode != 3;
    construction.writeThumbnails = mode != 2;
    construction.writeMetadata = mode == 0 || mode == 1;
    construction.writeIndex = mode == 0 || mode == 1;
    return construction;
}

MP4HLSMULTIPLEXER::MP4HLSMULTIPLEXER(std::int32_t mode)
    : HLSMULTIPLEXERMASTER(ConstructionFor(mode)) {}

IKelixMultiplexer* MP4HLSMULTIPLEXER::CreateRendition(const HLSMULTIPLEXERBASE::Settings& settings,
                                                      HLSMULTIPLEXERBASE** playlist) {
    auto* rendition = new (std::nothrow) HLSMOOFMULTIPLEXER(settings);
    // On failure *playlist stays unwritten, so check the returned pointer first.
    if (rendition == nullptr) return nullptr;
    *playlist = rendition;
    return rendition->GetInterface();
}
