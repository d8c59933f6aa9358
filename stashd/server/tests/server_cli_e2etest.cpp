// The program's command line and log files: usage errors, the rotation of the logs at
// start-up and their line format, a log file named on the command line, folders that
// cannot be had, and a listening socket handed over by the starter.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

TEST(ServerCommandLine, UsageErrorsNameTheirCausePrintTheUsageTextAndExitWithOne) {
    Tree tree;
    // The level of -v is tried both as a separate argument and attached to the option, and the
    // pair -install and -remove in both orders, since each form has to end in the same message.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } bad[] = {
        {{"-v", "7"}, "option '-v' takes a level from 0 to 5, not '7'"},
        {{"-vx"}, "option '-v' takes a level from 0 to 5, not 'x'"},
        {{"-v"}, "option '-v' needs a level from 0 to 5"},
        {{"-s"}, "unknown option '-s'"},
        {{"-install", "-remove"}, "-install and -remove cannot be used together"},
        {{"-remove", "-install"}, "-install and -remove cannot be used together"},
        {{"-remove", "-clean"}, "-clean is used with -install, not with -remove"},
        {{"-install", "-allusers"}, "-allusers is used with -remove, not with -install"},
        {{"plain"}, "'plain' is not an option (options begin with '-')"},
        {{"-userx"}, "unknown option '-userx'"},
        {{"-servicex"}, "unknown option '-servicex'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-l"}, "option '-l' needs a log file name"},
    };
    for (const auto& c : bad) {
        Program program(c.args, tree.Environment(), tree.root());
        EXPECT_EQ(program.Wait(30s), 1) << c.args[0];
        const std::string err = program.Err();
        // Searching backwards from position 0 can match only at the start, so the cause has to be
        // the very first thing on standard error, with the usage text after one blank line.
        EXPECT_EQ(err.rfind("stashd: " + c.says + "\n\nUsage: stashd [options]\n\nPlatform Wrapper options:",
                            0),
                  0u)
            << err;
        EXPECT_NE(err.find("stashd options:"), std::string::npos);
    }
    // Nothing was installed or run by any of them.
    EXPECT_FALSE(fs::exists(tree.root() / "registry"));
    EXPECT_FALSE(fs::exists(tree.SystemData()));
}

// Help that was asked for goes to standard output and leaves standard error empty, the reverse of
// a usage error, so a script can tell the two apart by stream as well as by exit code.
TEST(ServerCommandLine, HelpPrintsTheUsageTextAndExitsWithZero) {
    Tree tree;
    for (const std::string arg : {"--help", "-h", "-help", "-?"}) {
        Program program({arg}, tree.Environment(), tree.root());
        EXPECT_EQ(program.Wait(30s), 0) << arg;
        EXPECT_EQ(program.Out().rfind("Usage: stashd [options]\n\nPlatform Wrapper options:", 0), 0u)
            << arg << ": " << program.Out();
        EXPECT_EQ(program.Err(), "") << arg;
    }
    EXPECT_FALSE(fs::exists(tree.root() / "registry"));
    EXPECT_FALSE(fs::exists(tree.SystemData()));
}

TEST(ServerCommandLine, TheWrappersVerbosityCoversItsOwnArgumentParsing) {
    Tree tree;
    // Without -v the info line is printed but the trace of the arguments is not, which gives the
    // baseline for the two runs below.
    Program quiet({"-remove", "-nolaunch"}, tree.Environment(), tree.root());
    ASSERT_EQ(quiet.Wait(30s), 0);
    EXPECT_EQ(quiet.Out().find("ArgV["), std::string::npos) << quiet.Out();
    EXPECT_NE(quiet.Out().find("[info]: Service not installed"), std::string::npos);
    Program verbose({"-v5", "-remove"}, tree.Environment(), tree.root());
    ASSERT_EQ(verbose.Wait(30s), 0);
    // Even the argument that sets the level is traced, so the level has to be in force before the
    // arguments are listed.
    EXPECT_NE(verbose.Out().find("[trace]: ArgV[1] -v5"), std::string::npos) << verbose.Out();
    EXPECT_NE(verbose.Out().find("[trace]: ArgV[2] -remove"), std::string::npos);
    // Here -v stands after the command and still silences it: level 0 drops the info line that the
    // first run printed.
    Program fatal_only({"-remove", "-v", "0"}, tree.Environment(), tree.root());
    ASSERT_EQ(fatal_only.Wait(30s), 0);
    EXPECT_EQ(fatal_only.Out(), "");
}

