/*
 * Drives the FTP control connection against scripted local servers and checks how replies are
 * parsed, judged and bounded. OpenControl connects and takes the greeting; after that a test
 * either calls SendCommand and ReadReply singly or lets Request do the whole exchange.
 * ScriptServer answers from a list and records the lines it receives, so a test can check both the
 * client's verdict and what really reached the server. The last tests pin the limits on line
 * length, line count and waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport/ftp_socket.h"
#include "framework/transport/tests/tcp_test_server.h"

using QXLibrary::TCPSOCKET;
using tcp_test::TestServer;

namespace {

// Exposes the control-connection set-up of Open.
class ProbeFtp : public QXLibrary::FTPSOCKET {
public:
    ProbeFtp() : FTPSOCKET(true) {}
    using FTPSOCKET::OpenControl;
};

// A server that sends the greeting, then answers every command line with the
// next scripted reply (raw bytes) and records the lines it got.
struct ScriptServer {
    std::mutex lock;
    std::vector<std::string> lines;
    std::string greeting;
    std::vector<std::string> replies;
    // Must stay the last member: its handler uses the others, which have to be built before it
    // starts and destroyed after it ends.
    TestServer server;

    ScriptServer(std::string hello, std::vector<std::string> answers)
        : greeting(std::move(hello)),
          replies(std::move(answers)),
          server([this](TCPSOCKET& c) { Serve(c); }) {}

    void Serve(TCPSOCKET& c) {
        c.Send(greeting.data(), greeting.size());
        std::string line;
        std::size_t next = 0;
        char byte = 0;
        while (c.Recv(&byte, 1) == 1) {
            line += byte;
            if (byte != '\n') continue;
            {
                // The line is recorded before its reply goes out, so a client that has the reply
                // finds the line in Lines. The lock is dropped before sending.
                std::lock_guard<std::mutex> hold(lock);
                lines.push_back(line);
            }
            // QUIT is recorded but answered outside the script, so closing does not use up a
            // reply.
            if (line == "QUIT\r\n") {
                c.Send("221 Goodbye.\r\n", 14);
                return;
            }
            line.clear();
            // Once the replies run out the server stays silent but connected, which the time-out
            // test relies on.
            if (next < replies.size()) c.Send(replies[next].data(), replies[next].size());
            ++next;
        }
    }
    std::string Url(const char* options = "") const {
        return "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/f" + options;
    }
    std::vector<std::string> Lines() {
        // The returned copy is made while the lock is still held, as the server may be adding
        // lines.
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
};

struct ReplyCase {
    const char* bytes;
    bool ok;
    std::uint32_t code;
    const char* text;
};

TEST(FtpControl, RepliesOfOneAndManyLines) {
    // A reply ends at a line with its code and a space. Lines before that must start with the same
    // code and a dash or, after the first, with four spaces: three spaces or free text fail, and
    // so does 331 closed by 230. Only the last line's text is returned.
    const ReplyCase cases[] = {
        {"200 fine\r\n", true, 200, "fine"},
        {"200 fine\n", true, 200, "fine"},
        {"200-first\r\n200-second\r\n200 last\r\n", true, 200, "last"},
        {"220-welcome\r\n    text\r\n220 ready\r\n", true, 220, "ready"},
        {"230-Hello\r\n    x\r\n230 done\r\n", true, 230, "done"},
        {"230-Hello\r\nHello again\r\n230 done\r\n", false, 0, nullptr},
        {"230-Hello\r\n   x\r\n230 done\r\n", false, 0, nullptr},
        {"331-x\r\n230 y\r\n", false, 0, nullptr},
        {"200\r\n", false, 0, nullptr},
        {"20x ok\r\n", false, 0, nullptr},
        {"200_ok\r\n", false, 0, nullptr},
        {"\xFF\xF4\r\n", false, 0, nullptr},
        {"550 not found\r\n", true, 550, "not found"},
    };
    for (const ReplyCase& c : cases) {
        // Each case gets a new server, since a refused reply can leave unread bytes on the
        // connection.
        ScriptServer script("220 ready\r\n", {c.bytes});
        ProbeFtp ftp;
        ASSERT_TRUE(ftp.OpenControl(script.Url("?commandtimeout=1").c_str())) << c.bytes;
        ASSERT_TRUE(ftp.SendCommand("NOOP", nullptr));
        STRINGBUFFER text;
        std::uint32_t code = 0;
        EXPECT_EQ(ftp.ReadReply(&text, &code), c.ok) << c.bytes;
        if (c.ok) {
            EXPECT_EQ(code, c.code) << c.bytes;
            EXPECT_STREQ(text.CStr(), c.text) << c.bytes;
        }
        ftp.Close();
    }
}

TEST(FtpControl, TheGreetingMayTakeSeveralLines) {
    ScriptServer good("220-welcome\r\n    to the test\r\n220 ready\r\n", {});
    ProbeFtp ftp;
    EXPECT_TRUE(ftp.OpenControl(good.Url().c_str()));
    ftp.Close();
    ScriptServer bad("220-welcome\r\nfree text\r\n220 ready\r\n", {});
    EXPECT_FALSE(ftp.OpenControl(bad.Url().c_str()));
}

TEST(FtpControl, APreliminaryReplyKeepsTheChannelWaiting) {
    ScriptServer script("220 ready\r\n", {"150 opening\r\n", "200 never\r\n"});
    ProbeFtp ftp;
    ASSERT_TRUE(ftp.OpenControl(script.Url().c_str()));
    STRINGBUFFER text;
    std::uint32_t code = 0;
    EXPECT_TRUE(ftp.Request("STOR", "x", &text, &code));
    EXPECT_EQ(code, 150u);
    // 150 announces a final reply still to come, so a new command is refused, and the recorded
    // lines show that NOOP was not sent.
    EXPECT_FALSE(ftp.SendCommand("NOOP", nullptr));
    EXPECT_EQ(script.Lines(), std::vector<std::string>{"STOR x\r\n"});
}

TEST(FtpControl, RequestJudgesTheCodeClass) {
    ScriptServer script("220 ready\r\n", {"331 more\r\n", "530 denied\r\n", "230-a\r\n231 b\r\n"});
    ProbeFtp ftp;
    ASSERT_TRUE(ftp.OpenControl(script.Url().c_str()));
    STRINGBUFFER text;
    std::uint32_t code = 0;
    EXPECT_TRUE(ftp.Request("USER", "u", &text, &code));
    EXPECT_EQ(code, 331u);
    // A 530 is a well-formed refusal: Request fails but passes on code and text. The third reply
    // opens with 230 and closes with 231, so it is malformed and gives code 0 and a fixed text.
    EXPECT_FALSE(ftp.Request("PASS", "p", &text, &code));
    EXPECT_EQ(code, 530u);
    EXPECT_STREQ(text.CStr(), "denied");
    EXPECT_FALSE(ftp.Request("NOOP", nullptr, &text, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_STREQ(text.CStr(), "FTP request/reply failed");
}

TEST(FtpControl, ASilentServerEndsTheReplyWithinTheCommandTimeOut) {
    ScriptServer script("220 ready\r\n", {});
    ProbeFtp ftp;
    ASSERT_TRUE(ftp.OpenControl(script.Url("?commandtimeout=1").c_str()));
    STRINGBUFFER text;
    std::uint32_t code = 7;
    EXPECT_FALSE(ftp.Request("NOOP", nullptr, &text, &code));
    EXPECT_EQ(code, 0u);
}

TEST(FtpControl, ArgumentsCannotCarryASecondCommand) {
    ScriptServer script("220 ready\r\n", {"200 ok\r\n"});
    ProbeFtp ftp;
    ASSERT_TRUE(ftp.OpenControl(script.Url().c_str()));
    // A line feed in the verb or the argument would end the line early and start a second command.
    // The refusals send nothing and leave the connection usable, so only CWD a b is recorded.
    EXPECT_FALSE(ftp.SendCommand("CWD", "a\r\nDELE b"));
    EXPECT_FALSE(ftp.SendCommand("CWD", "a\nDELE b"));
    EXPECT_FALSE(ftp.SendCommand("NOOP\r\nDELE b", nullptr));
    EXPECT_TRUE(ftp.SendCommand("CWD", "a b"));
    STRINGBUFFER text;
    std::uint32_t code = 0;
    EXPECT_TRUE(ftp.ReadReply(&text, &code));
    EXPECT_EQ(script.Lines(), std::vector<std::string>{"CWD a b\r\n"});
}

TEST(FtpControl, LinesOfSeveralThousandBytesAreRead) {
    const std::string text(5000, 't');
    ScriptServer script("220 ready\r\n", {"200 " + text + "\r\n"});
    ProbeFtp ftp;
    ASSERT_TRUE(ftp.OpenControl(script.Url().c_str()));
    STRINGBUFFER reply;
    std::uint32_t code = 0;
    EXPECT_TRUE(ftp.Request("NOOP", nullptr, &reply, &code));
    EXPECT_EQ(reply.ToString(), text);
}

// A reply is capped at 8 KiB a line and 64 lines; one byte or one line more
// fails it.
TEST(FtpControl, RepliesBeyondTheirLineAndSizeCapsFail) {
    std::string many;
    for (int i = 0; i < 63; ++i) many += "200-line\r\n";
    // The line end is not counted: 4 + 8188 is 8192 bytes and passes, 4 + 8189 is 8193 and fails.
    // The 63 lines plus the end line make 64; one more makes 65.
    const struct {
        std::string bytes;
        bool ok;
    } cases[] = {
        {"200 " + std::string(8188, 't') + "\r\n", true},
        {"200 " + std::string(8189, 't') + "\r\n", false},
        {many + "200 end\r\n", true},
        {many + "200-one more\r\n200 end\r\n", false},
    };
    for (const auto& c : cases) {
        ScriptServer script("220 ready\r\n", {c.bytes});
        ProbeFtp ftp;
        ASSERT_TRUE(ftp.OpenControl(script.Url().c_str()));
        STRINGBUFFER text;
        std::uint32_t code = 0;
        EXPECT_EQ(ftp.Request("NOOP", nullptr, &text, &code), c.ok) << c.bytes.size();
        EXPECT_EQ(code, c.ok ? 200u : 0u);
        ftp.Close();
    }
}

// Servers that never end their greeting: one line without an end, and
// continuation lines that keep coming, each well inside the command time-out.
// Both fail Open instead of holding it (or filling memory).
TEST(FtpControl, EndlessAndOverlongGreetingsFailOpen) {
    const std::string block(65536, 'x');
    TestServer overlong([&](TCPSOCKET& c) {
        c.Send("220 ", 4);
        for (int i = 0; i < 3200; ++i)  // 200 MiB at most
            if (c.Send(block.data(), block.size()) != static_cast<std::int32_t>(block.size()))
                return;
    });
    TestServer endless([](TCPSOCKET& c) {
        for (int i = 0; i < 600; ++i) {
            if (c.Send("220-still here\r\n", 16) != 16) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (const TestServer* server : {&overlong, &endless}) {
        ProbeFtp ftp;
        const std::string url =
            "ftp://127.0.0.1:" + std::to_string(server->Port()) + "/f?commandtimeout=1";
        EXPECT_FALSE(ftp.OpenControl(url.c_str())) << server->Port();
    }
}

}  // namespace
