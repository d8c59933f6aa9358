#include "plugins/sockets/curl_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "framework/core/result_codes.h"
#include "framework/transport/tests/seekable_file_test_support.h"
#include "plugins/sockets/curl_settings.h"
#include "plugins/sockets/curl_sockets.h"
#include "plugins/sockets/tests/curl_test_server.h"

namespace {

using kelix_test::PatternBytes;
using kelix_test::ScriptedServer;
using QXLibrary::CURLSOCKET;

// A socket of an id as callers see it, released at the end.
class Held {
public:
    explicit Held(std::int32_t id) {
        void* object = nullptr;
        EXPECT_TRUE(QXLibrary::FabricateCurlSocket(static_cast<std::uint32_t>(id), &object));
        socket_ = static_cast<IKelixSocket*>(object);
        socket_->AddRef();
    }
    ~Held() { socket_->Release(); }
    IKelixSocket* operator->() const { return socket_; }
    IKelixSocket* Get() const { return socket_; }

private:
    IKelixSocket* socket_ = nullptr;
};

// Reads until the end; false on a failure.
bool ReadAll(IKelixSocket* socket, std::string* into) {
    std::string chunk(70000, '\0');
    for (;;) {
        std::uint64_t n = 0;
        if (socket->Recv(chunk.data(), chunk.size(), &n) != 0) return false;
        if (n == 0) return true;
        into->append(chunk.data(), n);
    }
}

bool SendAll(IKelixSocket* socket, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::uint64_t n = 0;
        if (socket->Send(bytes.data() + at, bytes.size() - at, &n) != 0 || n == 0) return false;
        at += n;
    }
    return true;
}

class CurlSocketTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = QXLibrary::CurlTransferSettings(); }
    void TearDown() override { QXLibrary::SetCurlTransferSettings(saved_); }
    void LowSpeedSeconds(long seconds) {
        QXLibrary::CURLTRANSFERSETTINGS s = saved_;
        s.lowSpeedSeconds = seconds;
        QXLibrary::SetCurlTransferSettings(s);
    }
    QXLibrary::CURLTRANSFERSETTINGS saved_;
};

// Answers one download request with the given head and body.
ScriptedServer::Handler Answer(const std::string& head, const std::string& body) {
    return [head, body](int fd) {
        // The server object outlives its handlers; reading needs no state.
        std::string request;
        char c = 0;
        while (::read(fd, &c, 1) == 1) {
            request += c;
            if (request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0)
                break;
        }
        ScriptedServer::WriteAll(fd, head + body);
    };
}

TEST_F(CurlSocketTest, CodeTable) {
    EXPECT_EQ(CURLSOCKET::CurlCodeToError(CURLE_OK), 0);
    for (CURLcode code :
         {CURLE_PARTIAL_FILE, CURLE_WRITE_ERROR, CURLE_UPLOAD_FAILED, CURLE_SEND_ERROR})
        EXPECT_EQ(CURLSOCKET::CurlCodeToError(code), KelixResult::kSocketSendFailed) << code;
    EXPECT_EQ(CURLSOCKET::CurlCodeToError(CURLE_READ_ERROR), KelixResult::kSocketRecvFailed);
    for (CURLcode code : {CURLE_COULDNT_CONNECT, CURLE_OPERATION_TIMEDOUT, CURLE_GOT_NOTHING,
                          CURLE_PEER_FAILED_VERIFICATION, CURLE_ABORTED_BY_CALLBACK})
        EXPECT_EQ(CURLSOCKET::CurlCodeToError(code), KelixResult::kSocketOpenFailed) << code;
}

TEST_F(CurlSocketTest, CausesNamedByLibcurlResults) {
    const std::pair<CURLcode, std::int32_t> named[] = {
        {CURLE_COULDNT_RESOLVE_HOST, KelixResult::kSocketHostNotFound},
        {CURLE_COULDNT_CONNECT, KelixResult::kSocketConnectionRefused},
        {CURLE_LOGIN_DENIED, KelixResult::kSocketLoginRefused},
        {CURLE_REMOTE_DISK_FULL, KelixResult::kSocketDiskFull},
    };
    for (const auto& [code, cause] : named) {
        EXPECT_EQ(CURLSOCKET::CurlCodeCause(code), cause) << code;
        EXPECT_TRUE(KelixResult::IsSocketCause(cause)) << code;
    }
    for (CURLcode code :
         {CURLE_OK, CURLE_OPERATION_TIMEDOUT, CURLE_UPLOAD_FAILED, CURLE_REMOTE_ACCESS_DENIED,
          CURLE_PEER_FAILED_VERIFICATION, CURLE_SEND_ERROR})
        EXPECT_EQ(CURLSOCKET::CurlCodeCause(code), 0) << code;
    EXPECT_FALSE(KelixResult::IsSocketCause(KelixResult::kSocketOpenFailed));
    EXPECT_FALSE(KelixResult::IsSocketCause(KelixResult::kSocketFlushFailed));
}

