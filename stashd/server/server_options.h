#pragma once
// The server's own command-line options and the usage text of the program.

#include <optional>
#include <ostream>
#include <string>

namespace KRVD {

struct ServerOptions {
    int delays = 0;                       // "-d": half a second each
    std::optional<int> launch_socket;     // "-launchsocket" <handle>
    std::optional<std::string> log_file;  // "-l"
    bool persist = false;                 // "-p" or "-s"
    bool remove_stale_socket = false;     // "-s"
    std::optional<int> verbosity;         // "-v" 0..5
};

// Parses argv[1..]; none on a usage error, whose cause goes to `problem` when given.
std::optional<ServerOptions> ParseServerOptions(int argc, const char* const* argv,
                                                std::string* problem = nullptr);

// The texts of usage errors, shared by the wrapper's and the server's parsing.
std::string UnknownOption(const std::string& arg);
std::string NotAnOption(const std::string& arg);
std::string VerbosityProblem(const std::string& value);

// True when the command line asks for the usage text: "-h", "-help", "--help", "-?" or "/?".
bool AsksForHelp(int argc, const char* const* argv);

// A decimal integer, optionally signed, that fits 32 bits; nothing else.
std::optional<int> ParseInt32(const std::string& text);

void PrintWrapperOptions(std::ostream& out);
void PrintServerOptions(std::ostream& out);
std::string UsageText(const std::string& program);

// Writes "stashd: PROBLEM" and the usage text to standard error and ends the process with
// exit code 1.
[[noreturn]] void Usage(const char* program, const std::string& problem);

// Writes the usage text to standard output and ends the process with exit code 0.
[[noreturn]] void Help(const char* program);

}  // namespace KRVD
