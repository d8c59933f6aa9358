/*
 * Turns the command line into a ServerOptions or into one text naming the first argument that is
 * wrong, and writes the usage pages. The parser walks the arguments once from left to right, steps
 * over a value that stands as its own argument, and stops at the first problem. It prints nothing
 * and ends nothing itself: Usage and Help do that, from the same UsageText. No state is kept
 * between calls.
 */
#include "stashd/server/server_options.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

#include <boost/filesystem/path.hpp>

#include "stashd/server/process_exit.h"

namespace KRVD {

namespace {

// Both option lists print this one text, so the full usage page shows it twice.
const char kVerbosityLine[] =
    "  -v[ ]{n}         :   (where {n} is an integer from 0-5) controls logging verbosity (5 is "
    "most verbose, 0 turns logging off).";

// The value of an option: the text after its letter, else the next argument.
std::optional<std::string> Value(int argc, const char* const* argv, int& i) {
    // "-v3" gives "3" and leaves i alone; "-v 3" gives "3" and moves i onto the value, so the
    // caller's loop does not read it as an option. A next argument is taken whatever it looks
    // like: "-l -p" names a log file "-p".
    const std::string arg = argv[i];
    if (arg.size() > 2) return arg.substr(2);
    if (i + 1 >= argc) return std::nullopt;
    return std::string(argv[++i]);
}

}  // namespace

std::optional<int> ParseInt32(const std::string& text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // Refuses an empty text and a lone sign; it also means that text[0] exists further down.
    if (at == text.size()) return std::nullopt;
    long long value = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Stops a long run of digits before value can overflow. One above the maximum still
        // passes, as it is the magnitude of the lowest int: "-2147483648" is accepted, while
        // "2147483648" leaves the loop and is refused by the range test after the sign is applied.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (text[0] == '-') value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<ServerOptions> ParseServerOptions(int argc, const char* const* argv,
                                                std::string* problem) {
    ServerOptions options;
    // Every failure leaves through here; on success `problem` is not touched.
    const auto refuse = [&](std::string text) -> std::optional<ServerOptions> {
        if (problem != nullptr) *problem = std::move(text);
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') return refuse(NotAnOption(arg));
        // Must come before the switch, which looks at the second character only and would read
        // this as "-l" with the log file "aunchsocket". Its number is taken from the next
        // argument, never from the same one.
        if (arg == "-launchsocket") {
            if (i + 1 >= argc) return refuse("option '-launchsocket' needs a handle number");
            options.launch_socket = ParseInt32(argv[++i]);
            if (!options.launch_socket)
                return refuse("option '-launchsocket' takes a handle number, not '" +
                              std::string(argv[i]) + "'");
            continue;
        }
        // For the options without a value the rest of the argument is ignored: "-persist" works as
        // "-p", and "-dd" counts as one "-d". A repeated option with a value keeps the last one.
        switch (arg[1]) {
            case 'd':
                ++options.delays;
                break;
            case 'l': {
                auto value = Value(argc, argv, i);
                if (!value) return refuse("option '-l' needs a log file name");
                options.log_file = *value;
                break;
            }
            case 'p':
                options.persist = true;
                break;
            case 's':
                options.persist = true;
                options.remove_stale_socket = true;
                break;
            case 'v': {
                auto value = Value(argc, argv, i);
                if (!value) return refuse(VerbosityProblem(""));
                auto level = ParseInt32(*value);
                // An empty value fails in ParseInt32 and gets the same text as a missing one,
                // since VerbosityProblem tells the two cases apart by emptiness.
                if (!level || *level < 0 || *level > 5) return refuse(VerbosityProblem(*value));
                options.verbosity = *level;
                break;
            }
            default:
                return refuse(UnknownOption(arg));
        }
    }
    return options;
}

std::string UnknownOption(const std::string& arg) {
    return "unknown option '" + arg + "'";
}

std::string NotAnOption(const std::string& arg) {
    return "'" + arg + "' is not an option (options begin with '-')";
}

std::string VerbosityProblem(const std::string& value) {
    if (value.empty()) return "option '-v' needs a level from 0 to 5";
    return "option '-v' takes a level from 0 to 5, not '" + value + "'";
}

bool AsksForHelp(int argc, const char* const* argv) {
    // Compares whole arguments without regard to their place, so "-h" counts even where it would
    // be the value of "-l".
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "-help" || arg == "--help" || arg == "-?" || arg == "/?")
            return true;
    }
    return false;
}

void PrintWrapperOptions(std::ostream& out) {
    out << "Platform Wrapper options:\n\n"
        << "  -install         :   Installs the stashd as a service.\n"
        << "  -remove          :   Removes a previously installed service.\n"
        << "  -user            :   Installs a user specific service. Removing an existing "
           "'system' (shared) service\n"
        << "  -allusers        :   Used with -remove. Scans for and removes all services and "
           "caches.\n"
        << "  -clean           :   Forces an overwrite of a previous cache configuration "
           "during installation\n"
        << "  -service         :   Tells the server it is running as a Windows 'Service' (not "
           "for use on the command-line).\n"
        << "\n"
        << kVerbosityLine << "\n"
        << "Without any wrapper arguments the server will simply be run as a regular "
           "executable. This is used for testing.\n"
        << "\n";
}

void PrintServerOptions(std::ostream& out) {
    out << "stashd options:\n\n"
        << "  -l[ ]{logfile}   :   tells the server to log to a file (default is stdout, or "
           "configured location).\n"
        << kVerbosityLine << "\n"
        << "  -p\t           :   Test Option (persist). Prevents exit on client timeout.\n"
        << "  -d\t           :   Test Option (delay). Adds a short delay to the startup "
           "process.\n"
        << "\n";
}

std::string UsageText(const std::string& program) {
    std::ostringstream out;
    // Only the last part of the path is shown: "/opt/bin/stashd" prints as "stashd".
    out << "Usage: " << boost::filesystem::path(program).filename().string() << " [options]\n\n";
    PrintWrapperOptions(out);
    PrintServerOptions(out);
    return out.str();
}

void Usage(const char* program, const std::string& problem) {
    std::cerr << "stashd: " << problem << "\n\n"
              << UsageText(program != nullptr ? program : "stashd");
    // Flushed by hand so that the text is out before EndProcess, however that ends the process.
    std::cerr.flush();
    EndProcess(1);
}

void Help(const char* program) {
    std::cout << UsageText(program != nullptr ? program : "stashd");
    std::cout.flush();
    EndProcess(0);
}

}  // namespace KRVD
