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
