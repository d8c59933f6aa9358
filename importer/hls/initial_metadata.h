#pragma once
// The initial metadata a presentation may carry beside its playlist, in
// "<playlist name>_metadata_initial.xml": the audio's timecode rate, start timecode and
// start tick, read into an audio stream's properties.
#include <cstdint>
#include <string>
#include <string_view>

#include "importer/base/stream_properties.h"

namespace HLS {

class DownloadManager_Impl;
class ICURLDownloader;

struct TimecodeRateRow {
    const char* name;
    std::int32_t code;  // 0: no rate
    std::uint32_t numerator;
    std::uint32_t denominator;
};

// The row of a rate name, matched whole without regard to letter case; a name that
// matches none gives the row of code 0.
const TimecodeRateRow& TimecodeRateOf(std::string_view name);

// The URL with everything from its last '.' replaced by "_metadata_initial.xml"; empty
// for a URL without a '.' after its first character.
std::string SidecarUrl(const std::string& playlist_url);

// Writes what the sidecar's text gives into the properties: the timecode rate (nominal
// rate and drop-frame flag), the audio start timecode and the start tick. Unparsable
// text, a missing "audio" element or missing attributes leave the properties as they are.
void ApplyInitialMetadata(std::string_view xml, DPIPEL::StreamProperties_Env& properties);

// Reads the sidecar from the download manager's preload archive, or else downloads it
// (priority 1, waiting for it), and applies it. Nothing happens when there is none.
void LoadTessaroMetadata(const std::string& playlist_url, const DownloadManager_Impl& manager,
                         ICURLDownloader& downloader, DPIPEL::StreamProperties_Env& properties);

}  // namespace HLS
