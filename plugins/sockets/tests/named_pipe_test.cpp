#include "plugins/sockets/named_pipe.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

using QXLibrary::NAMEDPIPECLIENT;
using QXLibrary::NAMEDPIPESERVER;

namespace {

class NamedPipes : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelix-pipe-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        setenv("KELIX_PIPE_DIR", (base_ + "/pipes").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KELIX_PIPE_DIR");
        EXPECT_EQ(system(("rm -rf '" + base_ + "'").c_str()), 0);
    }
    std::string base_;
};

TEST_F(NamedPipes, ServerAndClientTalkBothWays) {
    NAMEDPIPESERVER server;
    ASSERT_TRUE(server.Create("kelix\\cache"));
    EXPECT_FALSE(server.Create("kelix\\cache"));  // open already
    EXPECT_EQ(server.Recv(nullptr, 0), -1);       // no client yet
    NAMEDPIPECLIENT client;
    ASSERT_TRUE(client.Open("kelix\\cache"));
    ASSERT_TRUE(server.Accept());
    EXPECT_TRUE(server.Accept());  // connected already
    EXPECT_EQ(client.Send("request", 7), 7);
    char buffer[16] = {};
    EXPECT_EQ(server.Recv(buffer, sizeof(buffer)), 7);
    EXPECT_STREQ(buffer, "request");
    EXPECT_EQ(server.Send("answer", 6), 6);
    EXPECT_EQ(client.Recv(buffer, sizeof(buffer)), 6);
    // The one instance is taken: another client finds no pipe.
    NAMEDPIPECLIENT second;
    EXPECT_FALSE(second.Open("kelix\\cache"));
    EXPECT_TRUE(client.Close());
    EXPECT_FALSE(client.Close());
    EXPECT_EQ(server.Recv(buffer, sizeof(buffer)), 0);
    EXPECT_TRUE(server.Close());
    EXPECT_FALSE(server.Close());
    EXPECT_TRUE(server.Create("kelix\\cache"));  // usable again
}

TEST_F(NamedPipes, OnlyExistingPipesOpen) {
    NAMEDPIPECLIENT client;
    EXPECT_FALSE(client.Open("nobody-serves-this"));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(client.Send("x", 1), -1);
}

TEST_F(NamedPipes, TwoServersCannotHoldOneName) {
    NAMEDPIPESERVER first;
    ASSERT_TRUE(first.Create("single"));
    NAMEDPIPESERVER second;
    EXPECT_FALSE(second.Create("single"));
    first.Close();
    EXPECT_TRUE(second.Create("single"));
}

TEST_F(NamedPipes, NamesMustFitThePipePath) {
    NAMEDPIPESERVER server;
    EXPECT_FALSE(server.Create(""));
    EXPECT_FALSE(server.Create(nullptr));
    EXPECT_FALSE(server.Create(std::string(263, 'n').c_str()));
    ASSERT_TRUE(server.Create(std::string(262, 'n').c_str()));
    NAMEDPIPECLIENT client;
    EXPECT_TRUE(client.Open(std::string(262, 'n').c_str()));
}

TEST_F(NamedPipes, CloseEndsAPendingAccept) {
    NAMEDPIPESERVER server;
    ASSERT_TRUE(server.Create("waiting"));
    bool accepted = true;
    std::thread waiter([&] { accepted = server.Accept(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(server.Close());
    waiter.join();
    EXPECT_FALSE(accepted);
}

}  // namespace
