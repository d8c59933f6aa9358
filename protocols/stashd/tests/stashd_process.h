/*
 * Runs the server program for a test and talks to it over its Unix socket. Tree makes the
 * temporary folders and the environment that points to them, and writes the server's configuration
 * there; Program spawns the executable with that environment; Client sends requests and blocks for
 * the replies. TestServer joins them in the order they need: configuration, environment, program,
 * then a connection that is retried until the server listens. A Program has to go before its Tree,
 * since the running process uses the tree's files.
 */
#pragma once
// For tests that run the cache server program: a temporary folder tree that stands for
// the user's and the system's data folders and the registry store, the program started
// in it, and a plain client of the cache protocol.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocols/stashd/media_cache_configuration.h"
#include "protocols/stashd/message_header.h"

extern char** environ;

namespace stashd_test {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty text, which PeakMemoryKiB relies on for a process
// that is gone.
inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A temporary tree: "local" (LOCALAPPDATA), "programdata" (ALLUSERSPROFILE), "users/me"
// (USERPROFILE) and "registry" (the registry store).
class Tree {
public:
    Tree() {
        // mkdtemp writes the folder's real name over the X's, so this must be an array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/stashd-e2e-XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
        profile_ = root_ / "users" / "me";
        // LOCALAPPDATA lies inside the profile, at users/me/.local/share.
        local_ = profile_ / ".local" / "share";
        fs::create_directories(local_);
        fs::create_directories(root_ / "programdata");
    }
    ~Tree() {
        std::error_code ec;
        // Setting KELIX_KEEP_TEST_TREE, even to an empty value, keeps the folders for a look at
        // the logs. Errors of the removal go to `ec` instead of being thrown from a destructor.
        if (getenv("KELIX_KEEP_TEST_TREE") == nullptr) fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    const fs::path& profile() const { return profile_; }
    fs::path UserData() const { return local_ / "ZEL" / "VOMB"; }
    fs::path SystemData() const { return root_ / "programdata" / "ZEL" / "VOMB"; }

    std::map<std::string, std::string> Environment() const {
        return {{"LOCALAPPDATA", local_.string()},
                {"ALLUSERSPROFILE", (root_ / "programdata").string()},
                {"USERPROFILE", profile_.string()},
                {"HOME", profile_.string()},
                {"KELIX_REGISTRY_DIR", (root_ / "registry").string()}};
    }
    // Points this process at the tree too (for the registry store and the folders).
    void Enter() const {
        // The 1 replaces values that are already set. Nothing puts the old ones back, so a test
        // that makes another Tree must enter that one too.
        for (const auto& [k, v] : Environment()) setenv(k.c_str(), v.c_str(), 1);
    }

    // A user configuration with the cache, log and socket in the tree.
    // `more` changes further settings before the file is written.
    fs::path WriteUserConfiguration(
        std::uint32_t idle_seconds, std::uint32_t exit_on_zero = 1, std::uint32_t threads = 6,
        const std::function<void(KRVD::MediaCacheConfiguration&)>& more = {}) const {
        const fs::path base = UserData();
        // The constructor made only .local/share; the folders below it must exist before the file
        // is written.
        fs::create_directories(base);
        KRVD::MediaCacheConfiguration c;
        c.SetSocket((base / "test.socket").c_str());
        c.SetDiskFolder((base / "MediaCache").c_str());
        c.SetLogFolder((base / "MediaCache" / "Logging").c_str());
        c.SetClientIdleTimeoutSeconds(idle_seconds);
        c.SetExitOnZeroClients(exit_on_zero);
        c.SetSessionThreads(threads);
        c.SetLogFilter(5);
        // Runs after the settings above, so it can replace each of them.
        if (more) more(c);
        c.WriteFile((base / "stashd.xml").string());
        return base / "stashd.xml";
    }
    fs::path Socket() const { return UserData() / "test.socket"; }
    fs::path CacheFolder() const { return UserData() / "MediaCache"; }
    fs::path LogFolder() const { return UserData() / "MediaCache" / "Logging"; }

private:
    fs::path root_;
    fs::path profile_;
    fs::path local_;
};

// The program, started with its output in files.
class Program {
public:
    // `launcher`: a command that runs the program (its path follows the launcher's words).
    Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const fs::path& output_folder, const std::vector<int>& keep_open = {},
            const std::vector<std::string>& launcher = {}) {
        // The counter is shared by all Programs of the test process, so a second one writes to
        // out-1.txt and out-1.err and leaves the first one's output alone.
        out_ = output_folder / ("out-" + std::to_string(counter()++) + ".txt");
        err_ = out_;
        err_.replace_extension(".err");
        std::vector<std::string> env_texts;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string text = *e;
            // An inherited variable that `env` also names is left out, so that the child does not
            // find two values for HOME, say.
            if (env.count(text.substr(0, text.find('='))) == 0) env_texts.push_back(text);
        }
        for (const auto& [k, v] : env) env_texts.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        std::vector<std::string> all = args;
        // Both inserts go to the front, so the later one ends up first: the launcher's words, the
        // program, then its arguments.
        all.insert(all.begin(), STASHD_PROGRAM);
        all.insert(all.begin(), launcher.begin(), launcher.end());
        // argv and envp point into the strings of `all` and `env_texts`; neither vector may change
        // until posix_spawn has returned.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_texts) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Duplicating a descriptor onto itself clears its close-on-exec flag in the child, which
        // so inherits it under the same number.
        for (int fd : keep_open) posix_spawn_file_actions_adddup2(&actions, fd, fd);
        // posix_spawn does not search PATH, so a launcher's first word must be a path. After a
        // failure pid_ is -1, which the other methods take for no process.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        // Once status_ is set the process has been reaped and its number may belong to another
        // one, so it must not be signalled. The waitpid after the kill leaves no zombie.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool Running() {
        Poll();
        return pid_ > 0 && !status_;
    }
    // The exit code, or none when the process is still running after `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!status_) return std::nullopt;
        // A death by signal is given as 128 plus its number, as shells do: SIGKILL (9) gives 137.
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }
    void Signal(int signal) {
        if (Running()) kill(pid_, signal);
    }
    std::string Out() const { return ReadText(out_); }
    std::string Err() const { return ReadText(err_); }
    // The server's resident memory high-water mark in KiB (0 when it cannot be read).
    std::uint64_t PeakMemoryKiB() const {
        // Ask while the process runs: the status of one that has ended has no VmHWM line, and the
        // result is then 0.
        std::istringstream lines(ReadText("/proc/" + std::to_string(pid_) + "/status"));
        std::string line;
        while (std::getline(lines, line)) {
            // substr(6) drops "VmHWM:"; stoull then skips the blanks and stops before the unit.
            if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
        }
        return 0;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    void Poll() {
        if (pid_ <= 0 || status_) return;
        int status = 0;
        // With WNOHANG waitpid gives 0 while the process runs. It gives the pid only once, so the
        // status is kept for later calls.
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path out_;
    fs::path err_;
};

// A plain blocking client of the cache protocol.
class Client {
public:
    struct Reply {
        KRVD::MessageHeader header;
        std::vector<std::uint8_t> payload;
    };

    // Connects, trying again for a while until the server listens.
    bool Connect(const fs::path& socket,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The loop tests the time after a try, so even a limit of 0 connects once. Each try takes
        // a new socket.
        do {
            Close();
            fd_ = socket_fd();
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                // A send or receive that gets nowhere for 10 seconds fails, so a silent server
                // fails a test instead of hanging it.
                timeval limit_io{10, 0};
                setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit_io, sizeof(limit_io));
                setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit_io, sizeof(limit_io));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        Close();
        return false;
    }
    ~Client() { Close(); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    bool SendRaw(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (size > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end
            // the whole test program.
            const ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // The header goes out as given and its sizes are not compared with the bodies, so the caller
    // must make them agree or mean them to differ.
    bool Send(const KRVD::MessageHeader& header, const std::string& body1 = {},
              const std::vector<std::uint8_t>& body2 = {}) {
        const auto head = header.Encode();
        return SendRaw(head.data(), head.size()) && SendRaw(body1.data(), body1.size()) &&
               SendRaw(body2.data(), body2.size());
    }
    std::optional<Reply> Receive() {
        std::uint8_t raw[KRVD::HeaderSize];
        if (!ReadAll(raw, sizeof(raw))) return std::nullopt;
        Reply r;
        r.header = KRVD::MessageHeader::Decode(raw);
        // Only replies with an empty body 1 and at most 512 MiB in body 2 are read. For others the
        // bodies stay unread in the socket, and the next Receive would take them for a header.
        if (r.header.size1 != 0 || r.header.size2 > (512u << 20)) return std::nullopt;
        r.payload.resize(r.header.size2);
        if (!ReadAll(r.payload.data(), r.payload.size())) return std::nullopt;
        return r;
    }
    // True when the server has closed the connection (end of file or reset).
    bool Closed() {
        std::uint8_t byte;
        // Waits up to the 10 seconds set in Connect; running into that limit (EAGAIN) means still
        // open. A byte that does arrive is taken from the stream, so call this only when no reply
        // is due.
        const ssize_t n = recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    static KRVD::MessageHeader Request(KRVD::RequestCode code, std::uint64_t size1,
                                       std::uint64_t size2, std::uint64_t offset = 0,
                                       std::uint64_t length = 0) {
        KRVD::MessageHeader h;
        h.code = code;
        h.size1 = size1;
        h.size2 = size2;
        h.offset = offset;
        h.length = length;
        return h;
    }
    std::optional<Reply> Store(const std::string& key, std::uint64_t offset,
                               const std::vector<std::uint8_t>& data) {
        // Adding the character '\0' really appends a byte, so size1 counts the NUL: "abc" gives 4.
        const std::string body1 = key + '\0';
        if (!Send(Request(KRVD::kRStore, body1.size(), data.size(), offset), body1, data))
            return std::nullopt;
        return Receive();
    }
    std::optional<Reply> Fetch(const std::string& key, std::uint64_t offset, std::uint64_t length) {
        const std::string body1 = key + '\0';
        if (!Send(Request(KRVD::kRFetch, body1.size(), 0, offset, length), body1))
            return std::nullopt;
        return Receive();
    }
    std::optional<Reply> Ping() {
        if (!Send(Request(KRVD::kRPing, 0, 0))) return std::nullopt;
        return Receive();
    }

private:
    static int socket_fd() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }
    bool ReadAll(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            // A stream socket may hand over less than asked, hence the loop. An end of file before
            // n bytes is a failure, as is a timeout.
            const ssize_t got = recv(fd_, out, n, 0);
            if (got <= 0) return false;
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    int fd_ = -1;
};

// A cache server of a tree of its own for a test (its user configuration idle for
// `idle_seconds`), started and accepting; a client's view of it stays in the test.
class TestServer {
public:
    explicit TestServer(std::uint32_t idle_seconds = 80) {
        tree_.WriteUserConfiguration(idle_seconds);
        tree_.Enter();
        program_ = std::make_unique<Program>(std::vector<std::string>{}, tree_.Environment(),
                                             tree_.root());
        Client client;
        // This connection only proves that the server accepts, and closes with the constructor;
        // tests open their own after checking started().
        started_ = client.Connect(tree_.Socket());
    }
    bool started() const { return started_; }
    const Tree& tree() const { return tree_; }
    std::string Err() { return program_->Err(); }
    // Stops it (SIGTERM) and gives its exit status.
    std::optional<int> Stop() {
        program_->Signal(SIGTERM);
        // Gives none when the server still runs after 30 seconds; the Program's destructor then
        // kills it.
        return program_->Wait(std::chrono::seconds(30));
    }

private:
    // Declared before program_ and so destroyed after it: the server is dead before its folders
    // are removed.
    Tree tree_;
    std::unique_ptr<Program> program_;
    bool started_ = false;
};

// The same seed gives the same bytes, so a test can build the expected data again instead of
// keeping it; a shorter pattern is the start of a longer one.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    // The 1 lets seed 0 work: from a state of 0 the shifts and xors below would give zeros for
    // ever.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

// The error word of a KRVD error.
inline std::uint64_t KrvdWord(int value) {
    // KrvdWord(15) is 0x000000020000000F. The cast to 32 bits keeps the sign of a negative value
    // out of the tag.
    return (std::uint64_t{2} << 32) | static_cast<std::uint32_t>(value);
}

}  // namespace stashd_test
