#pragma once
// exporthost run as a process of its own that a test can hold still while
// it looks at the export's folder or runs another export beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "testing/support/test_support.h"

extern char** environ;

namespace exporttest {

constexpr auto kHostLimit = std::chrono::seconds(300);  // a hang, not a slow machine

// The shell command started and left running, its output and error texts in
// `log`: its process id, or -1.
inline pid_t StartCommand(const std::string& command, const std::string& log) {
    const std::string line = "exec " + command + " >" + kelix_test::Quote(log) + " 2>&1";
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    return pid;
}

// The exit status of a process that ended, or -signal for a signal.
inline int Reap(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Stops the process and waits until every thread of it has stopped: kill()
// only marks the signal, and a thread busy in a write finishes it first.
// False when the process ended instead.
inline bool Hold(pid_t pid) {
    if (::kill(pid, SIGSTOP) != 0) return false;
    siginfo_t info{};
    // WNOWAIT keeps the state for Reap().
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0)
        return false;
    return info.si_code == CLD_STOPPED;
}

// Waits, within kHostLimit, until `ready` holds or the process ended.
template <class Ready>
bool WaitUntil(pid_t pid, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kHostLimit;
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline std::uintmax_t SizeOf(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// Every name in the folder with its size.
inline std::map<std::string, std::uintmax_t> Contents(const std::string& folder) {
    std::map<std::string, std::uintmax_t> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        contents[entry.path().filename().string()] = SizeOf(entry.path().string());
    return contents;
}

// The export of the target finished with its frames, decoded by ffmpeg without a word.
inline void ExpectWhole(const std::string& target, int frames) {
    const std::string record = target.substr(0, target.size() - 5) + "_metadata_complete.xml";
    EXPECT_NE(kelix_test::ReadFile(record).find("frames=\"" + std::to_string(frames) + "\""),
              std::string::npos);
    std::string decoded;
    EXPECT_EQ(
        kelix_test::RunCommand(
            "ffmpeg -v error -i " + kelix_test::Quote(target) + " -map 0 -f null - 2>&1", &decoded),
        0);
    EXPECT_EQ(decoded, "");
}

}  // namespace exporttest
