/*
 * The constructor forks a Python child and blocks on a pipe from its stdout until the child has
 * printed its port and then "ready". A failed start leaves the port at 0, so the object tests
 * false and Error() gives the reason; test it before using Url().
 */
#pragma once
// Starts hostile_http.py (beside this file) on 127.0.0.1 for a test and stops it when
// the object goes away. Every request it sees is logged: target, tab, Authorization.

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace webtest {

class HostileServer {
public:
    // `root`: the folder /shifted/ serves its files from.
    explicit HostileServer(const std::string& log_path, const std::string& root = "")
        : log_(log_path) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) {
            error_ = "pipe failed";
            return;
        }
        const std::string script =
            std::string(KELIX_SOURCE_ROOT) + "/importer/net/tests/hostile_http.py";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipe_fds[1], 1);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            if (root.empty()) {
                execl("/usr/bin/python3", "python3", script.c_str(), "--log", log_path.c_str(),
                      static_cast<char*>(nullptr));
            } else {
                execl("/usr/bin/python3", "python3", script.c_str(), "--log", log_path.c_str(),
                      "--root", root.c_str(), static_cast<char*>(nullptr));
            }
            // Reached only if execl fails; _exit keeps the forked copy from running the test
            // program's exit handlers.
            _exit(127);
        }
        // While the parent held this write end, a child that died early would never give end of
        // file, and fgets would block forever.
        close(pipe_fds[1]);
        FILE* out = fdopen(pipe_fds[0], "r");
        char line[256];
        std::string all;
        while (out != nullptr && fgets(line, sizeof line, out) != nullptr) {
            std::string text(line);
            all += text;
            // "port=8123" gives 8123; reading goes on, since only "ready" ends the wait.
            if (text.rfind("port=", 0) == 0) port_ = std::atoi(text.c_str() + 5);
            if (text == "ready\n") break;
        }
        if (out != nullptr) fclose(out);
        if (port_ <= 0) error_ = "hostile_http.py did not start (python3 missing?): " + all;
    }
    ~HostileServer() {
        // The check matters: kill with -1 would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would stop the same child twice.
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    explicit operator bool() const { return port_ > 0; }
    const std::string& Error() const { return error_; }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The request log so far.
    std::string Log() const {
        // Opened anew on each call, so later requests show up; a missing log reads as empty.
        std::ifstream in(log_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string log_;
    std::string error_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace webtest
