/*
 * Holds at most one reference-counted socket, opened from a URL by OpenSocket or handed in through
 * Attach, and closes it before another takes its place. socket_ is read and changed under
 * section_, and OnAttach is called inside that lock after a change.
 */
#include "framework/transport/kelix_output_socket.h"

#include "framework/core/result_codes.h"
#include "framework/core/url_openers.h"
#include "framework/transport/socket_failure_text.h"

namespace QXLibrary {

KELIXSOCKET::KELIXSOCKET(bool sender) : sender_(sender) {}

KELIXSOCKET::~KELIXSOCKET() {
    CriticalSectionGuard hold(section_);
    ReleaseHeld();
}

// The caller must hold section_. The pointer is cleared first, so OnAttach finds no socket; the
// result of Close is dropped here, unlike in CloseSocket.
void KELIXSOCKET::ReleaseHeld() {
    if (socket_ == nullptr) return;
    IKelixSocket* held = socket_;
    socket_ = nullptr;
    held->Close();
    held->Release();
    OnAttach();
}

std::int32_t KELIXSOCKET::OpenSocket(const char* url) {
    CriticalSectionGuard hold(section_);
    ReleaseHeld();
    IKelixSocket* made = nullptr;
    std::int32_t result =
        sender_ ? OpenSocketForWriting(url, &made) : OpenSocketForReading(url, &made);
    if (result != KelixResult::kOk) return result;
    // ReleaseHeld, CloseSocket or the failure path below gives this reference back.
    made->AddRef();
    result = made->Open(url);
    if (result != KelixResult::kOk) {
        if (sender_) NoteOutputFailureOf(made);
        made->Release();
        return result;
    }
    socket_ = made;
    OnAttach();
    return KelixResult::kOk;
}

void KELIXSOCKET::Attach(IKelixSocket* socket) {
    CriticalSectionGuard hold(section_);
    // Attaching the held socket again must do nothing, or ReleaseHeld would close it.
    if (socket == socket_) return;
    if (socket != nullptr) socket->AddRef();
    ReleaseHeld();
    socket_ = socket;
    OnAttach();
}

std::int32_t KELIXSOCKET::CloseSocket() {
    CriticalSectionGuard hold(section_);
    if (socket_ == nullptr) return KelixResult::kSocketMissingInClose;
    IKelixSocket* held = socket_;
    socket_ = nullptr;
    // Sockets that buffer nothing answer Flush with a failure; Close tells.
    held->Flush();
    std::int32_t result = held->Close();
    // A file learns of a full disk at its close: its name and cause go with
    // the failure, as an open's do.
    if (result != KelixResult::kOk && sender_) NoteOutputFailureOf(held);
    held->Release();
    OnAttach();
    return result;
}

bool KELIXSOCKET::IsOpen() {
    CriticalSectionGuard hold(section_);
    return socket_ != nullptr;
}

IKelixSocket* KELIXSOCKET::Wrapped() {
    CriticalSectionGuard hold(section_);
    // No reference is added, so a caller that keeps the pointer beyond this object's hold needs
    // its own.
    return socket_;
}

}  // namespace QXLibrary
