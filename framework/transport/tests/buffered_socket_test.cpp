/*
 * Tests the buffering sender and receiver, first over an in-memory socket and then over real files
 * opened by URL. A test makes a MemorySocket, hands it to Attach and keeps the raw pointer only to
 * set limits and read call counts; the wrapper's reference keeps the object alive. Small limits
 * per call force the loops behind Send, ReadExact and Peek to run, and the counts show when the
 * receiver seeks instead of reading. The URL tests depend on a process-wide plugin list and
 * creators, which their fixture installs and removes.
 */
#include "framework/transport/buffered_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/core/builtin_objects.h"
#include "framework/core/plugin_list.h"
#include "framework/core/result_codes.h"
#include "framework/core/usecount.h"
#include "framework/transport/seekable_file_sockets.h"
#include "framework/transport/socket_failure_text.h"
#include "framework/transport/tests/seekable_file_test_support.h"

namespace {

using kelix_test::FileUrl;
using kelix_test::PatternBytes;
using kelix_test::ReadWholeFile;
using kelix_test::TempFolder;
using QXLibrary::KELIXSOCKET;
using QXLibrary::KELIXSOCKET_RECV;
using QXLibrary::KELIXSOCKET_SEND;

// An in-memory socket: reads hand out at most `chunk` bytes per call, sends
// take at most `accept` bytes per call; calls are counted.
class MemorySocket : public QXLibrary::USECOUNT, public virtual IKelixSocket {
public:
    // The destroyed counter is borrowed and must outlive the socket, since the destructor adds one
    // to it.
    explicit MemorySocket(std::string data = "", int* destroyed = nullptr)
        : data_(std::move(data)), destroyed_(destroyed) {}
    ~MemorySocket() override {
        if (destroyed_ != nullptr) ++*destroyed_;
    }
    IKelixSocket* GetInterface() override { return this; }
    std::int32_t Open(const char*) override { return 0; }
    std::int32_t Recv(void* buffer, std::uint64_t count, std::uint64_t* received) override {
        ++recvCalls;
        if (failRecv) return KelixResult::kSocketRecvFailed;
        // At the end of the data n becomes 0 and the call still succeeds: zero bytes with result 0
        // is how this socket reports the end of the stream.
        std::uint64_t n = std::min<std::uint64_t>({count, chunk, data_.size() - position_});
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        *received = n;
        return 0;
    }
    std::int32_t Send(const void* data, std::uint64_t count, std::uint64_t* sent) override {
        ++sendCalls;
        if (failSend) return KelixResult::kSocketSendFailed;
        // With accept at 0 the call succeeds but takes nothing, which is the case without progress
        // that a send loop has to detect.
        std::uint64_t n = std::min<std::uint64_t>(count, accept);
        written.append(static_cast<const char*>(data), n);
        *sent = n;
        return 0;
    }
    std::int32_t Close() override {
        ++closeCalls;
        return closeResult;
    }
    std::int32_t Seek(std::int64_t position) override {
        ++seekCalls;
        // A position equal to the size is valid and means the end; a refused one leaves position_
        // as it was.
        if (position < 0 || static_cast<std::uint64_t>(position) > data_.size())
            return KelixResult::kSocketSeekFailed;
        position_ = static_cast<std::uint64_t>(position);
        return 0;
    }
    std::int32_t Tell(std::int64_t* position) override {
        *position = static_cast<std::int64_t>(position_);
        return 0;
    }
    std::int32_t Reopen() override { return KelixResult::kSocketReopenFailed; }
    std::int32_t Flush() override { return KelixResult::kSocketFlushFailed; }

