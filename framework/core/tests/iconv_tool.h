/*
 * Turns UTF-16 text into little-endian bytes and back, and passes bytes through the iconv program
 * by way of two temporary files.
 */
#pragma once

// Runs the iconv program as an independent reference for text conversions.

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace kelix_test {

inline std::string Utf16LeBytes(const std::u16string& text) {
    std::string out;
    for (char16_t u : text) {
        // The low byte goes first whatever the host's byte order: U+20AC gives AC 20.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

inline std::u16string FromUtf16LeBytes(const std::string& bytes) {
    std::u16string out;
    // An odd last byte has no partner and is dropped, so three bytes give one unit.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

// Converts bytes with `iconv -f from -t to`; false when the program fails.
inline bool Iconv(const char* from, const char* to, const std::string& input, std::string* output) {
    // mkstemp writes over the six X in place, so both names must be writable arrays, not pointers
    // to literals.
    char inName[] = "/tmp/kelix_iconv_in_XXXXXX";
    char outName[] = "/tmp/kelix_iconv_out_XXXXXX";
    int inFd = mkstemp(inName);
    int outFd = mkstemp(outName);
    if (inFd < 0 || outFd < 0) return false;
    bool ok = write(inFd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    // Both descriptors are closed first because the command opens the files by name.
    close(inFd);
    close(outFd);
    std::string command =
        std::string("iconv -f ") + from + " -t " + to + " " + inName + " > " + outName;
    ok = ok && std::system(command.c_str()) == 0;
    if (ok) {
        std::ifstream in(outName, std::ios::binary);
        output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    unlink(inName);
    unlink(outName);
    return ok;
}

}  // namespace kelix_test
