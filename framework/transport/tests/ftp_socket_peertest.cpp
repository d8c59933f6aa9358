#include "framework/transport/ftp_socket.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/peers/peer_process.h"

using QXLibrary::FTPSOCKET;
using QXLibrary::FTPSOCKET_RECV;
using QXLibrary::FTPSOCKET_SEND;
using Lines = std::vector<std::string>;

namespace {

constexpr std::size_t kMegabytes = 6;

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, 0);
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The commands of every session in the server's log, in order, by the
// client's address ("127.0.0.1:50728").
std::vector<Lines> SessionsInLog(const std::string& log) {
    std::vector<Lines> sessions;
    std::map<std::string, std::size_t> index;
    std::istringstream in(ReadFile(log));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t open = line.find("-[");
        const std::size_t arrow = line.find("] <- ");
        if (open == std::string::npos || arrow == std::string::npos || open > arrow) continue;
        const std::string client = line.substr(0, open);
        auto found = index.find(client);
        if (found == index.end()) {
            found = index.emplace(client, sessions.size()).first;
            sessions.emplace_back();
        }
        sessions[found->second].push_back(line.substr(arrow + 5));
    }
    return sessions;
}

class FtpPeer : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = testpeers::Peer::Start("ftp");
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
    }
    std::string Url(const std::string& path) const {
        return "ftp://" + peer_->Get("user") + ":" + peer_->Get("password") +
               "@127.0.0.1:" + std::to_string(peer_->Port()) + "/" + path;
    }
    std::string Root() const { return peer_->Get("root"); }

    static bool Upload(FTPSOCKET& ftp, const std::string& url, const std::string& bytes) {
        if (!ftp.Open(url.c_str())) return false;
        for (std::size_t sent = 0; sent < bytes.size();) {
            const std::size_t chunk = std::min<std::size_t>(65536, bytes.size() - sent);
            std::int32_t n = ftp.Send(bytes.data() + sent, chunk);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return ftp.Close();
    }
    static bool Download(FTPSOCKET& ftp, const std::string& url, std::string* bytes) {
        if (!ftp.Open(url.c_str())) return false;
        char buffer[50000];
        for (;;) {
            std::int32_t n = ftp.Recv(buffer, sizeof(buffer));
            if (n < 0) return false;
            if (n == 0) break;
            bytes->append(buffer, static_cast<std::size_t>(n));
        }
        return ftp.Close();
    }

    void RoundTrip(const char* options, const char* mode) {
        const std::string bytes = RandomBytes(kMegabytes << 20, 7);
        FTPSOCKET_SEND writer;
        ASSERT_TRUE(Upload(writer, Url(std::string("in/deep/clip.mxf") + options), bytes));
        // The server's own copy is the file we sent.
        EXPECT_TRUE(ReadFile(Root() + "/in/deep/clip.mxf") == bytes);
        FTPSOCKET_RECV reader;
        std::string back;
        ASSERT_TRUE(Download(reader, Url(std::string("in/deep/clip.mxf") + options), &back));
        EXPECT_EQ(back.size(), bytes.size());
        EXPECT_TRUE(back == bytes);

        const std::vector<Lines> sessions = SessionsInLog(peer_->Get("log"));
        ASSERT_EQ(sessions.size(), 2u);
        Lines upload = sessions[0];
        Lines download = sessions[1];
        ASSERT_EQ(upload.size(), 12u);
        ASSERT_EQ(download.size(), 8u);
        // The data connection's command carries a port that changes.
        EXPECT_EQ(upload[9].rfind(mode, 0), 0u) << upload[9];
        EXPECT_EQ(download[5].rfind(mode, 0), 0u) << download[5];
        upload[9] = download[5] = mode;
        EXPECT_EQ(upload,
                  (Lines{"USER tester", "PASS ******", "CWD in", "MKD in", "CWD in", "CWD deep",
                         "MKD deep", "CWD deep", "TYPE I", mode, "STOR clip.mxf", "QUIT"}));
        EXPECT_EQ(download, (Lines{"USER tester", "PASS ******", "CWD in", "CWD deep", "TYPE I",
                                   mode, "RETR clip.mxf", "QUIT"}));
    }

    std::unique_ptr<testpeers::Peer> peer_;
};

TEST_F(FtpPeer, PassiveModeCarriesSeveralMegabytesBothWays) {
    RoundTrip("", "PASV");
}

TEST_F(FtpPeer, ActiveModeCarriesSeveralMegabytesBothWays) {
    RoundTrip("?ftpmode=active", "PORT 127,0,0,1,");
}

TEST_F(FtpPeer, AFileWrittenByCurlReadsBackTheSame) {
    const std::string bytes = RandomBytes(3 << 20, 11);
    const std::string local = peer_->Dir() + "/from-curl.bin";
    std::ofstream(local, std::ios::binary) << bytes;
    const std::string command =
        "curl -s -S --ftp-create-dirs -T '" + local + "' '" + Url("by/curl/file.bin") + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    for (const char* options : {"", "?ftpmode=active"}) {
        FTPSOCKET_RECV reader;
        std::string back;
        ASSERT_TRUE(Download(reader, Url(std::string("by/curl/file.bin") + options), &back));
        EXPECT_TRUE(back == bytes) << options;
    }
}

TEST_F(FtpPeer, AnEmptyFileIsAnEmptyRead) {
    std::ofstream(Root() + "/empty.bin", std::ios::binary).flush();
    for (const char* options : {"", "?ftpmode=active"}) {
        FTPSOCKET_RECV reader;
        std::string back = "x";
        back.clear();
        EXPECT_TRUE(Download(reader, Url(std::string("empty.bin") + options), &back)) << options;
        EXPECT_TRUE(back.empty());
    }
}

TEST_F(FtpPeer, ReadersDoNotMakeFoldersAndMissingFilesFailOpen) {
    FTPSOCKET_RECV reader;
    EXPECT_FALSE(reader.Open(Url("nowhere/f.bin").c_str()));
    EXPECT_FALSE(reader.Open(Url("absent.bin").c_str()));
    const std::vector<Lines> sessions = SessionsInLog(peer_->Get("log"));
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0], (Lines{"USER tester", "PASS ******", "CWD nowhere", "CWD nowhere"}));
    EXPECT_EQ(sessions[1],
              (Lines{"USER tester", "PASS ******", "TYPE I", "PASV", "RETR absent.bin"}));
}

TEST_F(FtpPeer, AServerThatGoesAwayMidTransferFailsClose) {
    FTPSOCKET_SEND writer;
    ASSERT_TRUE(writer.Open(Url("cut.bin").c_str()));
    const std::string bytes = RandomBytes(1 << 20, 5);
    ASSERT_GT(writer.Send(bytes.data(), bytes.size()), 0);
    peer_.reset();  // the server ends before it confirms anything
    for (int i = 0; i < 50 && writer.Send(bytes.data(), bytes.size()) > 0; ++i) {
    }
    EXPECT_FALSE(writer.Close());
    EXPECT_FALSE(writer.IsOpen());
}

TEST_F(FtpPeer, AWrongPasswordFailsOpen) {
    FTPSOCKET_SEND writer;
    const std::string url =
        "ftp://tester:wrong@127.0.0.1:" + std::to_string(peer_->Port()) + "/f.bin";
    EXPECT_FALSE(writer.Open(url.c_str()));
    EXPECT_TRUE(writer.Close());
}

}  // namespace
