#pragma once

#include <string>

#include "contract/kelix_socket.h"

// What a socket learned about a failure beyond its cause code, for the
// user's message: what the server said when it refused, or which step of a
// session failed. The sockets built into this module answer it through their
// wrapper; a socket of another module does not, and gives no text.
class ISocketFailureText {
public:
    // Printable text, or "" when the socket knows nothing more.
    virtual std::string FailureText() = 0;

protected:
    ~ISocketFailureText() = default;
};

// The failure text of a socket that carries one, else "".
inline std::string SocketFailureText(IKelixSocket* socket) {
    auto* text = dynamic_cast<ISocketFailureText*>(socket);
    return text != nullptr ? text->FailureText() : std::string();
}

namespace QXLibrary {

// The last output of this thread that could not be opened or put in place,
// kept per thread as errno is ("<path>: <the system's cause>", or what the
// socket said). A writer that opens many files of its own (the HLS writers)
// has no one socket to ask when it answers a failure: the places that open or
// rename note the text here, and the writer takes it and hands it on.
void NoteOutputFailure(const std::string& path, int error);
// Notes a text of that kind kept from earlier (a writer's open answered later).
void NoteOutputFailureText(const std::string& text);
// Notes what an output socket that failed said (its FailureText), when it
// says anything; a socket of another module answers as well.
void NoteOutputFailureOf(IKelixSocket* socket);
// The text noted last on this thread ("" when none), which is then cleared.
std::string TakeOutputFailure();

}  // namespace QXLibrary
