/*
 * Moves file bytes between a caller and the media server over a data connection. On the read side
 * Recv feeds raw bytes to the inherited SBP parser, whose callbacks OnRecordData and OnEvent
 * append payload to stream_ or mark the end, and then copies payload out. The bytes from
 * readPosition_ up to endPosition_ are those still owed to the caller. The write side passes bytes
 * straight through, and a factory function builds either kind by id.
 */
#include "framework/transport/qxserver_sockets.h"

#include <cstring>

#include "framework/transport/socket_wrapper.h"

namespace QXLibrary {

void QXSERVERSOCKET_RECV::OnOpened() {
    ResetSBP();
    EmptyStreamBuffer();
    endOfStream_ = false;
    streamFailed_ = false;
}

void QXSERVERSOCKET_RECV::EmptyStreamBuffer() {
    stream_.Clear();
    readPosition_ = 0;
    endPosition_ = 0;
}

void QXSERVERSOCKET_RECV::OnRecordData(std::int64_t, std::uint32_t, const std::uint8_t* data,
                                       std::uint64_t count) {
    if (count == 0) return;
    char* target = stream_.Extend(static_cast<std::size_t>(count));
    if (target == nullptr) {
        // Without room the stream cannot go on whole.
        streamFailed_ = true;
        endOfStream_ = true;
        return;
    }
    std::memcpy(target, data, static_cast<std::size_t>(count));
    // Takes the count of the whole buffer, so several records from one Parse call line up behind
    // each other until Recv hands them out.
    endPosition_ = stream_.Count();
    if (readPosition_ > endPosition_) readPosition_ = endPosition_;
}

void QXSERVERSOCKET_RECV::OnEvent(std::int64_t, std::uint32_t, std::uint32_t code, std::uint32_t,
                                  std::uint64_t, std::uint64_t) {
    if (code == kEventEndOfStream) endOfStream_ = true;
}

std::int32_t QXSERVERSOCKET_RECV::Recv(void* buffer, std::uint64_t count) {
    if (!IsOpen() || buffer == nullptr) return -1;
    if (count == 0) return 0;
    const std::size_t room = ClampCount(count);
    // One read may bring no payload, so this repeats until some arrives or the stream ends.
    // Payload still waiting is served first, without touching the connection.
    while (readPosition_ == endPosition_ && !endOfStream_) {
        // The caller's buffer serves as scratch space for the raw bytes.
        const std::int32_t received = DataConnection().Recv(buffer, room);
        if (received <= 0)
            endOfStream_ = true;
        else
            SBPStreamParser::Parse(buffer, static_cast<std::uint64_t>(received));
    }
    if (readPosition_ == endPosition_) return streamFailed_ ? -1 : 0;
    std::uint64_t n = endPosition_ - readPosition_;
    // With 500 bytes waiting and room for 200, three calls return 200, 200 and 100.
    if (n > room) n = room;
    std::memcpy(buffer, stream_.Data() + readPosition_, static_cast<std::size_t>(n));
    readPosition_ += n;
    if (readPosition_ == endPosition_) EmptyStreamBuffer();
    return static_cast<std::int32_t>(n);
}

std::int32_t QXSERVERSOCKET_SEND::Send(const void* data, std::uint64_t count) {
    if (!IsOpen()) return -1;
    const std::int32_t sent = DataConnection().Send(data, count);
    if (sent < 0) NoteSendFailure();
    return sent;
}

bool CreateQxServerSocket(std::uint32_t id, void** object) {
    if (object == nullptr) return false;
    // Held as IKelixSocket* so that the void pointer stored below has that type, and callers must
    // cast back to exactly it. When the result is false, *object is left untouched.
    IKelixSocket* made = nullptr;
    switch (id) {
        case kQxServerRecvId:
            made = SOCKETWRAPPER<QXSERVERSOCKET_RECV>::Create();
            break;
        case kQxServerRecvZelId:
            made = SOCKETWRAPPER<QXSERVERSOCKET_RECV_ZEL>::Create();
            break;
        case kQxServerSendId:
            made = SOCKETWRAPPER<QXSERVERSOCKET_SEND>::Create();
            break;
        case kQxServerSendZelId:
            made = SOCKETWRAPPER<QXSERVERSOCKET_SEND_ZEL>::Create();
            break;
        case kQxServerSendPremiereId:
            made = SOCKETWRAPPER<QXSERVERSOCKET_SEND_ZEL_PREMIERE_EXPORTER>::Create();
            break;
        default:
            return false;
    }
    if (made == nullptr) return false;
    *object = made;
    return true;
}

}  // namespace QXLibrary
