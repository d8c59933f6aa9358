#pragma once

#include <cstdint>

#include "contract/typed_creation.h"
#include "formats/sbp/sbp_stream_parser.h"
#include "framework/core/array.h"
#include "framework/transport/qxserver_socket.h"

namespace QXLibrary {

// Reads a file from the media server: the data connection carries it in the
// SBP encapsulation; payload bytes are handed out, the end event ends the
// stream.
class QXSERVERSOCKET_RECV : public QXSERVERSOCKET, public SBPStreamParser {
public:
    QXSERVERSOCKET_RECV() : QXSERVERSOCKET(false) {}

    // 1 to count bytes of the stream, 0 at its end, -1 when closed (or when
    // the stream could not be kept whole).
    std::int32_t Recv(void* buffer, std::uint64_t count) override;
    std::int32_t Send(const void* data, std::uint64_t count) override { return -1; }

    bool EndOfStream() const { return endOfStream_; }

protected:
    // Every stream starts afresh, also on a socket opened again.
    void OnOpened() override;
    void OnRecordData(std::int64_t position, std::uint32_t word0, const std::uint8_t* data,
                      std::uint64_t count) override;
    void OnEvent(std::int64_t position, std::uint32_t word0, std::uint32_t code,
                 std::uint32_t second, std::uint64_t third, std::uint64_t fourth) override;

private:
    void EmptyStreamBuffer();

    BYTEARRAY stream_;
    std::uint64_t readPosition_ = 0;
    std::uint64_t endPosition_ = 0;
    bool endOfStream_ = false;
    // Payload that could not be kept: the stream fails once the rest is read.
    bool streamFailed_ = false;
};

class QXSERVERSOCKET_RECV_ZEL : public QXSERVERSOCKET_RECV {};

// Writes a file to the media server: bytes go straight to the data connection.
class QXSERVERSOCKET_SEND : public QXSERVERSOCKET {
public:
    QXSERVERSOCKET_SEND() : QXSERVERSOCKET(true) {}

    std::int32_t Recv(void* buffer, std::uint64_t count) override { return -1; }
    // The data connection's result: bytes sent, or -1 (also when closed).
    std::int32_t Send(const void* data, std::uint64_t count) override;
};

class QXSERVERSOCKET_SEND_ZEL : public QXSERVERSOCKET_SEND {};
class QXSERVERSOCKET_SEND_ZEL_PREMIERE_EXPORTER : public QXSERVERSOCKET_SEND {};

// The object ids of the media-server sockets.
inline constexpr std::uint32_t kQxServerRecvId = KelixObjectId::kServerReader;
inline constexpr std::uint32_t kQxServerRecvZelId = KelixObjectId::kZelServerReader;
inline constexpr std::uint32_t kQxServerSendId = KelixObjectId::kServerWriter;
inline constexpr std::uint32_t kQxServerSendZelId = KelixObjectId::kZelServerWriter;
inline constexpr std::uint32_t kQxServerSendPremiereId = KelixObjectId::kPremiereServerWriter;

// Creates the wrapped media-server socket of an id (66 to 70) as its
// IKelixSocket, with a count of 0; false for other ids or without memory.
bool CreateQxServerSocket(std::uint32_t id, void** object);

}  // namespace QXLibrary
