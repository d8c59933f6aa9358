// A thread held in a write to a file is found, named by the file, once every look has found
// it past the bound; one held in a write to a pipe (not a file) and one that returned are
// not.
#include "platform/os/held_writes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>


namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Fills a pipe's buffer, then writes one more block on a thread of its own, which stays
// in that write until the other end reads.
std::thread HeldWriter(int descriptor) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    const std::vector<char> block(4096, 'x');
    while (::write(descriptor, block.data(), block.size()) > 0) {
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return std::thread([descriptor, block] { (void)::write(descriptor, block.data(), block.size()); });
}

// Looks every tenth of a second, at most a minute, until the look names a held write.
std::string HeldWithin(platform::HeldWrites& writes) {
    for (int i = 0; i < 600; ++i) {
        const std::string held = writes.Look();
        if (!held.empty()) return held;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::string();
}

TEST(HeldWrites, AWriteToAFileThatDoesNotReturnIsNamedPastTheBound) {
    char made[] = "/tmp/held_writes_XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string folder = made;
    // A named FIFO is a file by its path, as a file on a share that stopped answering is.
    const std::string fifo = folder + "/out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int descriptor = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    platform::HeldWrites writes(std::chrono::milliseconds(300));
    std::thread writer = HeldWriter(descriptor);
    EXPECT_EQ(HeldWithin(writes), "a write to " + fifo);
    // Let go: no longer held.
    char buffer[1 << 16];
    while (::read(descriptor, buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
    }
    writer.join();
    EXPECT_EQ(writes.Look(), "");
    ::close(descriptor);
    std::filesystem::remove_all(folder);
}

TEST(HeldWrites, AWriteToAPipeIsNoWriteToAFile) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::HeldWrites writes(std::chrono::milliseconds(0));
    std::thread writer = HeldWriter(ends[1]);
    // Held for certain once the kernel shows it waiting in the pipe's write.
    bool waiting = false;
    for (int i = 0; i < 6000 && !waiting; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            if (ReadFile(entry.path().string() + "/wchan").find("pipe_write") !=
                std::string::npos)
                waiting = true;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waiting);
    EXPECT_EQ(writes.Look(), "");
    EXPECT_EQ(writes.Look(), "");
    char buffer[1 << 16];
    while (::read(ends[0], buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
    }
    writer.join();
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
