/*
 * Checks how a command line becomes server options, how text becomes a 32-bit number and what the
 * usage text says. The option tests go through one helper that builds an argument array as main
 * would get it. A refused command line comes back as an empty optional, so each accepted case
 * asserts a value before reading its fields.
 */
#include "stashd/server/server_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The program name goes in before the pointers are taken, because inserting can move the strings
// and leave earlier pointers dangling. The array dies on return, so the options must not point
// into it.
std::optional<KRVD::ServerOptions> Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "stashd");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return KRVD::ParseServerOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(ServerOptions, ValidOptions) {
    auto o = Parse({});
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->persist);
    EXPECT_FALSE(o->verbosity);
    EXPECT_FALSE(o->log_file);
    EXPECT_FALSE(o->launch_socket);

    o = Parse({"-v", "4"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->verbosity, 4);
    // The level may be joined to -v, and zero counts as a level given, unlike the unset verbosity
    // above. -d followed by -dd gives 2, not a sum of 3.
    o = Parse({"-v0", "-d", "-dd"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->verbosity, 0);
    EXPECT_EQ(o->delays, 2);
    o = Parse({"-lserver.log"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->log_file, "server.log");
    o = Parse({"-l", "other.log", "-p"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->log_file, "other.log");
    EXPECT_TRUE(o->persist);
    EXPECT_FALSE(o->remove_stale_socket);
    o = Parse({"-s"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->persist);
    EXPECT_TRUE(o->remove_stale_socket);
    o = Parse({"-launchsocket", "5"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->launch_socket, 5);
    // Matched in full only: this is a log file called "aunchsocket5".
    o = Parse({"-launchsocket5"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->log_file, "aunchsocket5");
    EXPECT_FALSE(o->launch_socket);
}

TEST(ServerOptions, UsageErrors) {
    // Besides unknown options and missing values, a number is refused when it is out of range, has
    // trailing characters or overflows 32 bits. One stray word spoils an otherwise good line.
    const std::vector<std::vector<std::string>> bad = {
        {"-v", "7"},
        {"-vx"},
        {"-v"},
        {"-v", "-1"},
        {"-l"},
        {"plain"},
        {"-x"},
        {"-"},
        {"-launchsocket"},
        {"-launchsocket", "5x"},
        {"-launchsocket", "99999999999"},
        {"-v", "4", "extra"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_FALSE(Parse(args)) << joined;
    }
}

TEST(ServerOptions, Int32Texts) {
    EXPECT_EQ(KRVD::ParseInt32("0"), 0);
    EXPECT_EQ(KRVD::ParseInt32("+12"), 12);
    // Written as a subtraction because 2147483648 alone does not fit an int.
    EXPECT_EQ(KRVD::ParseInt32("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(KRVD::ParseInt32("2147483647"), 2147483647);
    // One past the maximum is refused, not wrapped or clamped.
    EXPECT_FALSE(KRVD::ParseInt32("2147483648"));
    EXPECT_FALSE(KRVD::ParseInt32(""));
    EXPECT_FALSE(KRVD::ParseInt32("-"));
    EXPECT_FALSE(KRVD::ParseInt32(" 1"));
}

TEST(ServerOptions, UsageTextLines) {
    // Only the last part of the path appears in the first line.
    const std::string text = KRVD::UsageText("/opt/x/stashd");
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    // Stops here if the text is short, before the fixed indexes below are read.
    ASSERT_GE(all.size(), 20u);
    EXPECT_EQ(all[0], "Usage: stashd [options]");
    EXPECT_EQ(all[1], "");
    EXPECT_EQ(all[2], "Platform Wrapper options:");
    EXPECT_EQ(all[4], "  -install         :   Installs the stashd as a service.");
    EXPECT_NE(
        text.find("stashd options:\n\n  -l[ ]{logfile}   :   tells the server to log to a file "
                  "(default is stdout, or configured location).\n"),
        std::string::npos);
    // The tab after the option is part of the expected text, so replacing it with spaces fails the
    // search.
    EXPECT_NE(text.find("  -p\t           :   Test Option (persist). Prevents exit on client "
                        "timeout.\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("  -d\t           :   Test Option (delay). Adds a short delay to the startup "
                  "process.\n\n"),
        std::string::npos);
}

}  // namespace
