/*
 * Keeps one failure text per thread; a later note replaces an earlier one, and taking the text
 * empties it.
 */
#include "framework/transport/socket_failure_text.h"

#include <utility>

#include "platform/os/file_io.h"

namespace QXLibrary {

namespace {

thread_local std::string lastOutputFailure;

}  // namespace

void NoteOutputFailure(const std::string& path, int error) {
    NoteOutputFailureText(path + ": " + platform::file::ErrorText(error));
}

void NoteOutputFailureText(const std::string& text) {
    lastOutputFailure = text;
}

void NoteOutputFailureOf(IKelixSocket* socket) {
    const std::string text = socket != nullptr ? SocketFailureText(socket) : std::string();
    // A socket with nothing to say must not wipe out a text noted earlier.
    if (!text.empty()) NoteOutputFailureText(text);
}

std::string TakeOutputFailure() {
    return std::exchange(lastOutputFailure, std::string());
}

}  // namespace QXLibrary
