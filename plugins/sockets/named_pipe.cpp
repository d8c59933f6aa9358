#include "plugins/sockets/named_pipe.h"

#include <cstring>

namespace net = platform::net;

namespace QXLibrary {

namespace {

std::size_t Clamp(std::uint64_t count) {
    return count > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<std::size_t>(count);
}

void SetBuffers(net::SocketHandle handle) {
    net::SetReceiveBuffer(handle, NAMEDPIPE::kBufferBytes);
    net::SetSendBuffer(handle, NAMEDPIPE::kBufferBytes);
}

}  // namespace

NAMEDPIPE::~NAMEDPIPE() {
    CloseConnection();
}

bool NAMEDPIPE::NameFits(const char* name) {
    if (name == nullptr || *name == 0) return false;
    return std::strlen(name) <= kLongestName;
}

void NAMEDPIPE::CloseConnection() {
    if (connection_ == net::kNoSocket) return;
    net::Shutdown(connection_);
    net::CloseSocket(connection_);
    connection_ = net::kNoSocket;
}

std::int32_t NAMEDPIPE::Recv(void* buffer, std::uint64_t count) {
    net::SocketHandle handle;
    {
        CriticalSectionGuard hold(section_);
        handle = connection_;
    }
    if (handle == net::kNoSocket || (buffer == nullptr && count > 0)) return -1;
    std::int64_t n = net::Recv(handle, buffer, Clamp(count));
    return n < 0 ? -1 : static_cast<std::int32_t>(n);
}

std::int32_t NAMEDPIPE::Send(const void* data, std::uint64_t count) {
    net::SocketHandle handle;
    {
        CriticalSectionGuard hold(section_);
        handle = connection_;
    }
    if (handle == net::kNoSocket || (data == nullptr && count > 0)) return -1;
    std::int64_t n = net::Send(handle, data, Clamp(count));
    return n < 0 ? -1 : static_cast<std::int32_t>(n);
}

bool NAMEDPIPESERVER::Create(const char* name) {
    CriticalSectionGuard hold(section_);
    if (listener_ != net::kNoSocket || connection_ != net::kNoSocket || !NameFits(name))
        return false;
    const std::string path = net::LocalPipePath(name);
    if (path.empty()) return false;
    net::SocketHandle handle = net::OpenLocalStream();
    if (handle == net::kNoSocket) return false;
    bool bound = net::BindLocal(handle, path);
    if (!bound && net::LastError() == net::kWsaEaddrinuse) {
        // A live server keeps the name; a file left by one that ended does not.
        net::SocketHandle probe = net::OpenLocalStream();
        bool live = probe != net::kNoSocket && net::ConnectLocal(probe, path);
        if (probe != net::kNoSocket) net::CloseSocket(probe);
        if (!live && net::RemoveLocalPath(path)) bound = net::BindLocal(handle, path);
    }
    if (!bound || !net::Listen(handle, 1)) {
        net::CloseSocket(handle);
        return false;
    }
    SetBuffers(handle);
    listener_ = handle;
    path_ = path;
    return true;
}

bool NAMEDPIPESERVER::Accept() {
    net::SocketHandle listener;
    {
        CriticalSectionGuard hold(section_);
        if (connection_ != net::kNoSocket) return true;
        listener = listener_;
    }
    if (listener == net::kNoSocket) return false;
    net::SocketHandle client = net::Accept(listener, nullptr);
    if (client == net::kNoSocket) return false;
    CriticalSectionGuard hold(section_);
    if (listener_ != listener) {  // closed meanwhile
        net::CloseSocket(client);
        return false;
    }
    SetBuffers(client);
    connection_ = client;
    // The one instance is taken: later clients find no pipe until this
    // server closes and creates it again.
    net::CloseSocket(listener_);
    listener_ = net::kNoSocket;
    net::RemoveLocalPath(path_);
    return true;
}

bool NAMEDPIPESERVER::Close() {
    CriticalSectionGuard hold(section_);
    if (listener_ == net::kNoSocket && connection_ == net::kNoSocket) return false;
    CloseConnection();
    if (listener_ != net::kNoSocket) {
        // Wakes an Accept waiting on another thread.
        net::Shutdown(listener_);
        net::CloseSocket(listener_);
        listener_ = net::kNoSocket;
        net::RemoveLocalPath(path_);
    }
    path_.clear();
    return true;
}

bool NAMEDPIPESERVER::IsOpen() {
    CriticalSectionGuard hold(section_);
    return listener_ != net::kNoSocket || connection_ != net::kNoSocket;
}

bool NAMEDPIPECLIENT::Open(const char* name) {
    CriticalSectionGuard hold(section_);
    if (connection_ != net::kNoSocket || !NameFits(name)) return false;
    const std::string path = net::LocalPipePath(name);
    if (path.empty()) return false;
    net::SocketHandle handle = net::OpenLocalStream();
    if (handle == net::kNoSocket) return false;
    if (!net::ConnectLocal(handle, path)) {
        net::CloseSocket(handle);
        return false;
    }
    SetBuffers(handle);
    connection_ = handle;
    return true;
}

bool NAMEDPIPECLIENT::Close() {
    CriticalSectionGuard hold(section_);
    if (connection_ == net::kNoSocket) return false;
    CloseConnection();
    return true;
}

bool NAMEDPIPECLIENT::IsOpen() {
    CriticalSectionGuard hold(section_);
    return connection_ != net::kNoSocket;
}

}  // namespace QXLibrary
