#pragma once

#include <cstdint>

#include "framework/core/basesocket.h"
#include "framework/core/critical_section.h"

// The media server's RPC line channel: moves physical text lines (content of
// at most 1024 printable characters, then LF). One exchange at a time owns
// the channel: Claim enters the claim lock for the whole request and reply.
class QNRpcChannel {
public:
    static constexpr int kLineContent = 1024;
    // Room a line buffer needs: the content and its NUL.
    static constexpr int kLineBuffer = kLineContent + 1;

    QNRpcChannel() = default;
    virtual ~QNRpcChannel() = default;
    QNRpcChannel(const QNRpcChannel&) = delete;
    QNRpcChannel& operator=(const QNRpcChannel&) = delete;

    // One physical line into line (kLineBuffer bytes), NUL-terminated.
    virtual bool ReadLine(char* line) { return false; }
    // Sends text and LF; text's buffer has room for one more byte.
    virtual bool WriteLine(char* text) { return false; }

    // Enters the claim lock (held in both cases) and counts the claim; true
    // when the channel was free. Every Claim is paired with one Release.
    bool Claim();
    // Uncounts the claim and leaves the lock; true when the channel is free again.
    bool Release();
    std::int32_t ClaimCount() const { return claimCount_; }

private:
    QXLibrary::CriticalSection claimLock_;
    std::int32_t claimCount_ = 0;
};

// The line channel over a byte-stream transport (the media-server socket's
// control connection). The transport is not owned.
class QNRPC_CHANNEL_TCP : public QNRpcChannel {
public:
    QNRPC_CHANNEL_TCP() = default;

    void SetTransport(QXLibrary::BASESOCKET* transport) { transport_ = transport; }
    QXLibrary::BASESOCKET* Transport() const { return transport_; }
    // Drops bytes received beyond the last line (a new connection starts clean).
    void Reset() {
        readPosition_ = fillCount_ = 0;
        afterCarriageReturn_ = false;
        peerClosed_ = false;
    }
    // The last refill found the end of the data: the peer closed the connection.
    bool PeerClosed() const { return peerClosed_; }

    // A line ends at LF, CR LF, or a CR alone. The LF of a CR LF that the
    // transport hands out in two pieces still belongs to the CR, so a reply
    // reads the same however it was cut.
    // False when nothing could be read, on a byte outside 0x20..0x7E or on a
    // 1025th content byte. The end of the data (or a byte 0xFF) after at
    // least one content byte ends the line.
    bool ReadLine(char* line) override;
    bool WriteLine(char* text) override;

private:
    // Refills an empty receive buffer; false at the end of the data.
    bool Fill();

    unsigned char receive_[kLineContent] = {};
    std::int32_t readPosition_ = 0;
    std::int32_t fillCount_ = 0;
    // The last line ended at a CR whose next byte had not been received: an
    // LF that comes next is that CR's and is dropped.
    bool afterCarriageReturn_ = false;
    bool peerClosed_ = false;
    QXLibrary::BASESOCKET* transport_ = nullptr;
};
