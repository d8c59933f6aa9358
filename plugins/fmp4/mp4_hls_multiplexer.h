#pragma once

#include <cstdint>

#include "plugins/fmp4/web/hls_multiplexer_master.h"

// The HLS presentation of "braidfrag": the HLS master whose renditions are
// fragmented-MP4 rendition writers. The mode picks which outputs are
// written: 0 everything; 1 the side files only; 2 the closed-caption file
// only; 3 the thumbnails only. Starts with a count of 0.
class MP4HLSMULTIPLEXER : public HLSMULTIPLEXERMASTER {
public:
    explicit MP4HLSMULTIPLEXER(std::int32_t mode);
    ~MP4HLSMULTIPLEXER() override = default;

    static Construction ConstructionFor(std::int32_t mode);

protected:
    IKelixMultiplexer* CreateRendition(const HLSMULTIPLEXERBASE::Settings& settings,
                                       HLSMULTIPLEXERBASE** playlist) override;
};
