/*
 * Turns the characters of a reply into numbers, strings and binary data, using the one-character
 * lookahead in current_. The integer and bool readers go through ParseNumber and convert its
 * 64-bit result; MatchLiteral builds on GetString, and GetBlob and GetHex64 build on ReadBase64.
 * BeginReply must have run first, values are read in the order they stand on the line, and
 * ExpectEnd checks that nothing is left. A failing reader ends the exchange, so a later one cannot
 * resume after it.
 */
#include <cstring>

#include "framework/transport/rpc_buffer.h"

// The typed readers of reply and event lines. Each starts at the read cursor,
// skips blanks and leaves the character that ended its value unread.

namespace {

// The end of the line, -1, is no digit in any radix, so digit loops stop there by themselves.
int DigitValue(std::int32_t c, int radix) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value >= 0 && value < radix ? value : -1;
}

int Base64Value(std::int32_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool QNRpcBuffer::ParseNumber(std::int64_t* value) {
    if (!SkipBlanks()) return false;
    bool negative = false;
    if (current_ == '-') {
        negative = true;
        if (!GetChar()) return false;
    }
    int radix = 10;
    // The prefix selects the radix: "0x1F" is 31, "017" is 15 and "0" alone is 0. In "08" the 8 is
    // no octal digit, so the result is 0 and the 8 stays unread for the next reader.
    if (current_ == '0') {
        if (!GetChar()) return false;
        if (current_ == 'x') {
            radix = 16;
            if (!GetChar()) return false;
        } else if (current_ >= '0' && current_ <= '7') {
            radix = 8;
        } else {
            if (value != nullptr) *value = 0;
            return true;
        }
    }
    std::uint64_t accumulated = 0;
    int digits = 0;
    for (int digit; (digit = DigitValue(current_, radix)) >= 0; ++digits) {
        // Unsigned arithmetic wraps modulo 2^64 without undefined behaviour. The full uint64 range
        // thus passes through the int64 result, and GetUInt64 gets it back by a cast.
        accumulated =
            accumulated * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (!GetChar()) return false;
    }
    // Catches a "-" or "0x" with no digit after it, and text that is no number.
    if (digits == 0) return Fail("failed to unmarshall number");
    if (negative) accumulated = 0 - accumulated;
    if (value != nullptr) *value = static_cast<std::int64_t>(accumulated);
    return true;
}

bool QNRpcBuffer::GetInt(std::int32_t* value) {
    std::int64_t number;
    if (!ParseNumber(&number)) return Fail("failed to unmarshall int");
    // Keeps the low 32 bits: 4294967295 arrives as -1.
    if (value != nullptr) *value = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
    return true;
}

bool QNRpcBuffer::GetUInt(std::uint32_t* value) {
    std::int64_t number;
    if (!ParseNumber(&number)) return Fail("failed to unmarshall uint");
    if (value != nullptr) *value = static_cast<std::uint32_t>(number);
    return true;
}

bool QNRpcBuffer::GetBool(bool* value) {
    std::int64_t number;
    if (!ParseNumber(&number)) return Fail("failed to unmarshall bool");
    if (value != nullptr) *value = number != 0;
    return true;
}

bool QNRpcBuffer::GetInt64(std::int64_t* value) {
    std::int64_t number;
    if (!ParseNumber(&number)) return Fail("failed to unmarshall int64");
    if (value != nullptr) *value = number;
    return true;
}

bool QNRpcBuffer::GetUInt64(std::uint64_t* value) {
    std::int64_t number;
    if (!ParseNumber(&number)) return Fail("failed to unmarshall uint64");
    if (value != nullptr) *value = static_cast<std::uint64_t>(number);
    return true;
}

// The character after a backslash is current; reads the escape and leaves
// the cursor on the character after it.
bool QNRpcBuffer::ReadEscape(char* value) {
    const std::int32_t letter = current_;
    switch (letter) {
        case 'a':
            *value = 0x07;
            return GetChar();
        case 'b':
            *value = 0x08;
            return GetChar();
        case 't':
            *value = 0x09;
            return GetChar();
        case 'n':
            *value = 0x0A;
            return GetChar();
        case 'v':
            *value = 0x0B;
            return GetChar();
        case 'f':
            *value = 0x0C;
            return GetChar();
        case 'r':
            *value = 0x0D;
            return GetChar();
        case 's':
            *value = ' ';
            return GetChar();
        case '"':
        case '?':
        case '\\':
            *value = static_cast<char>(letter);
            return GetChar();
        default:
            break;
    }
    // Without an x the current character is already the first octal digit, and up to three are
    // taken: \101 is 65. \777 is 511, which the mask cuts to 255.
    int radix = 8;
    int maxDigits = 3;
    if (letter == 'x') {
        radix = 16;
        maxDigits = 2;
        if (!GetChar()) return false;
    }
    unsigned number = 0;
    int digits = 0;
    for (int digit; digits < maxDigits && (digit = DigitValue(current_, radix)) >= 0; ++digits) {
        number = number * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        if (!GetChar()) return false;
    }
    // No text is set here; GetString turns this false into its own failure.
    if (digits == 0) return false;
    *value = static_cast<char>(number & 0xFF);
    return true;
}

bool QNRpcBuffer::GetString(char* buffer) {
    constexpr char kFailed[] = "failed to unmarshall string";
    if (!SkipBlanks()) return Fail(kFailed);
    // A quoted string may hold blanks and must be closed; a bare word ends at a blank or at the
    // end of the line. An empty string can only arrive quoted.
    const bool quoted = current_ == '"';
    if (quoted) {
        if (!GetChar()) return Fail(kFailed);
    } else if (current_ == -1) {
        return Fail(kFailed);
    }
    int length = 0;
    for (;;) {
        if (quoted) {
            if (current_ == -1) return Fail(kFailed);
            if (current_ == '"') {
                // The closing quote is consumed, as is the blank after a bare word, so the cursor
                // stands behind the terminator.
                if (!GetChar()) return Fail(kFailed);
                break;
            }
        } else {
            if (current_ == -1) break;
            if (current_ == ' ' || current_ == '\t') {
                if (!GetChar()) return Fail(kFailed);
                break;
            }
        }
        char c;
        if (current_ == '\\') {
            if (!GetChar() || !ReadEscape(&c)) return Fail(kFailed);
        } else {
            c = static_cast<char>(current_);
            if (!GetChar()) return Fail(kFailed);
        }
        // Checked before storing: a 255th character fits, a 256th fails, and index 255 stays free
        // for the terminating zero.
        if (length == kMaxString) return Fail(kFailed);
        if (buffer != nullptr) buffer[length] = c;
        ++length;
    }
    if (buffer != nullptr) buffer[length] = 0;
    return true;
}

bool QNRpcBuffer::MatchLiteral(const char* text) {
    char word[kMaxString + 1];
    if (!GetString(word)) return Fail("failed to unmarshall literal");
    if (text == nullptr || std::strcmp(word, text) != 0) return Fail("failed to match literal");
    return true;
}

bool QNRpcBuffer::ReadBase64(std::uint8_t* target, std::int32_t count) {
    // Whole groups of four characters are read even when the last one yields fewer bytes: a count
    // of 4 takes 8 characters and drops two filler bytes. A count of 0 reads nothing.
    for (std::int32_t i = 0; i < count; i += 3) {
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const int sextet = Base64Value(current_);
            if (sextet < 0 || !GetChar()) return Fail("failed to unmarshall hex64");
            group = group << 6 | static_cast<std::uint32_t>(sextet);
        }
        for (int k = 0; k < 3 && i + k < count; ++k)
            target[i + k] = static_cast<std::uint8_t>(group >> (16 - 8 * k));
    }
    return true;
}