    // The default limit of 1 GiB lies far above the test data, so calls are not cut short unless a
    // test lowers it.
    std::uint64_t chunk = 1u << 30;
    std::uint64_t accept = 1u << 30;
    bool failRecv = false;
    bool failSend = false;
    std::int32_t closeResult = 0;
    int recvCalls = 0, sendCalls = 0, seekCalls = 0, closeCalls = 0;
    std::string written;

private:
    std::string data_;
    std::uint64_t position_ = 0;
    int* destroyed_;
};

TEST(BigEndian, Readers) {
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(QXLibrary::ReadU16BE(bytes), 0x0102u);
    // Only the first three bytes count: 1 * 65536 + 2 * 256 + 3 = 66051.
    EXPECT_EQ(QXLibrary::ReadU24BE(bytes), 66051u);
    EXPECT_EQ(QXLibrary::ReadU32BE(bytes), 0x01020304u);
    const unsigned char high[] = {0xFF, 0xFE, 0xFD, 0xFC};
    EXPECT_EQ(QXLibrary::ReadU32BE(high), 0xFFFEFDFCu);
}

TEST(BufferedSend, PartialSendsAddUp) {
    auto* memory = new MemorySocket();
    memory->accept = 7;
    KELIXSOCKET_SEND sender;
    sender.Attach(memory);
    std::string bytes = PatternBytes(1000);
    EXPECT_EQ(sender.Send(bytes.data(), bytes.size()), 1000);
    EXPECT_EQ(memory->written, bytes);
    // 142 calls take 994 bytes and the 143rd takes the last 6.
    EXPECT_EQ(memory->sendCalls, 143);
    std::uint64_t sent = 0;
    EXPECT_EQ(sender.SendAll("abc", 3, &sent), 0);
    EXPECT_EQ(sent, 3u);
}

TEST(BufferedSend, NoProgressFailsInsteadOfLooping) {
    auto* memory = new MemorySocket();
    memory->accept = 0;
    KELIXSOCKET_SEND sender;
    sender.Attach(memory);
    EXPECT_EQ(sender.Send("abc", 3), -1);
    // 99 is a marker: sent must be overwritten with 0 even when the call fails.
    std::uint64_t sent = 99;
    EXPECT_EQ(sender.SendAll("abc", 3, &sent), KelixResult::kSocketSendFailed);
    EXPECT_EQ(sent, 0u);
    // One call for Send and one for SendAll: a send that takes nothing is not retried.
    EXPECT_EQ(memory->sendCalls, 2);
}

TEST(BufferedSend, FailuresAndMissingSocket) {
    KELIXSOCKET_SEND sender;
    std::uint64_t sent = 99;
    EXPECT_EQ(sender.Send("a", 1), -1);
    EXPECT_EQ(sender.SendAll("a", 1, &sent), KelixResult::kSocketMissingInSend);
    EXPECT_EQ(sent, 0u);
    auto* memory = new MemorySocket();
    memory->failSend = true;
    sender.Attach(memory);
    EXPECT_EQ(sender.SendAll("a", 1, &sent), KelixResult::kSocketSendFailed);
    EXPECT_EQ(sender.Send("a", 1), -1);
}

TEST(BufferedRecv, MissingSocket) {
    KELIXSOCKET_RECV reader;
    char buffer[4];
    std::uint64_t n = 5;
    std::uint64_t remaining = 10;
    EXPECT_EQ(reader.Peek(buffer, 1), KelixResult::kSocketMissingInRecv);
    EXPECT_EQ(reader.ReadExact(buffer, 1), KelixResult::kSocketMissingInRecv);
    EXPECT_EQ(reader.ReadAvailable(buffer, 1, &n), KelixResult::kSocketMissingInRecv);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(reader.Recv(buffer, 1), -1);
    EXPECT_EQ(reader.Skip(&remaining), KelixResult::kSocketMissingInRecv);
    EXPECT_EQ(reader.SkipTo(3), KelixResult::kSocketMissingInRecv);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.Close());
    EXPECT_EQ(reader.CloseSocket(), KelixResult::kSocketMissingInClose);
}

TEST(BufferedRecv, PeekFillsTheWholeBuffer) {
    std::string data = PatternBytes(200000, 3);
    auto* memory = new MemorySocket(data);
    // A full peek of 65536 bytes needs at least seven receives of 10000, so Peek has to loop until
    // it has enough.
    memory->chunk = 10000;
    KELIXSOCKET_RECV reader;
    reader.Attach(memory);
    std::string peeked(65537, '\0');
    // A peek can ask for at most 65536 bytes. One byte more is refused outright, and the exact
    // limit then succeeds on the same reader.
    EXPECT_EQ(reader.Peek(peeked.data(), 65537), KelixResult::kSocketBadLengthInRecv);
    EXPECT_EQ(reader.Peek(peeked.data(), 65536), 0);
    EXPECT_EQ(reader.Buffered(), 65536);
    EXPECT_EQ(peeked.substr(0, 65536), data.substr(0, 65536));
    EXPECT_EQ(reader.StreamPosition(), 0u);
    // Consume part, then peek across the buffer's end: what is left moves to
    // the front and the rest is received behind it.
    std::string got(60000, '\0');
    // 5536 bytes stay buffered after this, so the next peek needs 60000 new ones behind them.
    EXPECT_EQ(reader.ReadExact(got.data(), 60000), 0);
    EXPECT_EQ(reader.Peek(peeked.data(), 65536), 0);
    EXPECT_EQ(peeked.substr(0, 65536), data.substr(60000, 65536));
    // Everything buffered consumed: a full peek still works.
    std::string rest(65536, '\0');
    // This moves the position to 60000 + 65536 = 125536, where the next peek begins.
    EXPECT_EQ(reader.ReadExact(rest.data(), 65536), 0);
    EXPECT_EQ(reader.Peek(peeked.data(), 65536), 0);
    EXPECT_EQ(peeked.substr(0, 65536), data.substr(125536, 65536));
    EXPECT_EQ(reader.StreamPosition(), 125536u);
}