TEST_F(CurlSocketTest, WrongDirectionAndNeverOpened) {
    Held reader(QXLibrary::kHttpReaderObjectId);
    Held writer(QXLibrary::kHttpWriterObjectId);
    char byte = 0;
    std::uint64_t n = 7;
    EXPECT_EQ(writer->Recv(&byte, 1, &n), KelixResult::kSocketRecvFailed);
    EXPECT_EQ(reader->Send(&byte, 1, &n), KelixResult::kSocketSendFailed);
    // Neither waits for a transfer that was never started.
    EXPECT_EQ(reader->Recv(&byte, 1, &n), KelixResult::kSocketRecvFailed);
    EXPECT_EQ(writer->Send(&byte, 1, &n), KelixResult::kSocketSendFailed);
    EXPECT_EQ(reader->Close(), 0);
    EXPECT_EQ(n, 7u);
}

TEST_F(CurlSocketTest, RefusedConnectionFailsOpenAndClose) {
    const int port = kelix_test::UnusedPort();
    for (std::int32_t id : {QXLibrary::kHttpReaderObjectId, QXLibrary::kHttpWriterObjectId}) {
        Held socket(id);
        std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
        EXPECT_EQ(socket->Open(url.c_str()), KelixResult::kSocketConnectionRefused) << id;
        // The ended transfer blocks a second Open until Close; that names no cause.
        EXPECT_EQ(socket->Open(url.c_str()), KelixResult::kSocketOpenFailed) << id;
        // Reported for uploads too, not only downloads.
        EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed) << id;
    }
}

TEST_F(CurlSocketTest, StatusLineWithoutReasonDownloads) {
    std::string body = PatternBytes(5000, 1);
    ScriptedServer server(Answer(
        "HTTP/1.1 200\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body));
    Held socket(QXLibrary::kHttpReaderObjectId);
    // A small body is complete before Open looks: the download still began.
    ASSERT_EQ(socket->Open(server.Url("http", "/f?x=1").c_str()), 0);
    std::string got;
    EXPECT_TRUE(ReadAll(socket.Get(), &got));
    EXPECT_EQ(got, body);
    EXPECT_EQ(socket->Close(), 0);
}

TEST_F(CurlSocketTest, ZeroLengthDownloadNeverOpens) {
    ScriptedServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""));
    Held socket(QXLibrary::kHttpReaderObjectId);
    EXPECT_EQ(socket->Open(server.Url("http", "/empty").c_str()), KelixResult::kSocketOpenFailed);
    EXPECT_EQ(socket->Close(), 0);
}

TEST_F(CurlSocketTest, EveryTransferIsJudgedByItsOwnStatus) {
    std::atomic<int> request{0};
    ScriptedServer server([&](int fd) {
        std::string body = "not the file";
        bool first = request++ == 0;
        Answer(first ? "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n"
                     : "HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\n",
               body)(fd);
    });
    Held socket(QXLibrary::kHttpReaderObjectId);
    ASSERT_EQ(socket->Open(server.Url("http", "/a").c_str()), 0);
    std::string got;
    EXPECT_TRUE(ReadAll(socket.Get(), &got));
    EXPECT_EQ(socket->Close(), 0);
    // The same object: a 404 must not pass as data because the first
    // transfer saw a 200.
    EXPECT_EQ(socket->Open(server.Url("http", "/b").c_str()), KelixResult::kSocketOpenFailed);
    EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed);
}

// Takes one chunked upload; answers 100 first when asked, then `final`.
ScriptedServer::Handler Upload(ScriptedServer** server, std::string* received,
                               const std::string& final, bool answer = true) {
    return [=](int fd) {
        std::string head = (*server)->ReadHead(fd);
        if (head.find("Expect: 100-continue") != std::string::npos)
            ScriptedServer::WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        (*server)->ReadChunkedBody(fd, received);
        if (answer) ScriptedServer::WriteAll(fd, final);
    };
}

