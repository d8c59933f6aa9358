#pragma once

// An export of split essence through the multiplexer, as the sink's track
// lists give it, into a file of a test folder.

#include <string>

#include "plugins/mxf/mux/tests/export_driver.h"
#include "plugins/mxf/mux/tests/mux_fixture.h"
#include "testing/support/test_support.h"

namespace muxtest {

// An export through the multiplexer into a file; empty path on failure.
struct Export {
    const char* profile = nullptr;  // MUXPROFILE
    std::int32_t switches = 0;
    std::int32_t videoCoding = CODEC::VIDEOTYPE_H264;
    CODEC::VIDEOFRAMERATE rate = CODEC::VIDEOFRAMERATE_25;
    std::int32_t width = 1920, height = 1080;
    std::int32_t audioCoding = CODEC::AUDIOTYPE_AAC;
    const char* firstLanguage = nullptr;
    // The sink knows the export's frame count: the header's durations.
    bool frameCountKnown = false;
    Essence essence;
};

inline std::string WriteExport(Export& x, const kelix_test::TempFolder& folder,
                               const std::string& name) {
    LoadedModule stampgen("stampgen");
    TrackLists lists;
    VIDEOCONFIG video = VideoConfig(x.width, x.height);
    video.SetBitRate(8000000);
    if (x.frameCountKnown)
        video.SetUnsigned4(static_cast<std::uint32_t>(x.essence.pictures.size()));
    lists.AddVideo(x.videoCoding, x.rate, video);
    for (std::int32_t t = 0; t < x.essence.audioTracks; ++t)
        lists.AddAudio(x.audioCoding, AudioConfig(48000, 2, t == 0 ? x.firstLanguage : nullptr));
    if (x.essence.timecode) lists.AddTimecode(stampgen, x.rate);
    MuxRun run;
    if (x.profile != nullptr) run.parameters->SetString("MUXPROFILE", x.profile);
    if (x.switches != 0) run.parameters->SetNumeric("MUXCONTROLSWITCHES", x.switches);
    EXPECT_EQ(run.Initialise(lists), 0);
    EXPECT_TRUE(Feed(run.mux, x.essence));
    const std::vector<std::uint8_t> bytes = run.Written();
    return folder.WriteFile(name, std::string(bytes.begin(), bytes.end()));
}

}  // namespace muxtest
