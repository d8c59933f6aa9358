#pragma once
// The stream manager that fits a rendition's segments: transport streams or
// fragmented MP4.
#include <cstdint>

#include "importer/hls/stream_manager.h"
#include "importer/net/counted.h"

namespace HLS {

class SessionManager_Impl;

// A manager for the opened session's segment format, with one reference for the
// caller; null (and the session left alone) for any other format.
IStreamManager* MakeStreamManager(const CountedRef<SessionManager_Impl>& session,
                                  std::uint32_t options);

}  // namespace HLS
