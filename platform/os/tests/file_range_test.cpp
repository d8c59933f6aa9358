/*
 * Checks sending a range of a file into a socket, and reading a file at an offset, with real files
 * and connected sockets. The fixture runs the same tests over three senders: SendRange,
 * SendRangeByCopy, and SendRange on a thread that blocks SIGPIPE, so all three must agree on byte
 * counts, errors and the untouched file offset. A send may be partial, so SendAndReceive repeats
 * it while a second thread empties the other end. ReadAt is tested separately, without the
 * fixture.
 */
#include "platform/os/file_range.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace file = platform::file;

namespace {

using SendFunction = std::int64_t (*)(int, int, std::uint64_t, std::uint64_t);

// SendRange on a thread of its own that keeps SIGPIPE blocked, as a server's I/O threads
// do; -2 when it leaves a SIGPIPE pending there.
std::int64_t SendRangeOnAQuietThread(int socket, int descriptor, std::uint64_t offset,
                                     std::uint64_t count) {
    std::int64_t n = 0;
    // errno belongs to a thread, so the sender's value is carried out by hand and set again for
    // the caller after the join.
    int error = 0;
    std::thread([&] {
        file::KeepPipeSignalBlocked();
        n = file::SendRange(socket, descriptor, offset, count);
        // Taken at once, before the signal calls below can change it.
        error = errno;
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A blocked SIGPIPE does not end the process but stays pending, where it can be seen. The
        // -2 differs from the -1 the tests expect, so a leftover signal fails them.
        if (sigismember(&pending, SIGPIPE) == 1) n = -2;
    }).join();
    errno = error;
    return n;
}

// A file of 300,000 patterned bytes and a connected pair of stream sockets.
class FileRange : public ::testing::TestWithParam<SendFunction> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelix-file-range-XXXXXX";
        descriptor_ = mkstemp(pattern);
        ASSERT_GE(descriptor_, 0);
        // The name goes at once, but the file lives until its descriptor is closed, so no cleanup
        // by path is needed.
        unlink(pattern);
        bytes_.resize(300000);
        // Neighbouring bytes differ, so a range that is off by one shows: byte 0 is 0, byte 1 is
        // 7919 >> 3 = 989, which keeps its low eight bits, 221.
        for (std::size_t i = 0; i < bytes_.size(); ++i)
            bytes_[i] = static_cast<char>((i * 7919u) >> 3);
        ASSERT_EQ(write(descriptor_, bytes_.data(), bytes_.size()),
                  static_cast<ssize_t>(bytes_.size()));
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_), 0);
    }
    void TearDown() override {
        close(descriptor_);
        if (sockets_[0] >= 0) close(sockets_[0]);
        if (sockets_[1] >= 0) close(sockets_[1]);
    }
    // Sends the whole range (as a caller loops on partial sends) while a second thread
    // reads it back.
    std::string SendAndReceive(std::uint64_t offset, std::uint64_t count) {
        std::string received;
        // The reader must run during the send: a blocking socket whose buffer is full would
        // otherwise hold the sender for good.
        std::thread reader([&] {
            char piece[65536];
            ssize_t r;
            while ((r = read(sockets_[1], piece, sizeof(piece))) > 0)
                received.append(piece, static_cast<std::size_t>(r));
        });
        std::uint64_t done = 0;
        while (done < count) {
            const std::int64_t n =
                GetParam()(sockets_[0], descriptor_, offset + done, count - done);
            // 0 means the end of the file and a negative value an error; going on after either
            // could loop forever.
            if (n <= 0) break;
            done += static_cast<std::uint64_t>(n);
        }
        // Ends the stream for the reader, whose read then returns 0. Without this the join would
        // wait forever.
        shutdown(sockets_[0], SHUT_WR);
        reader.join();
        return received;
    }
    int descriptor_ = -1;
    int sockets_[2] = {-1, -1};
    std::string bytes_;
};

TEST_P(FileRange, SendsTheBytesOfTheRangeAndLeavesTheDescriptorOffsetAlone) {
    struct Case {
        std::uint64_t offset, count;
    };
    for (const Case c : {Case{0, 1}, Case{0, 300000}, Case{12345, 100000}, Case{299999, 1}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        // SendAndReceive shuts down the sending side, so a pair serves one case only.
        close(sockets_[0]);
        close(sockets_[1]);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_), 0);
        EXPECT_EQ(SendAndReceive(c.offset, c.count), bytes_.substr(c.offset, c.count));
    }
    EXPECT_EQ(lseek(descriptor_, 0, SEEK_CUR), 300000);  // where the write left it
}

TEST_P(FileRange, StopsAtTheEndOfTheFile) {
    EXPECT_EQ(GetParam()(sockets_[0], descriptor_, 300000, 10), 0);
    EXPECT_EQ(GetParam()(sockets_[0], descriptor_, 1u << 30, 10), 0);
    // Only 1,000 of the 5,000 bytes exist; once they are sent, the next call returns 0 and ends
    // the loop.
    EXPECT_EQ(SendAndReceive(299000, 5000), bytes_.substr(299000));
}

TEST_P(FileRange, AFullNonBlockingSocketSaysSoAndAGonePeerIsAnErrorNotASignal) {
    ASSERT_EQ(fcntl(sockets_[0], F_SETFL, O_NONBLOCK), 0);
    std::int64_t n = 0;
    // Nobody reads, so the socket fills up. The limit on rounds keeps a sender that never reports
    // this from hanging the test.
    for (int i = 0; i < 10000 && (n = GetParam()(sockets_[0], descriptor_, 0, 300000)) > 0; ++i) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;

    // With SIGPIPE at its default action a raised signal would end the test.
    struct sigaction byDefault {
    }, previous{};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, &previous);
    close(sockets_[1]);
    sockets_[1] = -1;
    // Clears the EAGAIN left by the full socket, so that the EPIPE below comes from this call.
    errno = 0;
    EXPECT_EQ(GetParam()(sockets_[0], descriptor_, 0, 1000), -1);
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Nor may the signal be left pending on this thread, where it would strike once unblocked.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigaction(SIGPIPE, &previous, nullptr);
}

INSTANTIATE_TEST_SUITE_P(FromTheFileOrByCopy, FileRange,
                         ::testing::Values(&file::SendRange, &file::SendRangeByCopy,
                                           &SendRangeOnAQuietThread));

TEST(FileReadAt, ReadsAtTheOffsetShortNearTheEndAndNothingPastIt) {
    char pattern[] = "/tmp/kelix-file-read-at-XXXXXX";
    const int descriptor = mkstemp(pattern);
    ASSERT_GE(descriptor, 0);
    unlink(pattern);
    ASSERT_EQ(write(descriptor, "0123456789", 10), 10);
    char buffer[16] = {};
    EXPECT_EQ(file::ReadAt(descriptor, buffer, 4, 3), 4);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // Sixteen bytes are asked for at offset 8 of 10, so only the last two come back.
    EXPECT_EQ(file::ReadAt(descriptor, buffer, 16, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(file::ReadAt(descriptor, buffer, 4, 10), 0);
    // This offset is beyond what a signed 64-bit file offset can hold; it must fail rather than
    // look like the end of the file.
    EXPECT_EQ(file::ReadAt(descriptor, buffer, 4, ~0ull), -1);
    // Still where the initial write left it: ReadAt does not move the shared position.
    EXPECT_EQ(lseek(descriptor, 0, SEEK_CUR), 10);
    EXPECT_EQ(file::ReadAt(-1, buffer, 4, 0), -1);
    EXPECT_EQ(errno, EBADF);
    close(descriptor);
}

}  // namespace