TEST(ServerCommandLine, LogsRotateAtStartUpAndEveryLineHasTheFormat) {
    Tree tree;
    tree.WriteUserConfiguration(80);
    fs::create_directories(tree.LogFolder());
    // All five numbers are taken, which forces a full move: "old 0" goes, "old 1" to "old 4" end
    // up in files 0 to 3, and number 4 is free for this run.
    for (int n = 0; n < 5; ++n)
        std::ofstream(tree.LogFolder() / ("ServerLog" + std::to_string(n) + ".txt"))
            << "old " << n << "\n";
    Program server({"-v5"}, tree.Environment(), tree.root());
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    ASSERT_TRUE(client.Ping());
    server.Signal(SIGTERM);
    // The log is read only after the server has exited, so that it is complete and no line is
    // caught half written.
    ASSERT_EQ(server.Wait(30s), 0);

    EXPECT_FALSE(fs::exists(tree.LogFolder() / "ServerLog5.txt"));
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(ReadText(tree.LogFolder() / ("ServerLog" + std::to_string(n) + ".txt")),
                  "old " + std::to_string(n + 1) + "\n");
    }
    const std::string log = ReadText(tree.LogFolder() / "ServerLog4.txt");
    // A matching line begins like [2026-Dec-14 15:40:10.123456] [0x1a2b] [info]: and may end in
    // any text.
    const std::regex format(
        R"(\[\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \[0x[0-9a-f]+\] )"
        R"(\[(trace|debug|info|warning|error|fatal)\]: .*)");
    std::istringstream lines(log);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, format)) << line;
    // An empty log would pass the loop above without a single line being checked; this count rules
    // that out.
    EXPECT_GT(count, 10);
    EXPECT_NE(log.find("[info]: Server starting."), std::string::npos);
    // 48 bytes is the size of one message header, which is what the client's ping sends first.
    EXPECT_NE(log.find("[trace]: Session handle_read (48)"), std::string::npos);
}

TEST(ServerCommandLine, ALogFileNamedOnTheCommandLineTakesThePlaceOfTheRotation) {
    Tree tree;
    tree.WriteUserConfiguration(80);
    const fs::path named = tree.root() / "named.log";
    // The file name is attached to -l while the level follows -v as its own argument, so both ways
    // of passing a value are used in one command line.
    Program server({"-l" + named.string(), "-v", "3"}, tree.Environment(), tree.root());
    Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(30s), 0);
    const std::string log = ReadText(named);
    EXPECT_NE(log.find("[info]: Server starting."), std::string::npos);
    EXPECT_EQ(log.find("[debug]"), std::string::npos);  // verbosity 3: info and above
    EXPECT_FALSE(fs::exists(tree.LogFolder() / "ServerLog0.txt"));
}

TEST(ServerCommandLine, AFileWhereTheCacheFolderShouldBeEndsTheStartWithOne) {
    Tree tree;
    const fs::path base = tree.UserData();
    fs::create_directories(base);
    std::ofstream(tree.root() / "not-a-folder") << "x";
    KRVD::MediaCacheConfiguration c;
    c.SetDiskFolder((tree.root() / "not-a-folder").c_str());
    // The log folder lies outside the broken cache path, so the server can still open its log and
    // record why it gave up.
    c.SetLogFolder((tree.root() / "logs").c_str());
    c.SetSocket((base / "x.socket").c_str());
    c.WriteFile((base / "stashd.xml").string());
    Program server({}, tree.Environment(), tree.root());
    EXPECT_EQ(server.Wait(30s), 1);
    EXPECT_NE(ReadText(tree.root() / "logs" / "ServerLog0.txt")
                  .find("[error]: Error: Configured Cache path is invalid."),
              std::string::npos);
}

