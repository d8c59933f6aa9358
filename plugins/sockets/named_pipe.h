#pragma once

#include <cstdint>
#include <string>

#include "framework/core/basesocket.h"
#include "framework/core/critical_section.h"
#include "platform/os/net_socket.h"

namespace QXLibrary {

// Named pipes over local stream sockets. A pipe name stands for
// "\\.\pipe\<name>" and may have up to 262 characters; it becomes a socket
// file in a folder only this user can enter (platform::net::LocalPipePath).
// A server serves one client at a time, as a single-instance pipe does.
class NAMEDPIPE : public BASESOCKET {
public:
    static constexpr std::size_t kLongestName = 271 - 9;
    static constexpr int kBufferBytes = 65536;

    ~NAMEDPIPE() override;

    // One read or write through the connection: byte count, 0 at the end,
    // -1 when not connected or on failure.
    std::int32_t Recv(void* buffer, std::uint64_t count) override;
    std::int32_t Send(const void* data, std::uint64_t count) override;

protected:
    NAMEDPIPE() = default;
    static bool NameFits(const char* name);
    void CloseConnection();

    CriticalSection section_;
    platform::net::SocketHandle connection_ = platform::net::kNoSocket;
};

class NAMEDPIPESERVER : public NAMEDPIPE {
public:
    // Creates the pipe; false when open already, when the name does not fit
    // or when another server holds the name.
    bool Create(const char* name);
    bool Open(const char* name) override { return Create(name); }
    // True when a client connects, or is connected already.
    bool Accept();
    bool Close() override;
    bool IsOpen() override;
    ~NAMEDPIPESERVER() override { Close(); }

private:
    platform::net::SocketHandle listener_ = platform::net::kNoSocket;
    std::string path_;
};

class NAMEDPIPECLIENT : public NAMEDPIPE {
public:
    // Connects to an existing pipe; false when open already or no server has
    // the name.
    bool Open(const char* name) override;
    bool Close() override;
    bool IsOpen() override;
};

}  // namespace QXLibrary
