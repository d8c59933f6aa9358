#pragma once
// hlsprobe's views through a rendition's stream manager: every sample as the manager
// sends it (without pacing), and the format its inspector reads.
#include <cstdint>
#include <string>

#include "importer/net/counted.h"

namespace HLS {
class SessionManager_Impl;
}

namespace hlsprobe {

// "0xCODE TEXT": the code and the importer's text for it (the one importhost's events show).
std::string ResultText(std::uint32_t code);

// "sample START DURATION SIZE KEY" per sample (100 ns units; K for a key sample, _ for
// others), then "end"; a report line per failed segment. 0, or 1 when the manager fails.
int Samples(const HLS::CountedRef<HLS::SessionManager_Impl>& session, bool video);
// One line: video "width= height= coded=WxH rate=N/D rotation= aspect=X:Y" (width and
// height as displayed, coded as decoded), audio
// "sample_rate= channels= bits= adts=".
int Inspect(const HLS::CountedRef<HLS::SessionManager_Impl>& session, bool video);

}  // namespace hlsprobe
