#pragma once

// The fixture of the libcurl socket peer tests: a plug-in list with the curl
// sockets, the transfer settings restored after each test, a temporary
// folder, real servers through the peer harness, and a socket opened by URL
// as a caller gets it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "framework/core/plugin_list.h"
#include "framework/core/result_codes.h"
#include "framework/core/url_openers.h"
#include "framework/transport/tests/seekable_file_test_support.h"
#include "plugins/sockets/curl_settings.h"
#include "plugins/sockets/curl_sockets.h"
#include "testing/peers/peer_process.h"

namespace curl_test {

using kelix_test::TempFolder;
using kelix_test::WriteWholeFile;

inline std::string Sha256OfFile(const std::string& path) {
    std::string command = "sha256sum '" + path + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[256] = {};
    std::string out = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
    pclose(pipe);
    return out.substr(0, out.find(' '));
}

// The socket for a URL as a caller gets it: fabricated by scheme, one reference.
class Opened {
public:
    Opened(const std::string& url, bool writing) {
        IKelixSocket* made = nullptr;
        factory = writing ? OpenSocketForWriting(url.c_str(), &made)
                          : OpenSocketForReading(url.c_str(), &made);
        if (factory != 0) return;
        socket_ = made;
        socket_->AddRef();
        open = socket_->Open(url.c_str());
    }
    ~Opened() {
        if (socket_ != nullptr) socket_->Release();
    }
    IKelixSocket* operator->() const { return socket_; }

    // Reads to the end into a file; false on a failure.
    bool ReadTo(const std::string& path) {
        std::ofstream out(path, std::ios::binary);
        std::string chunk(100000, '\0');
        for (;;) {
            std::uint64_t n = 0;
            if (socket_->Recv(chunk.data(), chunk.size(), &n) != 0) return false;
            if (n == 0) return true;
            out.write(chunk.data(), static_cast<std::streamsize>(n));
        }
    }
    bool SendAll(const std::string& bytes, std::size_t piece = 70001) {
        for (std::size_t at = 0; at < bytes.size();) {
            std::uint64_t n = 0;
            std::size_t size = std::min(piece, bytes.size() - at);
            if (socket_->Send(bytes.data() + at, size, &n) != 0 || n == 0) return false;
            at += n;
        }
        return true;
    }

    std::int32_t factory = -1;
    std::int32_t open = -1;

private:
    IKelixSocket* socket_ = nullptr;
};

class CurlPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = KelixDLL::CurrentPluginList;
        KelixDLL::SetPluginList(&list_);
        ASSERT_TRUE(QXLibrary::RegisterCurlSocketFabricators(&list_));
        saved_ = QXLibrary::CurlTransferSettings();
    }
    void TearDown() override {
        QXLibrary::SetCurlTransferSettings(saved_);
        KelixDLL::SetPluginList(previous_);
    }
    void Settings(const std::string& caFile, const std::string& knownHosts = "",
                  std::FILE* trace = nullptr) {
        QXLibrary::CURLTRANSFERSETTINGS s = saved_;
        s.caFile = caFile;
        s.knownHostsFile = knownHosts;
        s.traceStream = trace;
        s.lowSpeedSeconds = 20;
        QXLibrary::SetCurlTransferSettings(s);
    }
    static std::unique_ptr<testpeers::Peer> Start(const char* kind) {
        auto peer = testpeers::Peer::Start(kind);
        EXPECT_TRUE(peer) << testpeers::Peer::LastError();
        return peer;
    }
    static std::string Base(const char* scheme, const testpeers::Peer& peer,
                            const char* portKey = "port") {
        return std::string(scheme) + "://127.0.0.1:" + peer.Get(portKey);
    }
    // Downloads the URL into the temp folder and compares with the served file.
    void ExpectDownload(const std::string& url, const std::string& served) {
        std::string local = temp_.Join("download.bin");
        std::filesystem::remove(local);
        Opened in(url, false);
        ASSERT_EQ(in.factory, 0) << url;
        ASSERT_EQ(in.open, 0) << url;
        EXPECT_TRUE(in.ReadTo(local)) << url;
        EXPECT_EQ(in->Close(), 0) << url;
        EXPECT_EQ(Sha256OfFile(local), Sha256OfFile(served)) << url;
        EXPECT_EQ(std::filesystem::file_size(local), std::filesystem::file_size(served)) << url;
    }
    // Uploads bytes to the URL and compares the file that arrived.
    void ExpectUpload(const std::string& url, const std::string& bytes,
                      const std::string& arrived) {
        std::string local = temp_.Join("upload.bin");
        WriteWholeFile(local, bytes);
        Opened out(url, true);
        ASSERT_EQ(out.factory, 0) << url;
        ASSERT_EQ(out.open, 0) << url;
        EXPECT_TRUE(out.SendAll(bytes)) << url;
        EXPECT_EQ(out->Close(), 0) << url;
        EXPECT_EQ(Sha256OfFile(arrived), Sha256OfFile(local)) << url;
    }

    TempFolder temp_;
    KelixDLL::KELIXPLUGINLIST list_;
    KelixDLL::IKelixPluginList* previous_ = nullptr;
    QXLibrary::CURLTRANSFERSETTINGS saved_;
};

}  // namespace curl_test
