#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "framework/transport/ftp_socket.h"

// The data connection of the FTP client: passive (the client connects) and
// active (the server connects to a listener of the client's).
namespace QXLibrary {

namespace {

// "(h1,h2,h3,h4,p1,p2)" somewhere in a reply text, each number 0..255.
bool ParsePassiveReply(const char* text, int numbers[6]) {
    const char* open = std::strchr(text, '(');
    if (open == nullptr) return false;
    if (std::sscanf(open, "(%d,%d,%d,%d,%d,%d)", &numbers[0], &numbers[1], &numbers[2], &numbers[3],
                    &numbers[4], &numbers[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        if (numbers[i] < 0 || numbers[i] > 255) return false;
    return true;
}

}  // namespace

bool FTPSOCKET::ConnectPassive(const char* text) {
    TCPSOCKET* data = data_.load();
    if (!data->Open(text)) return false;
    data->SetTimeout(peekTimeoutMs_);
    return true;
}

bool FTPSOCKET::PreparePassive() {
    if (data_.load() != nullptr) return false;
    auto* data = new (std::nothrow) TCPSOCKET("tcp");
    if (data == nullptr) return false;
    data_.store(data);
    STRINGBUFFER text;
    std::uint32_t code = 0;
    int n[6] = {};
    if (Request("PASV", nullptr, &text, &code) && ParsePassiveReply(text.CStr(), n)) {
        const int port = n[4] * 256 + n[5];
        // The URL's host first: a server behind a translating router may
        // announce an address the client cannot reach.
        char byHost[160];
        std::snprintf(byHost, sizeof(byHost), "%s/%d", host_.CStr(), port);
        if (ConnectPassive(byHost)) return true;
        // The announced address only where it is the server's own, unless the
        // URL trusts it: otherwise a server could aim the transfer anywhere.
        const std::uint32_t address =
            static_cast<std::uint32_t>(n[0]) << 24 | static_cast<std::uint32_t>(n[1]) << 16 |
            static_cast<std::uint32_t>(n[2]) << 8 | static_cast<std::uint32_t>(n[3]);
        const bool allowed = trustPassiveAddress_ || address == control_.PeerAddress().Address();
        char announced[32];
        std::snprintf(announced, sizeof(announced), "%d.%d.%d.%d/%d", n[0], n[1], n[2], n[3], port);
        if (allowed && std::strcmp(announced, byHost) != 0 && ConnectPassive(announced))
            return true;
    }
    DeleteData();
    return false;
}

bool FTPSOCKET::CompletePassive() {
    return true;
}

bool FTPSOCKET::PrepareActive() {
    if (data_.load() != nullptr) {
        listener_.Close();
        return false;
    }
    const INETADDRESS local = control_.LocalAddress();
    expectedPeer_ = control_.PeerAddress().Address();
    bool ok = local.Address() != 0 && listener_.Listen(local.Address(), 0);
    const INETADDRESS listening = listener_.LocalAddress();
    ok = ok && listening.Address() != 0 && listening.Port() != 0 && Start(nullptr);
    if (!ok) {
        listener_.Close();
        return false;
    }
    char argument[32];
    const std::uint8_t* a = listening.AddressBytes();
    std::snprintf(argument, sizeof(argument), "%d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3],
                  listening.Port() / 256, listening.Port() % 256);
    STRINGBUFFER text;
    std::uint32_t code = 0;
    if (!Request("PORT", argument, &text, &code)) {
        listener_.Close();
        Stop();
        return false;
    }
    return true;
}

bool FTPSOCKET::CompleteActive() {
    Stop();
    listener_.Close();
    return data_.load() != nullptr;
}

// The accept of active mode: one connection from the control connection's
// peer, within the peek time-out. A connection from anywhere else is dropped
// and the wait goes on.
std::int32_t FTPSOCKET::Run(void*) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(peekTimeoutMs_);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        std::unique_ptr<TCPSOCKET> accepted(listener_.Accept(static_cast<std::int32_t>(left)));
        if (accepted == nullptr) return 0;  // time-out, or the listener was closed
        if (accepted->PeerAddress().Address() != expectedPeer_) continue;
        // The read-ahead on it is bounded like a passive one.
        accepted->SetTimeout(peekTimeoutMs_);
        data_.store(accepted.release());
        return 0;
    }
}

}  // namespace QXLibrary
