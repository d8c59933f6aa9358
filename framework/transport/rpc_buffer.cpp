/*
 * Builds request lines and reads reply lines one character at a time through a single line buffer.
 * A request runs BeginRequest, the Put calls, EndRequest, then SendLine; the Put calls go through
 * PutChar, which sends a full piece and carries on in a new line. A reply starts with BeginReply,
 * after which GetChar keeps one character of lookahead in current_ and fetches further pieces
 * through NextLine. Both directions share state_, line_ and position_, so a request must be sent
 * before its reply is begun.
 */
#include "framework/transport/rpc_buffer.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr char kWrongState[] = "internal error: rx buffer in wrong state";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The escape letter written for a byte, or 0 when the byte needs none or "\x".
char EscapeLetter(unsigned char byte) {
    switch (byte) {
        case 0x07:
            return 'a';
        case 0x08:
            return 'b';
        case 0x09:
            return 't';
        case 0x0A:
            return 'n';
        case 0x0B:
            return 'v';
        case 0x0C:
            return 'f';
        case 0x0D:
            return 'r';
        case '"':
            return '"';
        case '?':
            return '?';
        case '\\':
            return '\\';
        default:
            return 0;
    }
}

}  // namespace

void QNRpcErrString::Set(const char* text) {
    if (text == nullptr) text = "";
    std::size_t length = std::strlen(text);
    if (length > kSize - 1) length = kSize - 1;
    // A memmove, because text may point into text_ itself, as in Set(Get()).
    std::memmove(text_, text, length);
    text_[length] = 0;
}

QNRPC_BLOB::QNRPC_BLOB(std::int32_t bytes) {
    // A failed allocation leaves data null and capacity 0 instead of throwing; PutBlob and GetBlob
    // then report an unset buffer.
    if (bytes > 0) data = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)];
    capacity = data != nullptr ? bytes : 0;
}

QNRPC_BLOB::~QNRPC_BLOB() {
    delete[] data;
}

QNRpcBuffer::QNRpcBuffer(QNRpcChannel* channel, QNRpcErrString* errors)
    : channel_(channel), errors_(errors) {
    if (errors_ != nullptr) errors_->Set("{unset}");
}

bool QNRpcBuffer::SetError(const char* text) {
    if (errors_ != nullptr) errors_->Set(text);
    return true;
}

// Returns false so that callers can return its result directly. When an outer method fails because
// of an inner one, its text replaces the inner text, as "failed to marshall string" does with "rpc
// tx failed".
bool QNRpcBuffer::Fail(const char* text) {
    state_ = kIdle;
    line_[0] = 0;
    position_ = 0;
    lineEnd_ = 0;
    current_ = -1;
    SetError(text);
    return false;
}

// ---- request side ----

bool QNRpcBuffer::BeginRequest() {
    state_ = kActive;
    continuationAllowed_ = true;
    position_ = 0;
    lineEnd_ = QNRpcChannel::kLineContent;
    line_[0] = 0;
    return true;
}

bool QNRpcBuffer::PutChar(char c) {
    if (state_ != kActive && state_ != kContinuationDue) return Fail(kWrongState);
    // If lineEnd_ is 1024, indexes 0 to 1021 take content, the closing '+' goes to 1022 and
    // SendLine puts the terminator at 1023.
    if (lineEnd_ - position_ > 2) {
        line_[position_++] = c;
        return true;
    }
    // Two places left: close this piece with "+" and go on in a new line.
    if (!continuationAllowed_) return Fail("continuation line not allowed");
    line_[position_++] = '+';
    if (!SendLine()) return false;
    // SendLine left state_ at kIdle, so without this the next PutChar would fail. The new line
    // opens with '+' and the character that did not fit.
    state_ = kContinuationDue;
    line_[0] = '+';
    line_[1] = c;
    position_ = 2;
    return true;
}

bool QNRpcBuffer::PutText(const char* text) {
    for (; *text != 0; ++text)
        if (!PutChar(*text)) return false;
    return true;
}

bool QNRpcBuffer::Printf(const char* format, ...) {
    char scratch[kScratch];
    va_list arguments;
    va_start(arguments, format);
    int n = std::vsnprintf(scratch, sizeof scratch, format, arguments);
    va_end(arguments);
    if (n < 0) return Fail("failed to format parameter");
    return PutText(scratch);
}

bool QNRpcBuffer::PutInt(std::int32_t value) {
    return Printf(" %" PRId32, value);
}
bool QNRpcBuffer::PutUInt(std::uint32_t value) {
    return Printf(" %" PRIu32, value);
}
bool QNRpcBuffer::PutBool(bool value) {
    return Printf(" %d", value ? 1 : 0);
}
bool QNRpcBuffer::PutInt64(std::int64_t value) {
    return Printf(" %" PRId64, value);
}
bool QNRpcBuffer::PutUInt64(std::uint64_t value) {
    return Printf(" %" PRIu64, value);
}

