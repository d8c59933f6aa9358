/*
 * Judges an HTTP transfer by its header lines and acts on the verdict through the base class.
 * SetTransferOptions clears the rule and installs HeaderCallback; libcurl then passes in each
 * line, and OnHeaderLine either lets the transfer run or calls EndTransfer. An upload is judged
 * once more in AfterTransfer, when libcurl is done.
 */
#include "plugins/sockets/curl_http_socket.h"

#include <cstring>
#include <string>

namespace QXLibrary {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsSuccess(int code) {
    return code >= 200 && code <= 299;
}

}  // namespace

// Walks an index over the line: for "HTTP/1.1 204 No Content" it stands at 5 on the major digit,
// at 8 on the blank and at 9 on the code, giving 204. Reads are checked against length, as the
// line need not end in a null byte; code is written only on success.
bool HTTPSOCKET::ParseStatusLine(const char* line, std::size_t length, int* code) {
    if (line == nullptr || length < 5 || std::strncmp(line, "HTTP/", 5) != 0) return false;
    std::size_t at = 5;
    // The version: 1.0, 1.1, 2, 2.0, 3 or 3.0.
    if (at >= length || !IsDigit(line[at])) return false;
    const char major = line[at++];
    char minor = 0;
    if (at < length && line[at] == '.') {
        if (at + 1 >= length || !IsDigit(line[at + 1])) return false;
        minor = line[at + 1];
        at += 2;
    }
    // A minor of 0 means none was written, which only 2 and 3 allow: "HTTP/2 200" passes and
    // "HTTP/1 200" does not.
    const bool known = (major == '1' && (minor == '0' || minor == '1')) ||
                       ((major == '2' || major == '3') && (minor == 0 || minor == '0'));
    if (!known) return false;
    if (at >= length || line[at] != ' ') return false;
    while (at < length && line[at] == ' ') ++at;
    // Exactly three digits, then the end or a space before the reason.
    if (at + 3 > length || !IsDigit(line[at]) || !IsDigit(line[at + 1]) || !IsDigit(line[at + 2]))
        return false;
    if (at + 3 < length && line[at + 3] != ' ') return false;
    const int value = (line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0');
    if (value < 100 || value > 599) return false;
    if (code != nullptr) *code = value;
    return true;
}

void HTTPSOCKET::ResetHeaderRule() {
    finalStatus_ = 0;
    interim_ = false;
    decided_ = false;
    refused_ = false;
}

void HTTPSOCKET::OnHeaderLine(const char* data, std::size_t length) {
    std::size_t end = length;
    while (end > 0 && (data[end - 1] == '\r' || data[end - 1] == '\n')) --end;
    // Trailers after a body arrive through the same callback and must not reopen the verdict.
    if (decided_) return;
    if (end == 0) {
        // The blank line that closes a header block.
        if (interim_) {
            interim_ = false;  // the real status follows
            return;
        }
        decided_ = true;
        if (receiver_ ? finalStatus_ != 200 : !IsSuccess(finalStatus_)) {
            if (!receiver_) refused_ = true;
            EndTransfer();
        }
        return;
    }
    int code = 0;
    if (!ParseStatusLine(data, end, &code)) return;
    if (code < 200) {
        interim_ = true;
        return;
    }
    interim_ = false;
    finalStatus_ = code;
    // A 200 settles a download at once and 400 or above ends it at once; a code between, such as
    // 206 or 302, waits for the blank line, which ends it too.
    if (receiver_) {
        if (code == 200) {
            decided_ = true;
        } else if (code >= 400) {
            decided_ = true;
            EndTransfer();
        }
    } else if (!IsSuccess(code)) {
        decided_ = true;
        refused_ = true;
        EndTransfer();
    }
}

std::size_t HTTPSOCKET::HeaderCallback(char* data, std::size_t size, std::size_t count,
                                       void* self) {
    static_cast<HTTPSOCKET*>(self)->OnHeaderLine(data, size * count);
    // The line is taken in full even after a refusal, because a smaller count would make libcurl
    // fail with its own write error.
    return size * count;
}

CURLcode HTTPSOCKET::SetTransferOptions(CURL* handle) {
    ResetHeaderRule();
    CURLcode code = curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HTTPSOCKET::HeaderCallback);
    if (code == CURLE_OK)
        code = curl_easy_setopt(handle, CURLOPT_HEADERDATA, static_cast<void*>(this));
    return code;
}

CURLcode HTTPSOCKET::AfterTransfer(CURL*) {
    // An upload's verdict is the final status, which comes after the body.
    if (!receiver_ && (refused_ || !IsSuccess(finalStatus_))) return CURLE_UPLOAD_FAILED;
    return CURLE_OK;
}

}  // namespace QXLibrary
