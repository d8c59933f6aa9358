#pragma once
// The kelixjob command line the "hls" tests share: the test plug-ins first (the reader, the
// decoder and, for the listed ids, the dump multiplexer), then the installed modules.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jobengine/tests/mud/mud_test_support.h"

namespace kelixjob_test {

// A process and those it made, as /proc lists them now (kelixjob runs its job in a
// worker process of its own).
inline std::vector<pid_t> Family(pid_t root) {
    std::map<pid_t, pid_t> parents;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = kelix_test::ReadFile(entry.path().string() + "/stat");
        const std::size_t after = stat.rfind(')');
        if (after == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + after + 1, " %c %d", &state, &parent) == 2)
            parents[std::stoi(name)] = parent;
    }
    std::vector<pid_t> family{root};
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == family[i]) family.push_back(pid);
    return family;
}

// Whether a process has ended: no such pid, or only a zombie (its files closed, its locks
// let go).
inline bool HasEnded(pid_t pid) {
    const std::string stat = kelix_test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t after = stat.rfind(')');
    return after == std::string::npos || stat.compare(after, 3, ") Z") == 0;
}

// Kills a kelixjob started as `child` (its watch) outright and reaps it, then waits (at most
// a minute) until its worker has ended too: the worker dies with its watch, a moment later,
// and holds the job's lock files until then. The watch's wait status.
inline int KillWholly(pid_t child) {
    const std::vector<pid_t> family = Family(child);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (pid_t pid : family)
        for (int i = 0; i < 6000 && pid != child && !HasEnded(pid); ++i) ::usleep(10 * 1000);
    return status;
}

// This process as a lock's holder is named: "<program>, process <pid>".
inline std::string HeldBy(pid_t pid = ::getpid()) {
    std::string name = kelix_test::ReadFile("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name + ", process " + std::to_string(pid);
}

// `command` run by /bin/sh in a child process: its id (the caller waits for it).
inline pid_t Spawn(const std::string& command) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

inline std::string CommandWithTestPlugins(const std::string& ids, const std::string& record,
                                          const std::string& job) {
    std::string command = "KELIX_TEST_PLUGIN_IDS=" + ids +
                          " KELIX_TEST_MUX_RECORD=" + kelix_test::Quote(record) + " " +
                          KELIXJOB_PROGRAM;
    for (const char* plugins :
         {KELIX_TEST_PLUGINS_DIR, KELIX_TEST_DEMUXERS_DIR, KELIX_TEST_LAVF_DIR,
          KELIX_TEST_H264_DECODER_DIR, KELIX_PLUGIN_FOLDER})
        command += " --plugins " + kelix_test::Quote(plugins);
    return command + " --alias 86:86 " + kelix_test::Quote(job);
}

}  // namespace kelixjob_test
