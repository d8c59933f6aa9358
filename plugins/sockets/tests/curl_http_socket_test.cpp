#include "plugins/sockets/curl_http_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugins/sockets/curl_sockets.h"

namespace {

using QXLibrary::CURLSOCKET;
using QXLibrary::HTTPSOCKET;

TEST(HttpStatusLine, Table) {
    struct Case {
        const char* line;
        int code;  // 0: not a status line
    } cases[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.1 200", 200},
        {"HTTP/1.0 302 Found", 302},
        {"HTTP/2 200", 200},
        {"HTTP/2 200 ", 200},
        {"HTTP/2.0 204", 204},
        {"HTTP/3 404", 404},
        {"HTTP/1.1  206  Partial Content", 206},
        {"HTTP/1.1 100 Continue", 100},
        {"HTTP/1.1 599 x", 599},
        {"HTTP/1.2 200 OK", 0},
        {"HTTP/4 200", 0},
        {"HTTP/x.1 200 OK", 0},
        {"HTTP/1.1 20 OK", 0},
        {"HTTP/1.1 2000", 0},
        {"HTTP/1.1 099 Low", 0},
        {"HTTP/1.1 600 High", 0},
        {"HTTP/1.1 2x0 OK", 0},
        {"HTTP/1.1", 0},
        {"HTTP/1.1200 OK", 0},
        {"HTP/1.1 200 OK", 0},
        {"Content-Type: text/plain", 0},
    };
    for (const auto& c : cases) {
        int code = -1;
        bool parsed = HTTPSOCKET::ParseStatusLine(c.line, std::strlen(c.line), &code);
        EXPECT_EQ(parsed, c.code != 0) << c.line;
        if (parsed) {
            EXPECT_EQ(code, c.code) << c.line;
        }
    }
}

struct RuleCase {
    const char* what;
    bool receiver;
    std::vector<const char*> lines;
    bool ended;
    int finalStatus;
    CURLcode after;
};

class HttpHeaderRule : public ::testing::TestWithParam<RuleCase> {};

// Feeds header lines as libcurl delivers them (with CRLF) and looks at the
// transfer state the rule leaves.
TEST_P(HttpHeaderRule, DecidesTheTransfer) {
    const RuleCase& c = GetParam();
    std::unique_ptr<HTTPSOCKET> socket;
    if (c.receiver)
        socket = std::make_unique<QXLibrary::HTTPSOCKET_RECV>();
    else
        socket = std::make_unique<QXLibrary::HTTPSOCKET_SEND>();
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    // Each transfer starts the rule afresh: a first transfer that ended with
    // a 200 must not decide the second one.
    ASSERT_EQ(socket->SetTransferOptions(handle), CURLE_OK);
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "\r\n"})
        socket->OnHeaderLine(line, std::strlen(line));
    ASSERT_EQ(socket->SetTransferOptions(handle), CURLE_OK);
    socket->ResetTransfer();
    for (const char* line : c.lines) {
        std::string text = std::string(line) + "\r\n";
        socket->OnHeaderLine(text.data(), text.size());
    }
    EXPECT_EQ(socket->State() == CURLSOCKET::kEnded, c.ended) << c.what;
    EXPECT_EQ(socket->FinalStatus(), c.finalStatus) << c.what;
    EXPECT_EQ(socket->AfterTransfer(handle), c.after) << c.what;
    curl_easy_cleanup(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpHeaderRule,
    ::testing::Values(
        RuleCase{"download 200",
                 true,
                 {"HTTP/1.1 200 OK", "Content-Length: 5", ""},
                 false,
                 200,
                 CURLE_OK},
        RuleCase{"download 200 without reason", true, {"HTTP/1.1 200", ""}, false, 200, CURLE_OK},
        RuleCase{
            "download over HTTP/2", true, {"HTTP/2 200", "server: x", ""}, false, 200, CURLE_OK},
        RuleCase{
            "download 404 ends at once", true, {"HTTP/1.1 404 Not Found"}, true, 404, CURLE_OK},
        RuleCase{"download 302 waits for its block",
                 true,
                 {"HTTP/1.1 302 Found", "Location: /x"},
                 false,
                 302,
                 CURLE_OK},
        RuleCase{"download 302 ends with its block",
                 true,
                 {"HTTP/1.1 302 Found", "Location: /x", ""},
                 true,
                 302,
                 CURLE_OK},
        RuleCase{"download 206", true, {"HTTP/1.1 206 Partial Content", ""}, true, 206, CURLE_OK},
        RuleCase{"download after an interim block",
                 true,
                 {"HTTP/1.1 103 Early Hints", "Link: </a>", "", "HTTP/1.1 200 OK", ""},
                 false,
                 200,
                 CURLE_OK},
        RuleCase{"upload 100 then 201",
                 false,
                 {"HTTP/1.1 100 Continue", "", "HTTP/1.1 201 Created", "Location: /x", ""},
                 false,
                 201,
                 CURLE_OK},
        RuleCase{"upload 204", false, {"HTTP/1.1 204 No Content", ""}, false, 204, CURLE_OK},
        RuleCase{
            "upload 100 only", false, {"HTTP/1.1 100 Continue", ""}, false, 0, CURLE_UPLOAD_FAILED},
        RuleCase{"upload refused after 100",
                 false,
                 {"HTTP/1.1 100 Continue", "", "HTTP/1.1 403 Forbidden", "Content-Length: 9", ""},
                 true,
                 403,
                 CURLE_UPLOAD_FAILED},
        RuleCase{"upload redirected",
                 false,
                 {"HTTP/2 301", "location: /y", ""},
                 true,
                 301,
                 CURLE_UPLOAD_FAILED},
        RuleCase{"upload 500",
                 false,
                 {"HTTP/1.0 500 Internal Server Error"},
                 true,
                 500,
                 CURLE_UPLOAD_FAILED}));

}  // namespace