// With 960 of 1000 bytes consumed, 40 remain for a request of 100. ReadAvailable and Recv return
// the short count as a success, while ReadExact and Peek need all 100 and report the end of the
// file.
TEST(BufferedRecv, EndOfStreamRules) {
    std::string data = PatternBytes(1000, 4);
    struct Case {
        const char* what;
        std::int32_t expected;
        std::uint64_t received;
    } cases[] = {{"available", 0, 40},
                 {"recv", 0, 40},
                 {"exact", KelixResult::kSocketEndOfFileInRecv, 40},
                 {"peek", KelixResult::kSocketEndOfFileInRecv, 0}};
    for (const auto& c : cases) {
        auto* memory = new MemorySocket(data);
        memory->chunk = 300;
        KELIXSOCKET_RECV reader;
        reader.Attach(memory);
        std::string skipped(960, '\0');
        ASSERT_EQ(reader.ReadExact(skipped.data(), 960), 0);
        char buffer[100];
        std::uint64_t n = 0;
        std::int32_t result = 0;
        if (std::strcmp(c.what, "available") == 0) {
            result = reader.ReadAvailable(buffer, 100, &n);
        } else if (std::strcmp(c.what, "recv") == 0) {
            n = static_cast<std::uint64_t>(reader.Recv(buffer, 100));
        } else if (std::strcmp(c.what, "exact") == 0) {
            result = reader.ReadExact(buffer, 100);
            // The failed ReadExact returns no count, so it is worked out from the position: 1000 -
            // 960 = 40.
            n = reader.StreamPosition() - 960;  // consumed stays consumed
        } else {
            result = reader.Peek(buffer, 100);
        }
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(n, c.received) << c.what;
        if (c.received == 40) {
            EXPECT_EQ(std::string(buffer, 40), data.substr(960)) << c.what;
        }
    }
}

TEST(BufferedRecv, BudgetedReads) {
    auto* memory = new MemorySocket(PatternBytes(100, 5));
    KELIXSOCKET_RECV reader;
    reader.Attach(memory);
    char buffer[50];
    std::uint64_t budget = 30;
    // 31 exceeds the budget of 30 and is refused before anything is read: the budget stays whole,
    // and the final position of 20 comes from the second call alone.
    EXPECT_EQ(reader.ReadExactLimited(buffer, 31, &budget), KelixResult::kSocketBadLengthInRecv);
    EXPECT_EQ(budget, 30u);
    EXPECT_EQ(reader.ReadExactLimited(buffer, 20, &budget), 0);
    EXPECT_EQ(budget, 10u);
    EXPECT_EQ(reader.StreamPosition(), 20u);
}

// SkipTo reads through up to 8192 bytes past the buffered data and seeks when the target is
// farther; 8192 and 8193 pin both sides of that border.
TEST(BufferedRecv, SkipToReadsNearAndSeeksFar) {
    std::string data = PatternBytes(300000, 6);
    struct Case {
        std::uint64_t beyondBuffered;
        int seeks;
    } cases[] = {{0, 0}, {8192, 0}, {8193, 1}};
    for (const auto& c : cases) {
        auto* memory = new MemorySocket(data);
        memory->chunk = 1000;
        KELIXSOCKET_RECV reader;
        reader.Attach(memory);
        char byte = 0;
        ASSERT_EQ(reader.ReadExact(&byte, 1), 0);
        // The buffered amount is asked for rather than assumed. If the first receive left 999
        // bytes, the three targets would be 1000, 9192 and 9193.
        const std::uint64_t target =
            1 + static_cast<std::uint64_t>(reader.Buffered()) + c.beyondBuffered;
        ASSERT_EQ(reader.SkipTo(target), 0) << c.beyondBuffered;
        EXPECT_EQ(memory->seekCalls, c.seeks) << c.beyondBuffered;
        EXPECT_EQ(reader.StreamPosition(), target);
        ASSERT_EQ(reader.ReadExact(&byte, 1), 0);
        // The data byte proves that buffer and socket agree after the skip, which the position
        // count alone would not.
        EXPECT_EQ(byte, data[target]) << c.beyondBuffered;
        // Backwards always seeks.
        ASSERT_EQ(reader.SkipTo(5), 0);
        EXPECT_EQ(memory->seekCalls, c.seeks + 1);
        ASSERT_EQ(reader.ReadExact(&byte, 1), 0);
        EXPECT_EQ(byte, data[5]);
    }
}

