// A server whose certificate is signed by a trusted authority but issued for
// another host name is refused over HTTPS and FTPS; the same server with a
// certificate for 127.0.0.1 from the same authority is taken, so the host name
// is what decides. The servers (openssl s_server, pyftpdlib) and the
// certificates are made here, on free ports of 127.0.0.1.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport/tcp_socket.h"
#include "plugins/sockets/tests/curl_peer_test_support.h"

extern char** environ;

namespace {

using kelix_test::WriteWholeFile;

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A test authority and two server certificates it signs: one for 127.0.0.1,
// one for the name other.example only.
struct Certificates {
    std::string ca, goodCert, goodKey, otherCert, otherKey;

    bool Make(const std::string& folder) {
        ca = folder + "/ca.pem";
        const std::string caKey = folder + "/ca.key";
        if (!Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Hostname Test CA'"
                 " -keyout '" +
                 caKey + "' -out '" + ca + "'"))
            return false;
        return Issue(folder, "good", "127.0.0.1", "IP:127.0.0.1", caKey, &goodCert, &goodKey) &&
               Issue(folder, "other", "other.example", "DNS:other.example", caKey, &otherCert,
                     &otherKey);
    }
    bool Issue(const std::string& folder, const std::string& name, const std::string& commonName,
               const std::string& altName, const std::string& caKey, std::string* cert,
               std::string* key) {
        *cert = folder + "/" + name + ".pem";
        *key = folder + "/" + name + ".key";
        const std::string request = folder + "/" + name + ".csr";
        const std::string extensions = folder + "/" + name + ".ext";
        WriteWholeFile(extensions, "subjectAltName=" + altName + "\n");
        return Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + commonName + "' -keyout '" +
                   *key + "' -out '" + request + "'") &&
               Run("openssl x509 -req -days 2 -in '" + request + "' -CA '" + ca + "' -CAkey '" +
                   caKey + "' -CAcreateserial -extfile '" + extensions + "' -out '" + *cert + "'");
    }
};

// A free port of 127.0.0.1 (free when asked; the server takes it next).
std::uint16_t FreePort() {
    QXLibrary::TCPSOCKET probe;
    if (!probe.Listen(0x7F000001, 0)) return 0;
    return probe.LocalAddress().Port();
}

bool Answers(std::uint16_t port) {
    QXLibrary::TCPSOCKET probe;
    return probe.Open(("127.0.0.1/" + std::to_string(port)).c_str());
}

// A server process, stopped with its object.
class Server {
public:
    Server(const std::vector<std::string>& argv, const std::string& folder, std::uint16_t port) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string log = folder + "/server.log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Ready when the port answers while this server runs: one that could not take
        // the port (another process took it after it was found free) has ended, and
        // what answers there is not it.
        for (int i = 0; i < 1200 && pid_ > 0 && !ready_; ++i) {  // 60 s
            if (Ended()) break;
            ready_ = Answers(port) && !Ended();
            if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Server() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    bool Ready() const { return ready_; }

private:
    bool Ended() {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }

    pid_t pid_ = -1;
    bool ready_ = false;
};

constexpr const char* kFtpsServer = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler
from pyftpdlib.servers import FTPServer
port, root, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
class DTP(TLS_DTPHandler):
    def readable(self): return self._ssl_accepting or super().readable()
class H(TLS_FTPHandler): pass
auth = DummyAuthorizer(); auth.add_user("tester", "secret", root, perm="elr")
H.authorizer = auth; H.dtp_handler = DTP; H.certfile, H.keyfile = cert, key
H.tls_control_required = H.tls_data_required = True
FTPServer(("127.0.0.1", port), H).serve_forever()
)";

class CurlHostNameTest : public curl_test::CurlPeerTest {
protected:
    void SetUp() override {
        CurlPeerTest::SetUp();
        ASSERT_TRUE(certificates_.Make(temp_.Path()));
        std::filesystem::create_directories(temp_.Join("www"));
        WriteWholeFile(temp_.Join("www/f.bin"), "served bytes");
    }

    // Open's result for a download of the URL.
    static std::int32_t OpenForReading(const std::string& url) {
        curl_test::Opened socket(url, false);
        return socket.factory == 0 ? socket.open : -1;
    }

    // A server started on a port found free; again on another when it could not take it.
    template <typename Argv>
    static std::unique_ptr<Server> StartOnFreePort(const Argv& argv, const std::string& folder,
                                                   std::uint16_t* port) {
        std::unique_ptr<Server> server;
        for (int attempt = 0; attempt < 5 && !(server && server->Ready()); ++attempt) {
            *port = FreePort();
            server = std::make_unique<Server>(argv(std::to_string(*port)), folder, *port);
        }
        return server;
    }

    Certificates certificates_;
};

TEST_F(CurlHostNameTest, HttpsRefusesACertificateForAnotherHost) {
    Settings(certificates_.ca);
    for (bool matching : {true, false}) {
        std::uint16_t port = 0;
        const auto server = StartOnFreePort(
            [&](const std::string& p) {
                return std::vector<std::string>{
                    "/usr/bin/openssl",
                    "s_server",
                    "-quiet",
                    "-WWW",
                    "-accept",
                    "127.0.0.1:" + p,
                    "-cert",
                    matching ? certificates_.goodCert : certificates_.otherCert,
                    "-key",
                    matching ? certificates_.goodKey : certificates_.otherKey};
            },
            temp_.Join("www"), &port);
        ASSERT_TRUE(server->Ready());
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/f.bin";
        EXPECT_EQ(OpenForReading(url), matching ? KelixResult::kOk : KelixResult::kSocketOpenFailed)
            << url;
    }
}

TEST_F(CurlHostNameTest, FtpsRefusesACertificateForAnotherHost) {
    const std::string script = temp_.Join("ftps.py");
    WriteWholeFile(script, kFtpsServer);
    for (bool matching : {true, false}) {
        std::uint16_t port = 0;
        const auto server = StartOnFreePort(
            [&](const std::string& p) {
                return std::vector<std::string>{
                    "/usr/bin/python3",
                    script,
                    p,
                    temp_.Join("www"),
                    matching ? certificates_.goodCert : certificates_.otherCert,
                    matching ? certificates_.goodKey : certificates_.otherKey};
            },
            temp_.Path(), &port);
        ASSERT_TRUE(server->Ready());
        const std::string url = "ftps://tester:secret@127.0.0.1:" + std::to_string(port) +
                                "/f.bin?cafile=" + certificates_.ca;
        EXPECT_EQ(OpenForReading(url), matching ? KelixResult::kOk : KelixResult::kSocketOpenFailed)
            << url;
    }
}

}  // namespace