bool QNRpcBuffer::PutString(const char* text) {
    constexpr char kFailed[] = "failed to marshall string";
    // The limit counts bytes before escaping, as GetString does; on the line a byte may take four
    // characters.
    if (text == nullptr || std::strlen(text) > kMaxString) return Fail(kFailed);
    bool ok = PutChar(' ') && PutChar('"');
    for (const char* p = text; ok && *p != 0; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (char letter = EscapeLetter(byte); letter != 0) {
            ok = PutChar('\\') && PutChar(letter);
        } else if (byte < 0x20 || byte > 0x7E) {
            static constexpr char kHex[] = "0123456789abcdef";
            // Two digits are written each time, so 0xE9 becomes \xe9. ReadEscape takes at most
            // two, so a hex digit that follows as plain text is not drawn in.
            ok = PutChar('\\') && PutChar('x') && PutChar(kHex[byte >> 4]) &&
                 PutChar(kHex[byte & 15]);
        } else {
            ok = PutChar(static_cast<char>(byte));
        }
    }
    ok = ok && PutChar('"');
    return ok ? true : Fail(kFailed);
}

bool QNRpcBuffer::PutBase64(const std::uint8_t* data, std::int32_t count) {
    for (std::int32_t i = 0; i < count; i += 3) {
        // Missing bytes of the last group count as zero, and four characters are written all the
        // same, without '=': the single byte 0xFF becomes "/wAA". The reader needs the byte count
        // to drop the filler; PutBlob writes it, PutHex64 does not.
        std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
        if (i + 1 < count) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (i + 2 < count) group |= data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            if (!PutChar(kBase64[(group >> shift) & 63])) return Fail("failed to marshall hex64");
    }
    return true;
}

bool QNRpcBuffer::PutBlob(const QNRPC_BLOB& blob) {
    if (blob.data == nullptr) return Fail("blob buffer is unset");
    if (blob.length < 0 || blob.length > blob.capacity) return Fail("blob size too large");
    if (!Printf(" %" PRId32 " ", blob.length)) return false;
    return PutBase64(blob.data, blob.length);
}

bool QNRpcBuffer::PutHex64(const void* data, std::int32_t count) {
    if (data == nullptr && count > 0) return Fail("blob buffer is unset");
    if (count < 0) return Fail("blob size too large");
    if (!PutChar(' ')) return false;
    return PutBase64(static_cast<const std::uint8_t*>(data), count);
}

// The trailing space also keeps a base64 '+' at the very end from looking like a continuation
// marker, which is how NextLine would read it.
bool QNRpcBuffer::EndRequest() {
    if (state_ != kActive && state_ != kContinuationDue) return Fail(kWrongState);
    // PutChar always leaves two places, so the space fits the 1024 characters.
    line_[position_++] = ' ';
    return true;
}

bool QNRpcBuffer::SendLine() {
    if (state_ == kIdle) return Fail(kWrongState);
    line_[position_] = 0;
    const bool sent = channel_ != nullptr && channel_->WriteLine(line_);
    state_ = kIdle;
    line_[0] = 0;
    position_ = 0;
    if (!sent) return Fail("rpc tx failed");
    return true;
}

// ---- character reader ----

bool QNRpcBuffer::BeginReply() {
    state_ = kActive;
    continuationAllowed_ = true;
    position_ = 0;
    lineEnd_ = 0;
    line_[0] = 0;
    // position_ and lineEnd_ are both 0, so this fetches the first line and makes its first
    // character current.
    return GetChar();
}

bool QNRpcBuffer::NextLine() {
    for (;;) {
        if (channel_ == nullptr || !channel_->ReadLine(line_)) return Fail("rpc rx failed");
        const std::int32_t length = static_cast<std::int32_t>(std::strlen(line_));
        std::int32_t start = 0;
        // "ab+" followed by "+cd" reads as "abcd". A leading '+' is accepted only when the piece
        // before announced it, and is then required.
        if (line_[0] == '+') {
            if (state_ == kActive) return Fail("unxpected continuation line");
            start = 1;
        } else if (state_ == kContinuationDue) {
            return Fail("continuation line expected");
        }
        std::int32_t end = length;
        // The test against start keeps a lone "+" from serving as both markers: it is an empty
        // last piece, while "++" is an empty piece with more to follow.
        if (length > start && line_[length - 1] == '+') {
            if (!continuationAllowed_) return Fail("continuation line not allowed");
            state_ = kContinuationDue;
            --end;
        } else {
            state_ = kLastLine;
        }
        position_ = start;
        lineEnd_ = end;
        // An empty piece in the middle of a logical line carries nothing.
        if (start < end || state_ == kLastLine) return true;
    }
}

bool QNRpcBuffer::GetChar() {
    if (state_ == kIdle) return Fail(kWrongState);
    if (position_ >= lineEnd_) {
        if (state_ == kLastLine) {
            // The end of the logical line is not a failure: current_ becomes -1 and stays so on
            // further calls.
            current_ = -1;
            return true;
        }
        if (!NextLine()) return false;
        if (position_ >= lineEnd_) {
            current_ = -1;
            return true;
        }
    }
    current_ = static_cast<unsigned char>(line_[position_++]);
    return true;
}

bool QNRpcBuffer::SkipBlanks() {
    if (state_ == kIdle) return Fail(kWrongState);
    while (current_ == ' ' || current_ == '\t')
        if (!GetChar()) return false;
    return true;
}