TEST(BufferedRecv, SkipWithAndWithoutSeeking) {
    std::string data = PatternBytes(100000, 7);
    for (bool seekAllowed : {false, true}) {
        auto* memory = new MemorySocket(data);
        KELIXSOCKET_RECV reader;
        reader.SetSeekAllowed(seekAllowed);
        reader.Attach(memory);
        char byte = 0;
        ASSERT_EQ(reader.Peek(&byte, 1), 0);
        std::uint64_t remaining = 90000;
        ASSERT_EQ(reader.Skip(&remaining), 0);
        EXPECT_EQ(remaining, 0u);
        // A skip of 90000 reaches past what one full buffer can hold, so the rest has to be read
        // or jumped over in the socket.
        EXPECT_EQ(memory->seekCalls, seekAllowed ? 1 : 0);
        ASSERT_EQ(reader.ReadExact(&byte, 1), 0);
        EXPECT_EQ(byte, data[90000]);
        // Skipping past the end tells what is left.
        remaining = 50000;
        // One byte was read after the skip, so the position is 90001 and 9999 bytes are left.
        // Reading uses those up and leaves 40001 to go; a seek to 140001 is refused by
        // MemorySocket and leaves the full 50000.
        EXPECT_EQ(reader.Skip(&remaining), seekAllowed ? KelixResult::kSocketSeekFailed
                                                       : KelixResult::kSocketEndOfFileInRecv);
        EXPECT_EQ(remaining, seekAllowed ? 50000u : 50000u - (100000u - 90001u));
    }
}

TEST(BufferedRecv, ReceiveFailuresPassOn) {
    auto* memory = new MemorySocket(PatternBytes(10, 8));
    memory->failRecv = true;
    KELIXSOCKET_RECV reader;
    reader.Attach(memory);
    char buffer[4];
    std::uint64_t n = 9;
    EXPECT_EQ(reader.ReadExact(buffer, 4), KelixResult::kSocketRecvFailed);
    EXPECT_EQ(reader.ReadAvailable(buffer, 4, &n), KelixResult::kSocketRecvFailed);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(reader.Recv(buffer, 4), -1);
}

TEST(KelixSocket, AttachReleasesAndClosesTheOldSocket) {
    int destroyed = 0;
    auto* first = new MemorySocket("first", &destroyed);
    auto* second = new MemorySocket("second", &destroyed);
    KELIXSOCKET_RECV reader;
    reader.Attach(first);
    char buffer[8];
    ASSERT_EQ(reader.ReadExact(buffer, 2), 0);
    reader.Attach(second);
    // The reader held the last reference, so attaching another socket destroys the first at once.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(reader.StreamPosition(), 0u);  // a new socket starts an empty buffer
    ASSERT_EQ(reader.ReadExact(buffer, 6), 0);
    EXPECT_EQ(std::string(buffer, 6), "second");
    // The raw pointer is valid only while the reader holds the socket; after CloseSocket it must
    // not be used.
    second->closeResult = KelixResult::kSocketSendFailed;
    EXPECT_EQ(reader.CloseSocket(), KelixResult::kSocketSendFailed);
    // The socket is released even though its Close failed, and that failure still reaches the
    // caller.
    EXPECT_EQ(destroyed, 2);
}

