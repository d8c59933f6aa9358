/*
 * Carries text lines over a byte transport and lets a caller hold the channel between Claim and
 * Release. ReadLine takes bytes from receive_, which Fill reloads once used up, so what lies
 * behind one line is kept for the next call. WriteLine sends straight from the caller's buffer.
 */
#include "framework/transport/rpc_channel.h"

#include <cstring>

// Returns with claimLock_ held, so each Claim needs its Release; true means that no claim was open
// before.
bool QNRpcChannel::Claim() {
    claimLock_.Enter();
    return claimCount_++ == 0;
}

bool QNRpcChannel::Release() {
    const bool nowFree = claimCount_-- == 1;
    claimLock_.Leave();
    return nowFree;
}

bool QNRPC_CHANNEL_TCP::Fill() {
    if (transport_ == nullptr) return false;
    std::int32_t received = transport_->Recv(receive_, sizeof receive_);
    peerClosed_ = received == 0;
    if (received <= 0) return false;
    readPosition_ = 0;
    fillCount_ = received;
    return true;
}

bool QNRPC_CHANNEL_TCP::ReadLine(char* line) {
    if (line == nullptr) return false;
    int length = 0;
    line[0] = 0;
    for (;;) {
        if (readPosition_ >= fillCount_ && !Fill()) break;
        const unsigned char byte = receive_[readPosition_++];
        // When a carriage return was the last byte of a fill, its line feed arrives at the start
        // of the next read and must not count as an empty line.
        const bool carriedLineFeed = afterCarriageReturn_ && length == 0 && byte == '\n';
        afterCarriageReturn_ = false;
        if (carriedLineFeed) continue;
        if (byte == 0xFF) break;  // ends the line as the end of the data would
        if (byte == '\n') {
            line[length] = 0;
            return true;
        }
        if (byte == '\r') {
            if (readPosition_ < fillCount_) {
                if (receive_[readPosition_] == '\n') ++readPosition_;
            } else {
                afterCarriageReturn_ = true;
            }
            line[length] = 0;
            return true;
        }
        if (byte < 0x20 || byte > 0x7E) return false;
        if (length == kLineContent) return false;
        line[length++] = static_cast<char>(byte);
    }
    line[length] = 0;
    return length > 0;
}

bool QNRPC_CHANNEL_TCP::WriteLine(char* text) {
    if (text == nullptr || transport_ == nullptr) return false;
    const std::size_t length = std::strlen(text);
    // The line feed takes the terminator's place, so text needs no extra room; the terminator is
    // put back below even when sending fails.
    text[length] = '\n';
    std::size_t sent = 0;
    bool ok = true;
    while (sent < length + 1) {
        std::int32_t n = transport_->Send(text + sent, length + 1 - sent);
        if (n <= 0) {
            ok = false;
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    text[length] = 0;
    return ok;
}