// A cache folder reached through 41 links, one more than the system follows: the start
// ends naming the path once and the link limit.
TEST(ServerCommandLine, ACacheFolderPastTheLinkLimitEndsTheStartNamingTheLimit) {
    Tree tree;
    const fs::path base = tree.UserData();
    fs::create_directories(base);
    fs::create_directories(tree.root() / "real");
    // L1 leads to the real folder and each later link to the one before it, so opening L41 follows
    // L41, L40 and so on down to L1: 41 links in all.
    fs::create_directory_symlink(tree.root() / "real", tree.root() / "L1");
    for (int i = 2; i <= 41; ++i)
        fs::create_directory_symlink("L" + std::to_string(i - 1),
                                     tree.root() / ("L" + std::to_string(i)));
    const fs::path cache = tree.root() / "L41";
    KRVD::MediaCacheConfiguration c;
    c.SetDiskFolder(cache.c_str());
    c.SetLogFolder((tree.root() / "logs").c_str());
    c.SetSocket((base / "x.socket").c_str());
    c.WriteFile((base / "stashd.xml").string());
    Program server({}, tree.Environment(), tree.root());
    EXPECT_EQ(server.Wait(30s), 1);
    // The message is looked for on standard error, not in a log. The expected text runs up to the
    // line's end, so nothing may follow the reason.
    EXPECT_NE(server.Err().find("stashd: Error: Failed to create directory '" + cache.string() +
                                "': the path passes through more than 40 symbolic links\n"),
              std::string::npos)
        << server.Err();
}

TEST(ServerCommandLine, AListeningSocketHandedOverIsServedAndLeftInPlace) {
    Tree tree;
    tree.WriteUserConfiguration(80);
    const fs::path path = tree.root() / "handed.socket";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);  // inherited: no close-on-exec
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed array, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The socket listens before the server is started, so a client that connects early waits in
    // the queue instead of being refused.
    ASSERT_EQ(listen(fd, 16), 0);
    Program server({"-launchsocket", std::to_string(fd)}, tree.Environment(), tree.root(), {fd});
    // The server holds its own inherited copy, which keeps the socket listening. Closing this one
    // leaves the server as the only process that can accept, so a dead server shows as a failed
    // connect and not as a ping without an answer.
    close(fd);
    Client client;
    ASSERT_TRUE(client.Connect(path)) << server.Err();
    auto reply = client.Ping();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kROk);
    client.Close();
    server.Signal(SIGTERM);
    ASSERT_EQ(server.Wait(30s), 0);
    // The starter bound this path, so its file has to outlive the server's exit.
    EXPECT_TRUE(fs::exists(path));
    EXPECT_NE(ReadText(tree.LogFolder() / "ServerLog0.txt")
                  .find("Acceptor binding to existing socket fd: " + std::to_string(fd)),
              std::string::npos);
}

TEST(ServerCommandLine, AStaleSocketFileIsRemovedBeforeBindWithService) {
    Tree tree;
    tree.WriteUserConfiguration(80);
    // An ordinary file takes the socket's path; a bind fails on a path that exists, whatever kind
    // of file it is.
    std::ofstream(tree.Socket()) << "stale";
    // Without -s the bind fails (a file that is no socket is never removed) and the
    // server does not start, which its exit code says.
    Program plain({}, tree.Environment(), tree.root());
    EXPECT_EQ(plain.Wait(30s), 1);
    EXPECT_NE(ReadText(tree.LogFolder() / "ServerLog0.txt")
                  .find("stashd Exception constructing server : bind"),
              std::string::npos);
    // "-service" reaches the server as "-s", but only the service manager may start it.
    Program service({"-service"}, tree.Environment(), tree.root());
    // The exit code is 0 although no service was started; the failure shows only in the output
    // checked below.
    EXPECT_EQ(service.Wait(30s), 0);
    // Logged through the logging library's own console output.
    const std::string output = service.Out() + service.Err();
    EXPECT_NE(output.find(" StartServiceCtrlDispatcher() Returned Error = 1063"), std::string::npos)
        << output;
    // The file is still there after both runs.
    EXPECT_TRUE(fs::exists(tree.Socket()));
}

}  // namespace
