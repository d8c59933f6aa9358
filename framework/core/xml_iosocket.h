#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "framework/core/condition.h"

namespace QXLibrary {
class BASESOCKET;
}

// Byte, line and formatted input and output over a socket attached for a
// while (not owned). Every read and write holds a claim while it uses the
// socket; attaching and detaching are refused while any claim is held.
class IOSOCKET {
public:
    IOSOCKET();
    ~IOSOCKET();
    IOSOCKET(const IOSOCKET&) = delete;
    IOSOCKET& operator=(const IOSOCKET&) = delete;

    // Stores the socket when none is attached and no claim is held.
    bool Attach(QXLibrary::BASESOCKET* socket);
    // Clears the socket when it is the attached one and no claim is held.
    bool Detach(QXLibrary::BASESOCKET* socket);
    // Calls the attached socket's Close (whatever it answers: true); false
    // without socket. The socket stays attached.
    bool CloseSocket();

    // The socket's Recv / Send results; 0 without socket.
    std::int32_t Read(void* buffer, std::uint64_t n);
    std::int32_t Write(const void* buffer, std::uint64_t n);
    // One byte 0..255, or -1 when there is no socket or no byte came.
    int GetChar();
    // Reads a line (carriage returns dropped) into buffer and terminates it; a
    // line of at most n - 1 bytes fits. False at the end of the stream and for
    // a longer line (the buffer then holds the bytes read, unterminated).
    bool GetLine(char* buffer, std::size_t n);
    // Writes one byte; c, or -1 when no byte was written.
    int PutChar(int c);
    std::int32_t PutString(const char* text);
    // Formats and writes the whole text, however long; -1 on a formatting error.
    std::int32_t Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::int32_t PrintfV(const char* format, va_list arguments);

    QXLibrary::BASESOCKET* AttachedSocket();
    // The number of reads and writes in progress.
    std::int32_t ClaimCount() { return claims_.Value(); }

protected:
    // Takes one claim and returns the socket to use under it.
    QXLibrary::BASESOCKET* ClaimSocket();
    void ReleaseClaim();

private:
    // Makes taking a claim and reading the socket one step against attach and
    // detach, so a detached socket is never used by a late read or write.
    std::mutex attachGuard_;
    QXLibrary::CONDITION claims_{QXLibrary::CONDITION::Form::Counter};
    QXLibrary::BASESOCKET* socket_ = nullptr;
};
