#pragma once
// The fixture of the import host's tests against nginx on 127.0.0.1: private
// cache and home folders, presentations copied into the server's root, the
// import host program (the installed module) and ffmpeg run with their output kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_run.h"
#include "importer/hls/tests/served_hls.h"
#include "importer/net/tests/hls_media.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace importhosttest {

namespace fs = std::filesystem;

class ImportHostHls : public hlstest::ServedHls {
protected:
    void SetUp() override {
        UsePrivateFolders(folder_.Path());
        hlstest::ServedHls::SetUp();
    }
    std::string Host(const std::string& arguments, int* status) {
        return RunHost({folder_.Path()}, arguments, status);
    }
    static std::string Ffmpeg(const std::string& arguments) {
        return importhosttest::Ffmpeg(arguments);
    }
    // Serves the presentation `made` as "whole" and, changed by `edit`, as "edited", and
    // reads the edited one's first `frames` pictures and its sound into the folder's
    // v.bgra and a.f32: the host's output.
    std::string ReadEdited(const std::string& made, void (*edit)(const std::string& dir),
                           int frames, int* status) {
        const std::string root = peer_->Get("root");
        fs::copy(made, root + "/whole", fs::copy_options::recursive);
        fs::copy(made, root + "/edited", fs::copy_options::recursive);
        edit(root + "/edited");
        if (HasFatalFailure()) return "";
        return Host("open '" + Url("edited/master.m3u8") + "' --frames " + std::to_string(frames) +
                        " --dump-video " + folder_.Join("v.bgra") + " --dump-audio " +
                        folder_.Join("a.f32"),
                    status);
    }

    kelix_test::TempFolder folder_{"importhost_hls"};
};

// The event the host shows for an importer's failed open.
inline std::string ErrorEvent(const std::string& text) {
    return "event type=3 title=\"ZEL Importer Error\" text=\"ZEL Importer returned an error [" +
           text + "]\"";
}

// The terms of an aevalsrc expression that is silent but for 50 ms of 1 kHz from each
// of `times` (seconds), each ending in '+': the tests' bursts.
template <std::size_t N>
std::string BurstTerms(const double (&times)[N]) {
    std::string terms;
    for (double at : times) {
        const std::string t = std::to_string(at);
        terms +=
            "if(between(t\\," + t + "\\," + t + "+0.05)\\,0.8*sin(2*PI*1000*(t-" + t + "))\\,0)+";
    }
    return terms;
}

// The first sample of channel 0 of the interleaved stereo `floats` at or after `from`
// whose size reaches half that of the tests' 1 kHz bursts: its onset, a few samples into
// its first cycle (-1: none).
inline long Onset(const std::string& floats, long from) {
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const long frames = long(floats.size() / 8);
    for (long i = std::max(from, 0L); i < frames; ++i)
        if (std::fabs(f[2 * i]) >= 0.4f) return i;
    return -1;
}

// Each burst's onset in `floats` (48 kHz stereo) lies within `tolerance` samples of the
// sample where it is wanted, the bursts in order.
inline void ExpectBurstsAt(const std::string& floats, const std::vector<long>& wanted,
                           long tolerance) {
    long from = 0;
    for (long at : wanted) {
        const long onset = Onset(floats, from);
        EXPECT_LE(std::labs(onset - at), tolerance)
            << "burst at sample " << onset << ", wanted at " << at;
        from = std::max(onset, 0L) + 4800;
    }
}

// A master of one 320x180 picture variant at 25 fps and one DEFAULT=YES sound rendition.
inline std::string SoundMaster(const std::string& pictures, const std::string& sound) {
    return "#EXTM3U\n#EXT-X-VERSION:7\n"
           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"audio\",DEFAULT=YES,URI=\"" +
           sound +
           "\"\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=320x180,FRAME-RATE=25.000,"
           "AUDIO=\"aud\"\n" +
           pictures + "\n";
}

}  // namespace importhosttest
