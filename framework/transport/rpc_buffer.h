#pragma once

#include <cstdint>

#include "framework/transport/rpc_channel.h"

// The text of the last RPC failure: at most 127 characters, longer texts are cut.
class QNRpcErrString {
public:
    static constexpr int kSize = 128;

    QNRpcErrString() { Set("{unset}"); }
    void Set(const char* text);
    const char* Get() const { return text_; }

private:
    char text_[kSize] = {};
};

// A blob parameter or result: data owned, length bytes valid of capacity.
struct QNRPC_BLOB {
    static constexpr std::int32_t kDefaultCapacity = 32768;

    QNRPC_BLOB() : QNRPC_BLOB(kDefaultCapacity) {}
    explicit QNRPC_BLOB(std::int32_t bytes);
    ~QNRPC_BLOB();
    QNRPC_BLOB(const QNRPC_BLOB&) = delete;
    QNRPC_BLOB& operator=(const QNRPC_BLOB&) = delete;

    std::int32_t capacity = 0;
    std::uint8_t* data = nullptr;
    std::int32_t length = 0;
};

// One request/reply exchange on a line channel. A request is built one
// character at a time into the physical line, which is sent whenever it is
// full (continuation with "+" markers), so no request is ever held whole.
// A reply is read one character at a time across its physical lines. Every
// operation returns false on failure and puts its text into the error holder;
// a failure ends the exchange (state 0, every later character operation fails).
class QNRpcBuffer {
public:
    enum State : std::int32_t { kIdle = 0, kActive = 1, kLastLine = 2, kContinuationDue = 3 };
    static constexpr int kMaxString = 255;
    static constexpr int kScratch = 1040;

    QNRpcBuffer(QNRpcChannel* channel, QNRpcErrString* errors);
    virtual ~QNRpcBuffer() = default;
    QNRpcBuffer(const QNRpcBuffer&) = delete;
    QNRpcBuffer& operator=(const QNRpcBuffer&) = delete;

    // Request side.
    bool BeginRequest();
    bool PutChar(char c);
    bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool PutInt(std::int32_t value);
    bool PutUInt(std::uint32_t value);
    bool PutBool(bool value);
    bool PutInt64(std::int64_t value);
    bool PutUInt64(std::uint64_t value);
    bool PutString(const char* text);
    bool PutBlob(const QNRPC_BLOB& blob);
    bool PutHex64(const void* data, std::int32_t count);
    bool EndRequest();
    bool SendLine();

    // Reply side.
    bool BeginReply();
    bool GetChar();
    bool SkipBlanks();
    bool ParseNumber(std::int64_t* value);
    bool GetInt(std::int32_t* value);
    bool GetUInt(std::uint32_t* value);
    bool GetBool(bool* value);
    bool GetInt64(std::int64_t* value);
    bool GetUInt64(std::uint64_t* value);
    // Into a buffer of at least 256 bytes.
    bool GetString(char* buffer);
    bool MatchLiteral(const char* text);
    bool GetBlob(QNRPC_BLOB* blob);
    bool GetHex64(void* buffer, std::int32_t count);
    bool ExpectEnd();

    bool SetError(const char* text);

    std::int32_t StateNow() const { return state_; }
    // The character under the read cursor; -1 at the end of the logical line.
    std::int32_t Current() const { return current_; }

private:
    // Ends the exchange: state 0, empty line, text into the holder.
    bool Fail(const char* text);
    bool PutText(const char* text);
    bool PutBase64(const std::uint8_t* data, std::int32_t count);
    bool ReadBase64(std::uint8_t* target, std::int32_t count);
    bool ReadEscape(char* value);
    // Reads the next physical line into the line buffer (GetChar at a line end).
    bool NextLine();

    QNRpcChannel* channel_;
    QNRpcErrString* errors_;
    std::int32_t state_ = kIdle;
    char line_[QNRpcChannel::kLineBuffer] = {};
    bool continuationAllowed_ = false;
    std::int32_t current_ = -1;
    std::int32_t position_ = 0;
    std::int32_t lineEnd_ = 0;
};
