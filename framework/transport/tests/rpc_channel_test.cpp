/*
 * Checks how the channel cuts received bytes into lines, how it sends lines, and how threads claim
 * it. Most cases use a scripted socket that delivers prepared pieces one receive at a time, so the
 * test decides where the stream breaks; the blocked send needs a real loopback connection.
 * ReadLine carries surplus bytes and a just-seen CR over to its next call, so a result depends on
 * the reads before it. The + markers pass through as plain content.
 */
#include "framework/transport/rpc_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport/tcp_socket.h"
#include "framework/transport/tests/rpc_test_support.h"

namespace {

using rpctest::ScriptedChannel;

struct LineCase {
    const char* name;
    std::vector<std::string> pieces;  // what the transport delivers, receive by receive
    std::vector<std::string> lines;   // lines read until ReadLine fails
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLineTable, ReadsTheLinesThenFails) {
    ScriptedChannel c;
    for (const auto& piece : GetParam().pieces) c.socket.Queue(piece);
    std::vector<std::string> got;
    char line[QNRpcChannel::kLineBuffer];
    while (c.channel.ReadLine(line)) got.emplace_back(line);
    EXPECT_EQ(got, GetParam().lines);
}

// LF, CR, CR LF and the byte 0xFF each end a line. Content cut off by the end of the data still
// counts as a line, and only the read after it fails. A tab, the control byte 0x01 or 0x80 makes
// the read itself fail, so in tab_fails the loop stops before y is tried.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineTable,
    ::testing::Values(LineCase{"lf", {"y 1\nn \"x\"\n"}, {"y 1", "n \"x\""}},
                      LineCase{"crlf", {"y 1\r\ny 2\r\n"}, {"y 1", "y 2"}},
                      LineCase{"cr_alone", {"y 1\ry 2\n"}, {"y 1", "y 2"}},
                      // A CR at the end of one receive: the LF of the next is still its own.
                      LineCase{"cr_then_lf_later", {"y 1\r", "\ny 2\n"}, {"y 1", "y 2"}},
                      LineCase{"cr_then_empty_line", {"y 1\r", "\n\ny 2\n"}, {"y 1", "", "y 2"}},
                      LineCase{"cr_then_next_line", {"y 1\r", "y 2\n"}, {"y 1", "y 2"}},
                      LineCase{"empty_line", {"\ny\n"}, {"", "y"}},
                      LineCase{"split_over_receives", {"y 1", "23", "4\n"}, {"y 1234"}},
                      LineCase{"data_ends_after_content", {"y 7"}, {"y 7"}},
                      LineCase{"byte_ff_ends_line",
                               {"ab\xff"
                                "cd\n"},
                               {"ab", "cd"}},
                      LineCase{"tab_fails", {"a\tb\n", "y\n"}, {}},
                      LineCase{"control_byte_fails",
                               {"a\x01"
                                "b\n"},
                               {}},
                      LineCase{"high_byte_fails", {"a\x80\n"}, {}}, LineCase{"nothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply reads the same whole and cut anywhere in two, a cut between a CR
// and its LF included.
TEST(RpcChannelTest, ACutReplyReadsAsTheWholeOne) {
    // The \r\n\r\n yields one empty line and the \r\r another, since a second CR is a line end of
    // its own, while an LF right after a CR is not.
    const std::string reply = "y 0 12 0\r\n+abc+\r\n\r\nn \"x\"\r\ry\n";
    // Each run gets a new channel, so no leftover bytes or remembered CR pass from one cut to the
    // next.
    auto read = [](const std::vector<std::string>& pieces) {
        ScriptedChannel c;
        for (const auto& piece : pieces) c.socket.Queue(piece);
        std::vector<std::string> got;
        char line[QNRpcChannel::kLineBuffer];
        while (c.channel.ReadLine(line)) got.emplace_back(line);
        return got;
    };
    const std::vector<std::string> whole = read({reply});
    EXPECT_EQ(whole, (std::vector<std::string>{"y 0 12 0", "+abc+", "", "n \"x\"", "", "y"}));
    for (std::size_t cut = 1; cut < reply.size(); ++cut)
        EXPECT_EQ(read({reply.substr(0, cut), reply.substr(cut)}), whole) << "cut at " << cut;
}

// A read that fails at the end of the data says the peer closed; one that
// fails on a byte the channel does not take does not.
TEST(RpcChannelTest, TheEndOfTheDataIsToldApartFromABadLine) {
    char line[QNRpcChannel::kLineBuffer];
    ScriptedChannel closed;
    closed.socket.Queue("y 1\n");
    ASSERT_TRUE(closed.channel.ReadLine(line));
    // The socket has nothing more to give here, but the channel learns that only when a read runs
    // into the end.
    EXPECT_FALSE(closed.channel.PeerClosed());
    EXPECT_FALSE(closed.channel.ReadLine(line));
    EXPECT_TRUE(closed.channel.PeerClosed());
    closed.channel.Reset();
    EXPECT_FALSE(closed.channel.PeerClosed());

    ScriptedChannel garbled;
    garbled.socket.Queue("y\t1\n");
    EXPECT_FALSE(garbled.channel.ReadLine(line));
    EXPECT_FALSE(garbled.channel.PeerClosed());
}

// The limit counts content without the line end. It is one above the 1023 characters QNRpcBuffer
// puts into a line, so such lines fit.
TEST(RpcChannelTest, LongestLineIs1024Characters) {
    ScriptedChannel c;
    c.socket.Queue(std::string(1024, 'a') + "\n" + std::string(1025, 'b') + "\n");
    char line[QNRpcChannel::kLineBuffer];
    ASSERT_TRUE(c.channel.ReadLine(line));
    EXPECT_EQ(std::string(line), std::string(1024, 'a'));
    EXPECT_FALSE(c.channel.ReadLine(line));
}

// A receive count that stays at 1 shows the later lines come from bytes the channel kept; dropping
// them would lose replies that arrive together.
TEST(RpcChannelTest, BytesBeyondTheLineStayForTheNextRead) {
    ScriptedChannel c;
    c.socket.Queue("one\ntwo\nthree\n");
    char line[QNRpcChannel::kLineBuffer];
    ASSERT_TRUE(c.channel.ReadLine(line));
    EXPECT_EQ(c.socket.recvCalls, 1);
    ASSERT_TRUE(c.channel.ReadLine(line));
    ASSERT_TRUE(c.channel.ReadLine(line));
    EXPECT_STREQ(line, "three");
    EXPECT_EQ(c.socket.recvCalls, 1);
}

TEST(RpcChannelTest, WriteLineSendsContentAndLfOverPartialSends) {
    ScriptedChannel c;
    // The 7 characters and the LF need sends of 3, 3 and 2 bytes, so WriteLine must go on where
    // each send stopped.
    c.socket.sendLimit = 3;
    char text[32] = "\"null\" ";
    ASSERT_TRUE(c.channel.WriteLine(text));
    EXPECT_EQ(c.socket.Sent(), "\"null\" \n");
    EXPECT_STREQ(text, "\"null\" ");  // the caller's text is given back intact
    c.socket.failSend = true;
    EXPECT_FALSE(c.channel.WriteLine(text));
}

// Over a real connection whose peer never reads, the connection's time-out
// (the media-server socket sets 60 s) bounds each line: once the buffers are
// full, WriteLine fails instead of blocking.
TEST(RpcChannelTest, WriteLineToAPeerThatNeverReadsFails) {
    QXLibrary::TCPSOCKET listener;
    ASSERT_TRUE(listener.Listen(0x7F000001, 0));
    QXLibrary::TCPSOCKET connection;
    ASSERT_TRUE(
        connection.Open(("127.0.0.1/" + std::to_string(listener.LocalAddress().Port())).c_str()));
    // Held to the end of the test: with the accepted socket closed, writes could fail for that
    // reason and prove nothing about the time-out.
    std::unique_ptr<QXLibrary::TCPSOCKET> peer(listener.Accept());
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(connection.SetTimeout(200));
    QNRPC_CHANNEL_TCP channel;
    channel.SetTransport(&connection);
    std::string content(QNRpcChannel::kLineContent, 'x');
    std::vector<char> text(content.begin(), content.end());
    text.push_back(0);
    text.push_back(0);
    bool failed = false;
    // The upper bound turns a channel that never fails into a failed check instead of an endless
    // loop.
    for (int i = 0; i < 100000 && !failed; ++i) failed = !channel.WriteLine(text.data());
    EXPECT_TRUE(failed);
}

TEST(RpcChannelTest, WithoutTransportNothingMoves) {
    QNRPC_CHANNEL_TCP channel;
    char line[QNRpcChannel::kLineBuffer] = "x";
    EXPECT_FALSE(channel.ReadLine(line));
    EXPECT_FALSE(channel.WriteLine(line));
    QNRpcChannel base;
    EXPECT_FALSE(base.ReadLine(line));
    EXPECT_FALSE(base.WriteLine(line));
}

// Claim returns true when the count goes from 0 to 1, and Release when it drops back to 0. Here it
// runs 1, 2, 1, 0, so each claim needs its own release.
TEST(RpcChannelTest, ClaimTellsTheFirstClaimFromANestedOne) {
    QNRpcChannel channel;
    EXPECT_TRUE(channel.Claim());
    EXPECT_FALSE(channel.Claim());  // same thread: the lock is re-entered
    EXPECT_EQ(channel.ClaimCount(), 2);
    EXPECT_FALSE(channel.Release());
    EXPECT_TRUE(channel.Release());
    EXPECT_EQ(channel.ClaimCount(), 0);
}

TEST(RpcChannelTest, AnotherThreadWaitsForTheClaim) {
    QNRpcChannel channel;
    ASSERT_TRUE(channel.Claim());
    bool otherWasFirst = false;
    std::thread other([&] {
        otherWasFirst = channel.Claim();
        channel.Release();
    });
    // The other thread cannot get in before this release.
    EXPECT_EQ(channel.ClaimCount(), 1);
    // Must come before join; otherwise the thread would wait for the claim and join for the
    // thread.
    EXPECT_TRUE(channel.Release());
    other.join();
    // Read after join, which puts the thread's write before this read.
    EXPECT_TRUE(otherWasFirst);
}

}  // namespace
