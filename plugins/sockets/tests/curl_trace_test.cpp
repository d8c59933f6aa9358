#include "plugins/sockets/curl_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/transport/tests/seekable_file_test_support.h"

namespace {

std::string Redact(const std::string& text) {
    return QXLibrary::RedactTraceText(text.data(), text.size());
}

TEST(CurlTrace, SecretsAreMasked) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"PASS secret\r\n", "PASS ****\r\n"},
        {"pass s3cr3t with spaces", "pass ****"},
        {"ACCT billing\r\n", "ACCT ****\r\n"},
        {"USER tester\r\n", "USER tester\r\n"},
        {"Authorization: Bearer abc.def\r\n", "Authorization: ****\r\n"},
        {"proxy-authorization: Basic dXNlcjpwdw==\r\n", "proxy-authorization: ****\r\n"},
        {"Cookie: session=1\r\n", "Cookie: ****\r\n"},
        {"ftp://tester:secret@127.0.0.1:21/x/f", "ftp://tester:****@127.0.0.1:21/x/f"},
        {"see http://a:b@h/ and https://c:d%40e@f?q",
         "see http://a:****@h/ and https://c:****@f?q"},
        {"ftp://tester@host/x", "ftp://tester@host/x"},
        {"http://host:8080/a@b", "http://host:8080/a@b"},
        {"Connected to 127.0.0.1 (127.0.0.1) port 21\n",
         "Connected to 127.0.0.1 (127.0.0.1) port 21\n"},
        {"line one\nPASS x\nline three", "line one\nPASS ****\nline three"},
        {"PASS\r\n", "PASS\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Redact(c.in), c.out) << c.in;
}

TEST(CurlTrace, CallbackWritesTextAndHeadersOnly) {
    kelix_test::TempFolder temp;
    std::string path = temp.Join("trace.txt");
    std::FILE* stream = std::fopen(path.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    std::string text = "Trying 127.0.0.1\n";
    std::string out = "PASS secret\r\n";
    std::string in = "230 Login successful.\r\n";
    std::string data = "PASS body-bytes-never-traced";
    QXLibrary::CurlTraceCallback(nullptr, CURLINFO_TEXT, text.data(), text.size(), stream);
    QXLibrary::CurlTraceCallback(nullptr, CURLINFO_HEADER_OUT, out.data(), out.size(), stream);
    QXLibrary::CurlTraceCallback(nullptr, CURLINFO_HEADER_IN, in.data(), in.size(), stream);
    QXLibrary::CurlTraceCallback(nullptr, CURLINFO_DATA_OUT, data.data(), data.size(), stream);
    std::fclose(stream);
    EXPECT_EQ(kelix_test::ReadWholeFile(path),
              "* Trying 127.0.0.1\n> PASS ****\r\n< 230 Login successful.\r\n");
}

}  // namespace