TEST_F(CurlSocketTest, UploadPassesInterimAndJudgesTheFinalStatus) {
    struct Case {
        const char* final;
        bool answer;
        std::int32_t close;
    } cases[] = {
        {"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", true, 0},
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nForbidden", true,
         KelixResult::kSocketCloseFailed},
        {"HTTP/1.1 507 Insufficient Storage\r\nContent-Length: 0\r\n\r\n", true,
         KelixResult::kSocketCloseFailed},
        // Every byte was taken, then the server went away without a verdict.
        {"", false, KelixResult::kSocketCloseFailed},
    };
    ::testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        std::string received;
        std::string bytes = PatternBytes(3 * 1024 * 1024 + 5, 2);
        {
            ScriptedServer* self = nullptr;
            ScriptedServer server(Upload(&self, &received, c.final, c.answer));
            self = &server;
            Held socket(QXLibrary::kHttpWriterObjectId);
            ASSERT_EQ(socket->Open(server.Url("http", "/up").c_str()), 0) << c.final;
            // One Send takes at most the ring's size.
            std::uint64_t n = 0;
            EXPECT_EQ(socket->Send(bytes.data(), bytes.size(), &n), 0);
            EXPECT_EQ(n, 1048576u);
            EXPECT_TRUE(SendAll(socket.Get(), bytes.substr(n)));
            EXPECT_EQ(socket->Close(), c.close) << c.final;
        }
        // The server's handlers have ended: what they received can be read.
        EXPECT_EQ(received.size(), bytes.size()) << c.final;
        EXPECT_TRUE(received == bytes) << c.final;
    }
    // Reply bodies of uploads are dropped, not printed.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(CurlSocketTest, StalledPeerTimesOut) {
    LowSpeedSeconds(1);
    ScriptedServer* self = nullptr;
    ScriptedServer server([&](int fd) { self->Stall(fd); });
    self = &server;
    for (std::int32_t id : {QXLibrary::kHttpReaderObjectId, QXLibrary::kHttpWriterObjectId}) {
        Held socket(id);
        std::int32_t opened = socket->Open(server.Url("http", "/stall").c_str());
        if (opened == 0) {
            // An upload opens when libcurl first asks for data; its end then
            // waits for a verdict that never comes.
            EXPECT_EQ(id, QXLibrary::kHttpWriterObjectId);
            EXPECT_TRUE(SendAll(socket.Get(), PatternBytes(1000, 3)));
        } else {
            EXPECT_EQ(opened, KelixResult::kSocketOpenFailed);
        }
        EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed) << id;
    }
}

TEST_F(CurlSocketTest, CloseStopsARunningDownload) {
    // Low-speed limits long enough that only the abort can end the transfer
    // in a reasonable time.
    LowSpeedSeconds(300);
    ScriptedServer* self = nullptr;
    ScriptedServer server([&](int fd) {
        Answer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "first bytes")(fd);
        self->Stall(fd);
    });
    self = &server;
    Held socket(QXLibrary::kHttpReaderObjectId);
    ASSERT_EQ(socket->Open(server.Url("http", "/slow").c_str()), 0);
    char buffer[64];
    std::uint64_t n = 0;
    EXPECT_EQ(socket->Recv(buffer, sizeof buffer, &n), 0);
    EXPECT_EQ(std::string(buffer, n), "first bytes");
    EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed);
}

TEST_F(CurlSocketTest, ServerGoneMidDownload) {
    ScriptedServer server(
        Answer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", PatternBytes(30000, 4)));
    Held socket(QXLibrary::kHttpReaderObjectId);
    ASSERT_EQ(socket->Open(server.Url("http", "/short").c_str()), 0);
    std::string got;
    // The bytes that came are delivered, then the end; Close tells the failure.
    EXPECT_TRUE(ReadAll(socket.Get(), &got));
    EXPECT_EQ(got, PatternBytes(30000, 4));
    EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed);
}

TEST_F(CurlSocketTest, AnUploadClosedWithoutBytesSendsAnEmptyBody) {
    std::string received = "untouched";
    bool complete = false;
    {
        ScriptedServer* self = nullptr;
        ScriptedServer server([&](int fd) {
            std::string head = self->ReadHead(fd);
            if (head.find("Expect: 100-continue") != std::string::npos)
                ScriptedServer::WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
            std::string body;
            complete = self->ReadChunkedBody(fd, &body);
            received = body;
            ScriptedServer::WriteAll(fd, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        });
        self = &server;
        Held socket(QXLibrary::kHttpWriterObjectId);
        // Open returns once libcurl asks for the first bytes.
        ASSERT_EQ(socket->Open(server.Url("http", "/nothing").c_str()), 0);
        // Close ends the body at once and waits for libcurl to finish.
        EXPECT_EQ(socket->Close(), 0);
    }
    // The server's handler has ended: what it received can be read.
    EXPECT_TRUE(complete);
    EXPECT_EQ(received, "");
}

TEST_F(CurlSocketTest, AFailureStaysLatchedThroughLaterGoodTransfers) {
    const std::string url = "http://127.0.0.1:" + std::to_string(kelix_test::UnusedPort()) + "/x";
    std::string body = PatternBytes(2000, 5);
    ScriptedServer server(Answer(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body));
    Held socket(QXLibrary::kHttpReaderObjectId);
    EXPECT_EQ(socket->Open(url.c_str()), KelixResult::kSocketConnectionRefused);
    EXPECT_EQ(socket->Close(), KelixResult::kSocketConnectionRefused);
    // The next transfer works and delivers every byte, yet its Close still
    // tells the failure the object met before.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(socket->Open(server.Url("http", "/ok").c_str()), 0) << round;
        std::string got;
        EXPECT_TRUE(ReadAll(socket.Get(), &got));
        EXPECT_EQ(got, body);
        EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed) << round;
    }
}

}  // namespace
