#pragma once

#include <cstdint>

#include "contract/kelix_socket.h"
#include "framework/core/basesocket.h"
#include "framework/core/critical_section.h"

namespace QXLibrary {

// A plain socket over one IKelixSocket that it opens by URL through the
// current plug-in list (the writing socket for a sender, the reading socket
// otherwise) or that its owner attaches. It holds one reference on the
// wrapped socket while it has one. The sending and reading forms
// (buffered_socket.h) add the byte movement.
class KELIXSOCKET : public BASESOCKET {
public:
    explicit KELIXSOCKET(bool sender);
    ~KELIXSOCKET() override;
    KELIXSOCKET(const KELIXSOCKET&) = delete;
    KELIXSOCKET& operator=(const KELIXSOCKET&) = delete;

    // Closes a socket still held, fabricates the socket for the URL and opens
    // it; 0, the factory's code or the socket's open code.
    std::int32_t OpenSocket(const char* url);
    bool Open(const char* url) override { return OpenSocket(url) == 0; }
    // Replaces the wrapped socket (the old one is closed and released, the
    // new one referenced); null detaches.
    void Attach(IKelixSocket* socket);
    // Flushes, closes and releases the wrapped socket; its close code, or
    // 0xB001000B when none is wrapped.
    std::int32_t CloseSocket();
    bool Close() override { return CloseSocket() == 0; }
    bool IsOpen() override;
    // The base moves no bytes.
    std::int32_t Recv(void*, std::uint64_t) override { return -1; }
    std::int32_t Send(const void*, std::uint64_t) override { return -1; }

    bool IsSenderSocket() const { return sender_; }
    // The wrapped socket without a new reference (null when none).
    IKelixSocket* Wrapped();

protected:
    // Called under the lock whenever another socket (or none) is wrapped.
    virtual void OnAttach() {}

    CriticalSection section_;
    IKelixSocket* socket_ = nullptr;

private:
    void ReleaseHeld();

    const bool sender_;
};

}  // namespace QXLibrary
