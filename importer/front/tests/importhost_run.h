#pragma once
// What every test of the import host program does around it: private cache and
// home folders, the host run with its output and exit status kept, ffmpeg's
// decode of the same input and its pictures' times, and the host's pictures and
// sound held against it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "importer/base/tests/host_frame_support.h"
#include "testing/support/test_support.h"

namespace importhosttest {

// The host (and what it starts) keeps its cache, and with `home` its settings,
// in the test's folder, so that no run sees another's.
inline void UsePrivateFolders(const std::string& folder, bool home = true) {
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    if (home) setenv("HOME", folder.c_str(), 1);
}

// How the host is run: in a folder (none: where the test runs), with a plug-in
// module (none: the installed one), and ended after 300 s when limited.
struct HostCall {
    std::string folder;
    std::string module;
    bool limited = false;
};

// The host's output, its errors included, for the arguments.
// `wrapper` runs before the host (a tracer, say).
inline std::string RunHost(const HostCall& call, const std::string& arguments, int* status,
                           const std::string& wrapper = "") {
    std::string command = call.folder.empty() ? "" : "cd " + call.folder + " && ";
    if (call.limited) command += "timeout 300 ";
    command += wrapper;
    command += KELIX_IMPORTHOST;
    if (!call.module.empty()) command += " --plugin " + call.module;
    return kelix_test::CommandOutput(command + " " + arguments + " 2>&1", status);
}

// ffmpeg's output for the arguments; a run that fails fails the test.
inline std::string Ffmpeg(const std::string& arguments) {
    int status = 0;
    std::string out =
        kelix_test::CommandOutput("ffmpeg -nostdin -hide_banner -v error " + arguments, &status);
    EXPECT_EQ(status, 0) << arguments;
    return out;
}

// The presentation times of the input's picture track in its own units, sorted, as
// ffmpeg's framemd5 of the track tells them (counted from the file's start, or as the file
// states them with `as_stated`); *clock gets the track's units a second.
inline std::vector<long> PictureTimes(const std::string& input, long* clock,
                                      bool as_stated = false) {
    std::vector<long> shown;
    std::istringstream stamps(Ffmpeg(std::string(as_stated ? "-copyts " : "") + "-i '" + input +
                                     "' -map 0:v -c copy -f framemd5 -"));
    for (std::string line; std::getline(stamps, line);) {
        if (line.rfind("#tb 0: 1/", 0) == 0) *clock = std::stol(line.substr(9));
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string stream, dts, pts;
        std::getline(fields, stream, ',');
        std::getline(fields, dts, ',');
        std::getline(fields, pts, ',');
        shown.push_back(std::stol(pts));
    }
    std::sort(shown.begin(), shown.end());
    return shown;
}

// The host's pictures (BGRA, `bytes` each) are ffmpeg's pictures of the
// indexes in `order`, each at 45 dB or better.
inline ::testing::AssertionResult PicturesAre(const std::string& got, const std::string& expected,
                                              const std::vector<int>& order, std::size_t bytes) {
    if (got.size() != order.size() * bytes)
        return ::testing::AssertionFailure()
               << got.size() << " bytes of pictures, not " << order.size() * bytes;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t at = std::size_t(order[i]) * bytes;
        if (order[i] < 0 || at + bytes > expected.size())
            return ::testing::AssertionFailure() << "ffmpeg has no frame " << order[i];
        const double psnr =
            hostframe::Psnr(got.substr(i * bytes, bytes), expected.substr(at, bytes));
        if (psnr < 45.0)
            return ::testing::AssertionFailure() << "frame " << order[i] << " at " << psnr << " dB";
    }
    return ::testing::AssertionSuccess();
}

// The host's float sound equals ffmpeg's 16-bit decode value for value over
// the first `values`.
inline ::testing::AssertionResult SoundIs(const std::string& floats, const std::string& pcm,
                                          std::size_t values) {
    if (values > floats.size() / 4 || values > pcm.size() / 2)
        return ::testing::AssertionFailure() << "fewer than " << values << " values";
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const auto* s = reinterpret_cast<const std::int16_t*>(pcm.data());
    for (std::size_t i = 0; i < values; ++i) {
        if (f[i] != s[i] / 32768.0f)
            return ::testing::AssertionFailure()
                   << "value " << i << ": " << f[i] << ", ffmpeg's " << s[i] / 32768.0f;
    }
    return ::testing::AssertionSuccess();
}

// The pictures 0 to count - 1, in order.
inline std::vector<int> FirstFrames(int count) {
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) order[std::size_t(i)] = i;
    return order;
}

}  // namespace importhosttest