bool QNRpcBuffer::GetBlob(QNRPC_BLOB* blob) {
    std::int64_t length;
    if (!ParseNumber(&length)) return Fail("failed to unmarshall int");
    if (blob == nullptr || blob->data == nullptr) return Fail("blob buffer is unset");
    // ReadBase64 writes count bytes without knowing the capacity, so the bound must hold before it
    // runs.
    if (length < 0 || length > blob->capacity) return Fail("blob size too large");
    if (!SkipBlanks()) return Fail("failed to unmarshall hex64");
    if (!ReadBase64(blob->data, static_cast<std::int32_t>(length))) return false;
    // Set only after all data has been decoded; on a failure before this, length keeps its old
    // value although data may be partly overwritten.
    blob->length = static_cast<std::int32_t>(length);
    return true;
}

bool QNRpcBuffer::GetHex64(void* buffer, std::int32_t count) {
    if (buffer == nullptr && count > 0) return Fail("blob buffer is unset");
    if (count < 0 || !SkipBlanks()) return Fail("failed to unmarshall hex64");
    return ReadBase64(static_cast<std::uint8_t*>(buffer), count);
}

// Draining to the end leaves the channel at the start of the next logical line, though the call
// still fails.
bool QNRpcBuffer::ExpectEnd() {
    if (!SkipBlanks()) return false;
    if (current_ == -1) return true;
    // Drop the rest of the logical line, continuation lines included.
    while (current_ != -1)
        if (!GetChar()) break;
    return Fail("garbage found after parameters");
}