// Puts a plugin list of its own in place for each test and registers the file socket creators, so
// that opening by URL can find a file socket.
class KelixSocketByUrl : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the first assertion, because TearDown also runs when SetUp fails and
        // restores this pointer.
        previous_ = KelixDLL::CurrentPluginList;
        KelixDLL::SetPluginList(&list_);
        ASSERT_TRUE(QXLibrary::RegisterFileSocketCreators());
        list_.SetBuiltIn(true);
    }
    void TearDown() override {
        // A null creator clears the process-wide entry, so later tests do not inherit ids 54 and
        // 55.
        KelixDLL::SetBuiltInCreator(54, nullptr);
        KelixDLL::SetBuiltInCreator(55, nullptr);
        // The global pointer must leave list_ before the fixture is destroyed, or it would dangle.
        KelixDLL::SetPluginList(previous_);
    }
    TempFolder temp_;
    KelixDLL::KELIXPLUGINLIST list_;
    KelixDLL::IKelixPluginList* previous_ = nullptr;
};

TEST_F(KelixSocketByUrl, WriteThenReadAFile) {
    std::string path = temp_.Join("sidecar.xml");
    std::string bytes = PatternBytes(150000, 9);
    {
        KELIXSOCKET_SEND sender;
        ASSERT_TRUE(sender.Open(FileUrl(path).c_str()));
        EXPECT_TRUE(sender.IsOpen());
        EXPECT_EQ(sender.Send(bytes.data(), bytes.size()), 150000);
        EXPECT_TRUE(sender.Close());
        EXPECT_FALSE(sender.IsOpen());
    }
    EXPECT_EQ(ReadWholeFile(path), bytes);

    KELIXSOCKET_RECV reader;
    reader.SetSeekAllowed(true);
    ASSERT_EQ(reader.OpenSocket(FileUrl(path).c_str()), 0);
    unsigned char head[3];
    ASSERT_EQ(reader.Peek(head, 3), 0);
    EXPECT_EQ(QXLibrary::ReadU24BE(head),
              QXLibrary::ReadU24BE(reinterpret_cast<const unsigned char*>(bytes.data())));
    // The peeked bytes were not consumed, and the target counts from the start of the file. 140000
    // + 10000 ends exactly at its 150000 bytes, so the Recv that follows gives 0.
    ASSERT_EQ(reader.SkipTo(140000), 0);
    std::string tail(10000, '\0');
    ASSERT_EQ(reader.ReadExact(tail.data(), 10000), 0);
    EXPECT_EQ(tail, bytes.substr(140000));
    EXPECT_EQ(reader.Recv(tail.data(), 10), 0);
    EXPECT_TRUE(reader.Close());
}

TEST_F(KelixSocketByUrl, OpenFailuresReleaseTheSocket) {
    KELIXSOCKET_RECV reader;
    EXPECT_EQ(reader.OpenSocket(FileUrl(temp_.Join("missing.bin")).c_str()),
              KelixResult::kSocketOpenFailed);
    EXPECT_FALSE(reader.IsOpen());
    // An unknown scheme fails in the factory, with one code for sources and another for sinks; a
    // file URL that cannot be opened gives kSocketOpenFailed instead.
    EXPECT_EQ(reader.OpenSocket("gopher://h/x"), KelixResult::kFactoryUnknownSource);
    KELIXSOCKET_SEND sender;
    EXPECT_EQ(sender.OpenSocket("gopher://h/x"), KelixResult::kFactoryUnknownSink);
    EXPECT_EQ(sender.OpenSocket(FileUrl(temp_.Join("x.bin"), "dump").c_str()),
              KelixResult::kSocketOpenFailed);
}

TEST_F(KelixSocketByUrl, CloseReportsAWriteError) {
    KELIXSOCKET_SEND sender;
    // On Linux /dev/full can be opened but fails writes with no space left, which produces a
    // disk-full error on demand.
    ASSERT_EQ(sender.OpenSocket("file:///dev/full"), 0);
    std::string bytes = PatternBytes(200000, 10);
    EXPECT_EQ(sender.Send(bytes.data(), bytes.size()), 200000);  // buffered
    // Takes and drops any earlier note, so the check at the end sees the one left by CloseSocket.
    QXLibrary::TakeOutputFailure();
    // Send has already reported 200000 bytes as sent, so a writer must check the result of
    // CloseSocket to know whether they were stored.
    EXPECT_EQ(sender.CloseSocket(), KelixResult::kSocketDiskFull);
    // A writer that answers the failure later (the HLS side files) names the
    // file and the cause from this thread's note.
    EXPECT_EQ(QXLibrary::TakeOutputFailure(), "/dev/full: No space left on device");
}

}  // namespace
