#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport/qnsocket.h"
#include "framework/transport/tcp_socket.h"

namespace ftp_test {

struct SocketDeleter {
    void operator()(QNSocket* socket) const { delete socket; }
};
using DataSocket = std::unique_ptr<QNSocket, SocketDeleter>;

// How the fake server behaves; the defaults make a small, correct server.
struct FakeFtpConfig {
    std::string greeting = "220 fake ready\r\n";
    // Raw replies sent instead of the normal handling of a command.
    std::map<std::string, std::string> replaceReply;
    std::string storFinal = "226 Transfer complete.\r\n";
    std::string retrFinal = "226 Transfer complete.\r\n";
    // RETR sends only this many bytes when set.
    std::size_t retrCutAfter = std::string::npos;
    // Announced in the PASV reply instead of the data listener's address.
    std::string pasvAnnounce;
    std::string dataListenAddress = "127.0.0.1";
    // The control listener takes any local address (127.0.0.2 too).
    bool controlOnAnyAddress = false;
    // Active mode: first connect from these source addresses (and send junk),
    // then from 127.0.0.1 unless connectFromPeer is false.
    std::vector<std::string> rogueSources;
    bool connectFromPeer = true;
    // STOR takes the data connection but never reads from it; the session
    // waits for the client to end the control connection.
    bool storNeverReads = false;
};

// A scripted FTP server on loopback that keeps its files in memory and logs
// every command line it receives ("CWD a").
class FakeFtpServer {
public:
    explicit FakeFtpServer(FakeFtpConfig config = {}) : config_(std::move(config)) {
        EXPECT_TRUE(listener_.Listen(config_.controlOnAnyAddress ? 0 : 0x7F000001, 0));
        port_ = listener_.LocalAddress().Port();
        dirs_.insert("");
        thread_ = std::thread([this] {
            while (!stopping_) {
                std::unique_ptr<QXLibrary::TCPSOCKET> control(listener_.Accept(20000));
                if (control == nullptr) break;
                Session(*control);
                ++sessions_;
            }
        });
    }
    ~FakeFtpServer() {
        stopping_ = true;
        listener_.Close();
        thread_.join();
    }
    FakeFtpServer(const FakeFtpServer&) = delete;
    FakeFtpServer& operator=(const FakeFtpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    int Sessions() const { return sessions_; }
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> hold(lock_);
        return commands_;
    }
    void AddDir(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock_);
        dirs_.insert(path);
    }
    void PutFile(const std::string& path, const std::string& content) {
        std::lock_guard<std::mutex> hold(lock_);
        files_[path] = content;
    }
    bool HasFile(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock_);
        return files_.count(path) != 0;
    }
    std::string File(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock_);
        return files_[path];
    }
    bool HasDir(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock_);
        return dirs_.count(path) != 0;
    }
    // Waits until the session that is running has ended (up to 60 s, for a
    // loaded machine).
    void WaitForSessions(int count) {
        for (int i = 0; i < 12000 && sessions_ < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    static std::string Join(const std::string& folder, const std::string& name) {
        return folder.empty() ? name : folder + "/" + name;
    }

    bool ReadLine(QXLibrary::TCPSOCKET& control, std::string* line) {
        line->clear();
        char byte = 0;
        for (;;) {
            if (control.Recv(&byte, 1) != 1) return false;
            if (byte == '\n') return true;
            if (byte != '\r') *line += byte;
        }
    }

    static void Say(QXLibrary::TCPSOCKET& control, const std::string& text) {
        control.Send(text.data(), text.size());
    }

    DataSocket OpenPassiveListener(std::string* reply) {
        int error = 0;
        DataSocket listener(QNSocket::create("tcp", &error));
        std::string local = config_.dataListenAddress + "/?";
        if (listener == nullptr || listener->open(local.c_str(), nullptr) != kQnOk) return nullptr;
        char address[64] = {};
        listener->getlocaladdress(address, sizeof(address));
        std::string text = address;
        int port = std::stoi(text.substr(text.find('/') + 1));
        std::string host =
            config_.pasvAnnounce.empty() ? text.substr(0, text.find('/')) : config_.pasvAnnounce;
        for (char& c : host)
            if (c == '.') c = ',';
        *reply = "227 Entering Passive Mode (" + host + "," + std::to_string(port / 256) + "," +
                 std::to_string(port % 256) + ").\r\n";
        return listener;
    }

    DataSocket ConnectFrom(const std::string& source, const std::string& target) {
        int error = 0;
        DataSocket data(QNSocket::create("tcp", &error));
        std::string local = source + "/?";
        if (data == nullptr || data->open(local.c_str(), target.c_str()) != kQnOk) return nullptr;
        return data;
    }

    // The data connection for a transfer, by the mode the client chose.
    DataSocket DataConnection(DataSocket* passive, const std::string& activeTarget,
                              std::vector<DataSocket>* rogues) {
        if (*passive != nullptr) {
            (*passive)->settimeout(5000);
            QNSocket* accepted = nullptr;
            int error = (*passive)->accept(1, &accepted);
            passive->reset();
            return error == kQnOk ? DataSocket(accepted) : nullptr;
        }
        if (activeTarget.empty()) return nullptr;
        for (const std::string& source : config_.rogueSources) {
            DataSocket rogue = ConnectFrom(source, activeTarget);
            if (rogue != nullptr) {
                rogue->send("ROGUE", 5, nullptr);
                rogues->push_back(std::move(rogue));
            }
        }
        if (!config_.connectFromPeer) return nullptr;
        return ConnectFrom("127.0.0.1", activeTarget);
    }

    void Session(QXLibrary::TCPSOCKET& control) {
        Say(control, config_.greeting);
        std::string folder;
        DataSocket passive;
        std::string activeTarget;
        std::vector<DataSocket> rogues;
        std::string line;
        while (ReadLine(control, &line)) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                commands_.push_back(line);
            }
            const std::size_t space = line.find(' ');
            const std::string command = line.substr(0, space);
            const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
            auto replaced = config_.replaceReply.find(command);
            if (replaced != config_.replaceReply.end()) {
                if (command == "RETR" || command == "STOR") {
                    // The data connection the client made is let go at once.
                    DataSocket dropped = DataConnection(&passive, activeTarget, &rogues);
                    Say(control, replaced->second);
                    continue;
                }
                Say(control, replaced->second);
                continue;
            }
            if (command == "USER") {
                Say(control, "331 Password required.\r\n");
            } else if (command == "PASS") {
                Say(control, "230 Logged in.\r\n");
            } else if (command == "CWD") {
                if (HasDir(Join(folder, argument))) {
                    folder = Join(folder, argument);
                    Say(control, "250 Folder changed.\r\n");
                } else {
                    Say(control, "550 No such folder.\r\n");
                }
            } else if (command == "MKD") {
                AddDir(Join(folder, argument));
                Say(control, "257 \"" + argument + "\" created.\r\n");
            } else if (command == "TYPE") {
                Say(control, "200 Type set to " + argument + ".\r\n");
            } else if (command == "PASV") {
                std::string reply;
                passive = OpenPassiveListener(&reply);
                Say(control, passive != nullptr ? reply : "425 No data port.\r\n");
            } else if (command == "PORT") {
                int n[6] = {};
                std::sscanf(argument.c_str(), "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3],
                            &n[4], &n[5]);
                activeTarget = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." +
                               std::to_string(n[2]) + "." + std::to_string(n[3]) + "/" +
                               std::to_string(n[4] * 256 + n[5]);
                Say(control, "200 PORT command successful.\r\n");
            } else if (command == "RETR") {
                const std::string path = Join(folder, argument);
                if (!HasFile(path)) {
                    passive.reset();
                    Say(control, "550 No such file.\r\n");
                    continue;
                }
                const bool active = passive == nullptr;
                DataSocket data;
                if (active) data = DataConnection(&passive, activeTarget, &rogues);
                Say(control, "150 Opening data connection.\r\n");
                if (!active) data = DataConnection(&passive, activeTarget, &rogues);
                if (data == nullptr) {
                    Say(control, "425 No data connection.\r\n");
                    continue;
                }
                std::string content = File(path);
                if (config_.retrCutAfter < content.size()) content.resize(config_.retrCutAfter);
                for (std::size_t sent = 0; sent < content.size();) {
                    int n = data->send(content.data() + sent,
                                       static_cast<int>(content.size() - sent), nullptr);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
                data->close();
                Say(control, config_.retrFinal);
            } else if (command == "STOR") {
                const bool active = passive == nullptr;
                DataSocket data;
                if (active) data = DataConnection(&passive, activeTarget, &rogues);
                Say(control, "150 Ok to send data.\r\n");
                if (!active) data = DataConnection(&passive, activeTarget, &rogues);
                if (data == nullptr) {
                    Say(control, "425 No data connection.\r\n");
                    continue;
                }
                if (config_.storNeverReads) {
                    std::string rest;
                    while (ReadLine(control, &rest)) {
                    }
                    break;
                }
                std::string content;
                char buffer[65536];
                for (;;) {
                    int n = data->recv(buffer, sizeof(buffer), nullptr);
                    if (n <= 0) break;
                    content.append(buffer, static_cast<std::size_t>(n));
                }
                PutFile(Join(folder, argument), content);
                Say(control, config_.storFinal);
            } else if (command == "QUIT") {
                Say(control, "221 Goodbye.\r\n");
                break;
            } else {
                Say(control, "502 Command not implemented.\r\n");
            }
        }
    }

    FakeFtpConfig config_;
    QXLibrary::TCPSOCKET listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> sessions_{0};
    std::mutex lock_;
    std::vector<std::string> commands_;
    std::set<std::string> dirs_;
    std::map<std::string, std::string> files_;
    std::thread thread_;
};

}  // namespace ftp_test
