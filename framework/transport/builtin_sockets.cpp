/*
 * Registers one creator function for every id in a single table, and clears those entries again by
 * passing null. When called, the creator picks the file, FTP or media-server factory by id.
 */
#include "framework/transport/builtin_sockets.h"

#include "framework/core/builtin_objects.h"
#include "framework/transport/ftp_socket.h"
#include "framework/transport/qxserver_sockets.h"
#include "framework/transport/seekable_file_sockets.h"
#include "framework/transport/socket_wrapper.h"

namespace QXLibrary {

namespace {

constexpr std::uint32_t kFtpRecvId = KelixObjectId::kFtpReader;
constexpr std::uint32_t kFtpSendId = KelixObjectId::kFtpWriter;
// Goes together with the switch in CreateBuiltInSocket: an id listed here without a case there
// would be registered yet fail to fabricate.
constexpr std::uint32_t kBuiltInIds[] = {
    kFileReaderObjectId, kFileWriterObjectId, kFtpRecvId,
    kFtpSendId,          kQxServerRecvId,     kQxServerRecvZelId,
    kQxServerSendId,     kQxServerSendZelId,  kQxServerSendPremiereId};

bool CreateFtpSocket(std::uint32_t id, void** object) {
    if (object == nullptr) return false;
    IKelixSocket* socket = nullptr;
    if (id == kFtpRecvId)
        socket = SOCKETWRAPPER<FTPSOCKET_RECV>::Create();
    else if (id == kFtpSendId)
        socket = SOCKETWRAPPER<FTPSOCKET_SEND>::Create();
    // Reached with null for an id that is neither of the two; the caller's pointer is then left
    // unwritten.
    if (socket == nullptr) return false;
    *object = socket;
    return true;
}

}  // namespace

bool CreateBuiltInSocket(std::uint32_t id, void** object) {
    switch (id) {
        case kFileReaderObjectId:
        case kFileWriterObjectId:
            return FabricateFileSocket(id, object);
        case kFtpRecvId:
        case kFtpSendId:
            return CreateFtpSocket(id, object);
        case kQxServerRecvId:
        case kQxServerRecvZelId:
        case kQxServerSendId:
        case kQxServerSendZelId:
        case kQxServerSendPremiereId:
            return CreateQxServerSocket(id, object);
        default:
            return false;
    }
}

bool RegisterBuiltInSockets() {
    bool ok = true;
    // The call stands left of &&, so each id is still registered after an earlier one failed; the
    // other order would skip the rest.
    for (std::uint32_t id : kBuiltInIds)
        ok = KelixDLL::SetBuiltInCreator(static_cast<std::int32_t>(id), &CreateBuiltInSocket) && ok;
    return ok;
}

void UnregisterBuiltInSockets() {
    for (std::uint32_t id : kBuiltInIds)
        KelixDLL::SetBuiltInCreator(static_cast<std::int32_t>(id), nullptr);
}

}  // namespace QXLibrary
