#pragma once

#include <cstddef>

#include "plugins/sockets/curl_socket.h"

namespace QXLibrary {

// The HTTP and HTTPS transfer: a header rule decides whether the transfer may
// go on. Interim 1xx header blocks are skipped; a download proceeds only on a
// final status of 200, and an upload succeeds only on a final 2xx status.
// The rule starts afresh with every transfer.
class HTTPSOCKET : public CURLSOCKET {
public:
    HTTPSOCKET(bool secure, bool receiver) : CURLSOCKET(secure, receiver) {}

    bool IsHttp() override { return !secure_; }
    bool IsHttps() override { return secure_; }

    CURLcode SetTransferOptions(CURL* handle) override;
    CURLcode AfterTransfer(CURL* handle) override;

    // The status code of a status line "HTTP/<version> <code>[ <reason>]"
    // for the versions 1.0, 1.1, 2 and 3 (also written 2.0 and 3.0); false
    // for any other line.
    static bool ParseStatusLine(const char* line, std::size_t length, int* code);
    // Applies the header rule to one header line as libcurl delivers it.
    void OnHeaderLine(const char* line, std::size_t length);
    // The final status of the current transfer (0 until one arrived).
    int FinalStatus() const { return finalStatus_; }

private:
    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
    void ResetHeaderRule();

    int finalStatus_ = 0;
    // The header block of an interim response is being read.
    bool interim_ = false;
    // The final header block is complete (or a download met its 200).
    bool decided_ = false;
    // An upload met a final status other than 2xx.
    bool refused_ = false;
};

}  // namespace QXLibrary
