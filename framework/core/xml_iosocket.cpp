/*
 * Carries bytes, lines and formatted text over a borrowed socket. Each transfer takes a claim
 * before it uses the socket and releases it afterwards. Attach and Detach check the claim count
 * under the mutex that ClaimSocket also takes, so the socket pointer cannot change during a
 * transfer. The mutex is not held while data moves, which lets CloseSocket run while a read is
 * waiting.
 */
#include "framework/core/xml_iosocket.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/basesocket.h"

using QXLibrary::BASESOCKET;

IOSOCKET::IOSOCKET() {
    claims_.ResetMarks();
}

IOSOCKET::~IOSOCKET() = default;

bool IOSOCKET::Attach(BASESOCKET* socket) {
    std::lock_guard<std::mutex> hold(attachGuard_);
    // A claim can be held with no socket attached, since ClaimSocket counts before it looks, so
    // both conditions are tested.
    if (socket_ != nullptr || claims_.Value() != 0) return false;
    socket_ = socket;
    return true;
}

bool IOSOCKET::Detach(BASESOCKET* socket) {
    std::lock_guard<std::mutex> hold(attachGuard_);
    if (socket_ == nullptr || socket_ != socket || claims_.Value() != 0) return false;
    socket_ = nullptr;
    return true;
}

bool IOSOCKET::CloseSocket() {
    std::lock_guard<std::mutex> hold(attachGuard_);
    if (socket_ == nullptr) return false;
    socket_->Close();
    return true;
}

BASESOCKET* IOSOCKET::AttachedSocket() {
    std::lock_guard<std::mutex> hold(attachGuard_);
    return socket_;
}

BASESOCKET* IOSOCKET::ClaimSocket() {
    std::lock_guard<std::mutex> hold(attachGuard_);
    claims_.Add(1);
    return socket_;
}

void IOSOCKET::ReleaseClaim() {
    // Runs outside the mutex; an Attach or Detach that still sees the claim is refused and can be
    // tried again.
    claims_.Decrement();
}

std::int32_t IOSOCKET::Read(void* buffer, std::uint64_t n) {
    BASESOCKET* socket = ClaimSocket();
    const std::int32_t result = socket != nullptr ? socket->Recv(buffer, n) : 0;
    ReleaseClaim();
    return result;
}

std::int32_t IOSOCKET::Write(const void* buffer, std::uint64_t n) {
    BASESOCKET* socket = ClaimSocket();
    const std::int32_t result = socket != nullptr ? socket->Send(buffer, n) : 0;
    ReleaseClaim();
    return result;
}

int IOSOCKET::GetChar() {
    unsigned char byte = 0;
    BASESOCKET* socket = ClaimSocket();
    const std::int32_t result = socket != nullptr ? socket->Recv(&byte, 1) : -1;
    ReleaseClaim();
    // The unsigned byte keeps 255 apart from -1.
    return result == 1 ? byte : -1;
}

bool IOSOCKET::GetLine(char* buffer, std::size_t n) {
    if (buffer == nullptr) return false;
    std::size_t stored = 0;
    for (;;) {
        const int c = GetChar();
        if (c < 0) return false;
        if (c == '\r') continue;
        // Tested before the newline so that the terminator has room: with n = 4, "abc" ends at
        // index 3 and fits, while "abcd" fills the buffer and its newline is refused.
        if (stored >= n) return false;
        if (c == '\n') {
            buffer[stored] = 0;
            return true;
        }
        buffer[stored++] = static_cast<char>(c);
    }
}

int IOSOCKET::PutChar(int c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return Write(&byte, 1) >= 1 ? c : -1;
}

std::int32_t IOSOCKET::PutString(const char* text) {
    if (text == nullptr) return 0;
    return Write(text, std::strlen(text));
}

std::int32_t IOSOCKET::Printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::int32_t result = PrintfV(format, arguments);
    va_end(arguments);
    return result;
}

std::int32_t IOSOCKET::PrintfV(const char* format, va_list arguments) {
    // Short lines are formatted on the stack; a longer text gets a buffer of
    // its own size instead of being cut.
    char line[1024];
    va_list copy;
    // vsnprintf uses up the list it is given, so each pass formats from a copy. Its result leaves
    // out the terminator: 1023 bytes still fit in line, 1024 need the second pass.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (length < 0) return -1;
    if (static_cast<std::size_t>(length) < sizeof line)
        return Write(line, static_cast<std::size_t>(length));
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    va_copy(copy, arguments);
    const int again = std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    if (again != length) return -1;
    return Write(text.data(), static_cast<std::size_t>(length));
}
