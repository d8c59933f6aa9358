/*
 * Makes the libcurl sockets by object id and registers that function with a plug-in list. Each id
 * picks one protocol and direction, and the caller gets the matching socket class inside a
 * SOCKETWRAPPER.
 */
#include "plugins/sockets/curl_sockets.h"

#include "framework/transport/socket_wrapper.h"

namespace QXLibrary {

bool FabricateCurlSocket(std::uint32_t id, void** object) {
    if (object == nullptr) return false;
    // Held as IKelixSocket before it turns into a void pointer, so the caller must cast back to
    // exactly that type. On failure *object is left untouched.
    IKelixSocket* socket = nullptr;
    switch (static_cast<std::int32_t>(id)) {
        case kFtpsReaderObjectId:
            socket = SOCKETWRAPPER<FTPSSOCKET_RECV>::Create();
            break;
        case kFtpsWriterObjectId:
            socket = SOCKETWRAPPER<FTPSSOCKET_SEND>::Create();
            break;
        case kHttpReaderObjectId:
            socket = SOCKETWRAPPER<HTTPSOCKET_RECV>::Create();
            break;
        case kHttpWriterObjectId:
            socket = SOCKETWRAPPER<HTTPSOCKET_SEND>::Create();
            break;
        case kHttpsReaderObjectId:
            socket = SOCKETWRAPPER<HTTPSSOCKET_RECV>::Create();
            break;
        case kHttpsWriterObjectId:
            socket = SOCKETWRAPPER<HTTPSSOCKET_SEND>::Create();
            break;
        case kSftpReaderObjectId:
            socket = SOCKETWRAPPER<SFTPSOCKET_RECV>::Create();
            break;
        case kSftpWriterObjectId:
            socket = SOCKETWRAPPER<SFTPSOCKET_SEND>::Create();
            break;
        default:
            return false;
    }
    if (socket == nullptr) return false;
    *object = static_cast<void*>(socket);
    return true;
}

bool RegisterCurlSocketFabricators(KelixDLL::IKelixPluginList* list) {
    if (list == nullptr) return false;
    // Relies on the ids being consecutive from kFtpsReaderObjectId to kSftpWriterObjectId. Stops
    // at the first refusal and does not take back the ids already set.
    for (std::int32_t id = kFtpsReaderObjectId; id <= kSftpWriterObjectId; ++id)
        if (!list->SetFabricator(id, &FabricateCurlSocket)) return false;
    return true;
}

}  // namespace QXLibrary
