/*
 * Picks the manager class by the session's segment format and returns it with one reference held
 * for the caller.
 */
#include "importer/hls/stream_manager_factory.h"

#include "importer/hls/mp4_stream_manager.h"
#include "importer/hls/ts_stream_manager.h"
#include "importer/net/manifest.h"
#include "importer/net/session_manager.h"

namespace HLS {

IStreamManager* MakeStreamManager(const CountedRef<SessionManager_Impl>& session,
                                  std::uint32_t options) {
    if (!session) return nullptr;
    IStreamManager* manager = nullptr;
    switch (session->SegmentFormat()) {
        case Manifest_Impl::kTransportStream:
            // The constructor gets a bare pointer, so the reference it keeps is added beforehand;
            // the MP4 manager is passed the counted reference itself.
            session->AddRef();  // taken over by the manager
            manager = new TS_StreamManager_Impl(session.Get(), options);
            break;
        case Manifest_Impl::kFragmentedMp4:
            manager = new MP4_StreamManager_Impl(session, options);
            break;
        default:
            return nullptr;
    }
    manager->AddRef();
    return manager;
}

}  // namespace HLS
