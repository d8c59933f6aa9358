#include <chrono>
#include <cstring>
#include <string>

#include "framework/transport/ftp_socket.h"
#include "framework/transport/ftp_text.h"

// The command-and-reply layer of the FTP client on its control connection.
namespace QXLibrary {

namespace {

constexpr const char* kRequestFailed = "FTP request/reply failed";

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool FTPSOCKET::SendCommand(const char* command, const char* argument) {
    if (replyPending_ || command == nullptr) return false;
    if (!ftp_text::IsSafeArgument(command) || !ftp_text::IsSafeArgument(argument)) return false;
    std::string line = command;
    if (argument != nullptr) {
        line += ' ';
        line += argument;
    }
    line += "\r\n";
    // A reply may have left the connection's time-out at what remained of it.
    control_.SetTimeout(commandTimeoutMs_);
    if (control_.Send(line.data(), line.size()) != static_cast<std::int32_t>(line.size()))
        return false;
    replyPending_ = true;
    return true;
}

// One byte of the control connection, refilling the buffer with one receive
// when it is used up; false at the end of input (nothing received, a failure,
// the reply's deadline passed, or the byte 0xFF).
bool FTPSOCKET::NextControlByte(unsigned char* byte) {
    if (controlPosition_ >= controlFill_) {
        controlPosition_ = controlFill_ = 0;
        std::int32_t n =
            control_.RecvBefore(controlBuffer_, sizeof(controlBuffer_), replyDeadline_);
        if (n <= 0) return false;
        controlFill_ = static_cast<std::uint64_t>(n);
    }
    *byte = controlBuffer_[controlPosition_++];
    return *byte != 0xFF;
}

bool FTPSOCKET::ReadControlLine(STRINGBUFFER* line) {
    std::string collected;
    unsigned char byte = 0;
    bool more = NextControlByte(&byte);
    while (more && (byte == '\r' || byte == '\n')) more = NextControlByte(&byte);
    while (more && byte != '\r' && byte != '\n') {
        if (collected.size() == kLongestReplyLine) return false;
        collected += static_cast<char>(byte);
        more = NextControlByte(&byte);
    }
    if (line != nullptr) {
        line->Clear();
        line->AppendBytes(collected.data(), collected.size());
        line->AppendNul();
    }
    return true;
}

bool FTPSOCKET::ReadReply(STRINGBUFFER* text, std::uint32_t* code) {
    if (!replyPending_) return false;
    bool sawCode = false;
    bool preliminary = false;
    std::uint32_t first = 0;
    // The command time-out bounds the whole reply, so a server that trickles
    // continuation lines cannot hold the caller.
    replyDeadline_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(commandTimeoutMs_);
    for (int lines = 1; lines <= kMostReplyLines; ++lines) {
        STRINGBUFFER lineText;
        if (!ReadControlLine(&lineText)) return false;
        // The line's bytes without the counted terminator.
        const std::string line(lineText.Data() != nullptr ? lineText.Data() : "",
                               lineText.Count() > 0 ? lineText.Count() - 1 : 0);
        if (line.size() < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const auto c = static_cast<unsigned char>(line[static_cast<std::size_t>(i)]);
            if (c == 0 || c == 0xFF) return false;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
        const bool digits = IsDigit(bytes[0]) && IsDigit(bytes[1]) && IsDigit(bytes[2]);
        const bool separator = line[3] == '-' || line[3] == ' ';
        if (!separator || !(digits || (line[0] == ' ' && sawCode))) return false;
        if (text != nullptr) {
            text->Clear();
            text->AppendBytes(line.data() + 4, line.size() - 4);
            text->AppendNul();
        }
        if (digits) {
            const std::uint32_t number = static_cast<std::uint32_t>(
                (bytes[0] - '0') * 100 + (bytes[1] - '0') * 10 + (bytes[2] - '0'));
            if (!sawCode) {
                first = number;
                preliminary = line[0] == '1';
                sawCode = true;
            } else if (number != first) {
                return false;
            }
        }
        if (line[3] == ' ' && line[0] != ' ') {
            replyPending_ = preliminary;
            if (code != nullptr) *code = first;
            return true;
        }
    }
    return false;
}

bool FTPSOCKET::Request(const char* command, const char* argument, STRINGBUFFER* text,
                        std::uint32_t* code) {
    STRINGBUFFER ownText;
    std::uint32_t ownCode = 0;
    if (text == nullptr) text = &ownText;
    if (code == nullptr) code = &ownCode;
    const bool answered = SendCommand(command, argument) && ReadReply(text, code);
    if (!answered) {
        text->Assign(kRequestFailed);
        *code = 0;
    } else if (data_.load() != nullptr && replyPending_ && std::strcmp(command, "RETR") == 0) {
        if (!ReadAhead()) {
            // The stream is over already (or broken): the server's next
            // reply tells how the transfer went.
            if (!ReadReply(text, code)) {
                text->Assign(kRequestFailed);
                *code = 0;
            } else {
                transferConfirmed_ = dataEnded_ && *code >= 200 && *code <= 299;
            }
        }
    }
    const bool accepted = *code >= 100 && *code <= 399;
    if (!accepted) NoteCause(ftp_text::CauseOfRefusal(command, *code));
    return accepted;
}

// Reads up to one buffer of data ahead after a download command; false when
// nothing came (the data connection is then closed).
bool FTPSOCKET::ReadAhead() {
    CriticalSectionGuard hold(dataLock_);
    TCPSOCKET* data = data_.load();
    std::int32_t n = data->Recv(peek_, sizeof(peek_));
    if (n > 0) {
        peekLength_ = static_cast<std::uint64_t>(n);
        peekPosition_ = 0;
        return true;
    }
    dataEnded_ = n == 0;
    data->Close();
    return false;
}

}  // namespace QXLibrary
