#pragma once
// What a host program says about a command line it cannot take: the argument it did not
// understand, named before the usage text, and exit status 2. "--help" and "-h" ask for
// the usage itself (exit 0), before anything is opened or contacted.

#include <cstdio>
#include <cstring>
#include <string>

namespace hostcommand {

// Exit status of a command line that cannot be taken.
constexpr int kUsageStatus = 2;

inline bool IsHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// True when any argument asks for the usage.
inline bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (IsHelp(argv[i])) return true;
    return false;
}

// The first thing wrong with a command line. Each setter answers false, so that an option
// reader can `return problem.Unknown(arg);`.
class Problem {
public:
    bool Unknown(const std::string& arg) {
        return Note(arg.size() > 1 && arg[0] == '-' ? "unknown option '" + arg + "'"
                                                    : "unexpected argument '" + arg + "'");
    }
    bool NeedsValue(const std::string& option) {
        return Note("option '" + option + "' needs a value");
    }
    bool BadValue(const std::string& option, const std::string& value) {
        return Note("option '" + option + "' cannot take '" + value + "'");
    }
    bool Missing(const std::string& what) { return Note(what + " is missing"); }
    bool Note(const std::string& text) {
        if (text_.empty()) text_ = text;
        return false;
    }
    bool Empty() const { return text_.empty(); }
    const std::string& Text() const { return text_; }

    // "PROGRAM: PROBLEM" on stderr (nothing when there is none), then the usage on stderr;
    // the status of a usage error.
    int Refuse(const char* program, const char* usage) const {
        if (!text_.empty()) std::fprintf(stderr, "%s: %s\n", program, text_.c_str());
        std::fputs(usage, stderr);
        return kUsageStatus;
    }

private:
    std::string text_;
};

// The usage asked for: on stdout, status 0.
inline int Help(const char* usage) {
    std::fputs(usage, stdout);
    return 0;
}

}  // namespace hostcommand
