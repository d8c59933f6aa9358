#pragma once

// What the independent readers make of an exported file: ffmpeg's decode of
// its sound, GStreamer's discoverer and a playbin run into fake sinks, and
// the partition packs against the random index pack.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/mxf/mux/tests/klv_walk.h"
#include "testing/support/test_support.h"

namespace muxtest {

// Fails the test with the package to install when a reader is missing.
inline bool HaveReader(const char* program, const char* package) {
    if (kelix_test::RunCommand(std::string("command -v ") + program + " >/dev/null 2>&1") == 0)
        return true;
    ADD_FAILURE() << program << " is missing: install " << package << " (scripts/setup)";
    return false;
}

inline std::vector<std::uint8_t> FileBytes(const std::string& path) {
    const std::string bytes = kelix_test::ReadFile(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

inline std::vector<std::int16_t> S16Samples(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
}

// The first channel of the first sound track as ffmpeg decodes it. With
// `fromTimeZero` the file's times are kept and what lies before time 0 is
// cut: ffmpeg gives the sound a fragmented MP4's edit list skips (an AAC
// coder's priming) a negative time rather than leaving it out.
inline std::vector<std::int16_t> DecodedSound(const std::string& path, bool fromTimeZero = false) {
    kelix_test::TempFolder folder("kelix_sound");
    const std::string raw = folder.Join("sound.raw");
    const std::string command = std::string("ffmpeg -v error -y ") +
                                (fromTimeZero ? "-copyts " : "") + "-i " + kelix_test::Quote(path) +
                                " -map 0:a:0 -af '" + (fromTimeZero ? "atrim=start=0," : "") +
                                "pan=mono|c0=c0' -f s16le -c:a pcm_s16le " + kelix_test::Quote(raw);
    EXPECT_EQ(kelix_test::RunCommand(command), 0) << command;
    return S16Samples(kelix_test::ReadFile(raw));
}

// The first channel of the sound as GStreamer's decodebin gives it (the
// decoder cuts what the container's edit list skips). With `firstTime` the
// time of its first buffer, in seconds (-1 when none was reported).
inline std::vector<std::int16_t> GStreamerDecodedSound(const std::string& path,
                                                       double* firstTime = nullptr) {
    kelix_test::TempFolder folder("kelix_gst_sound");
    const std::string raw = folder.Join("sound.raw");
    std::string out;
    const std::string command = std::string("timeout 120 gst-launch-1.0 ") +
                                (firstTime != nullptr ? "-v " : "-q ") +
                                "uridecodebin uri=file://" + kelix_test::Quote(path) +
                                " caps=audio/x-raw expose-all-streams=false ! audioconvert ! "
                                "audio/x-raw,format=S16LE,channels=1 ! " +
                                (firstTime != nullptr ? "identity silent=false ! " : "") +
                                "filesink location=" + kelix_test::Quote(raw);
    EXPECT_EQ(kelix_test::RunCommand(command, &out, true), 0) << command << "\n" << out;
    if (firstTime != nullptr) {
        // identity's report of its first buffer: "... pts: H:MM:SS.NNNNNNNNN, ..."
        *firstTime = -1;
        const std::size_t chain = out.find("(identity0:sink)");
        const std::size_t pts = out.find("pts: ", chain == std::string::npos ? 0 : chain);
        unsigned h = 0, m = 0;
        double sec = 0;
        if (chain != std::string::npos && pts != std::string::npos &&
            std::sscanf(out.c_str() + pts + 5, "%u:%u:%lf", &h, &m, &sec) == 3)
            *firstTime = h * 3600.0 + m * 60.0 + sec;
        EXPECT_GE(*firstTime, 0) << out.substr(0, 2000);
    }
    return S16Samples(kelix_test::ReadFile(raw));
}

// The index of the loudest sample; -1 for none.
inline long long Loudest(const std::vector<std::int16_t>& samples) {
    long long at = -1;
    int loudest = -1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int level = std::abs(static_cast<int>(samples[i]));
        if (level > loudest) {
            loudest = level;
            at = static_cast<long long>(i);
        }
    }
    return at;
}

// gst-discoverer-1.0's report; *status is its exit status, or 1 when it
// reports an error (it exits 0 after "An error was encountered"). Its own analysis
// limit (10 s) is too short on a loaded machine.
inline std::string Discover(const std::string& path, int* status) {
    std::string out;
    *status = kelix_test::RunCommand(
        "timeout 300 gst-discoverer-1.0 -t 240 " + kelix_test::Quote(path), &out, true);
    if (*status == 0 && out.find("An error was encountered") != std::string::npos) *status = 1;
    return out;
}

// The duration in seconds a gst-discoverer-1.0 report gives ("Duration:
// 0:00:00.399999000"), -1 when it gives none.
inline double DiscoveredSeconds(const std::string& report) {
    const std::size_t at = report.find("Duration: ");
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (at == std::string::npos ||
        std::sscanf(report.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) != 3)
        return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// A playbin run of the file into fake sinks; true when it reached the end.
inline bool PlaysToTheEnd(const std::string& path, std::string* out) {
    const int status = kelix_test::RunCommand(
        "timeout 300 gst-launch-1.0 playbin uri=file://" + kelix_test::Quote(path) +
            " video-sink='fakesink sync=false' audio-sink='fakesink sync=false'"
            " text-sink='fakesink sync=false'",
        out, true);
    return status == 0 && out->find("Got EOS from element \"playbin") != std::string::npos;
}

// What GStreamer's MXF demuxer alone gives out (no decoder after it), one
// byte string per stream in the order it offered them; empty when the
// demuxer stopped with an error (*out: its report).
inline std::vector<std::string> GStreamerDemuxed(const std::string& path, int streams,
                                                 std::string* out) {
    kelix_test::TempFolder folder("kelix_gst_demux");
    std::string command = "timeout 120 gst-launch-1.0 filesrc location=" + kelix_test::Quote(path) +
                          " ! mxfdemux name=d";
    for (int k = 0; k < streams; ++k)
        command += " d. ! queue ! filesink location=" +
                   kelix_test::Quote(folder.Join(std::to_string(k) + ".bin"));
    const int status = kelix_test::RunCommand(command, out, true);
    if (status != 0 || out->find("ERROR") != std::string::npos) return {};
    std::vector<std::string> read;
    for (int k = 0; k < streams; ++k)
        read.push_back(kelix_test::ReadFile(folder.Join(std::to_string(k) + ".bin")));
    return read;
}

// Every partition pack against the random index pack and its essence: a
// partition holding no essence has BodySID 0, one with essence BodySID 1,
// and each random index entry names its pack's BodySID. Empty when all
// agree, else what does not.
inline std::string PartitionSidFaults(const std::vector<std::uint8_t>& file) {
    std::vector<Triplet> triplets;
    if (!WalkTriplets(file, triplets) || triplets.empty()) return "the file does not walk as KLV";
    const std::vector<PackAt> packs = PartitionPacks(file, triplets);
    std::string faults;
    for (std::size_t p = 0; p < packs.size(); ++p) {
        const std::uint64_t end = p + 1 < packs.size() ? packs[p + 1].offset : file.size();
        bool essence = false;
        for (const Triplet& t : triplets)
            if (t.offset > packs[p].offset && t.offset < end && t.key[4] == 0x01 &&
                t.key[8] == 0x0d && t.key[9] == 0x01 && t.key[10] == 0x03)
                essence = true;
        const std::uint32_t want = essence ? 1 : 0;
        if (packs[p].pack.bodySID != want)
            faults += "pack at " + std::to_string(packs[p].offset) + " BodySID " +
                      std::to_string(packs[p].pack.bodySID) + "\n";
    }
    // The random index pack: the last triplet, {BodySID, offset} pairs.
    const Triplet& rip = triplets.back();
    if (rip.key[13] != 0x11) return faults + "no random index pack last\n";
    for (std::uint64_t at = rip.valueOffset; at + 12 <= rip.valueOffset + rip.length - 4;
         at += 12) {
        std::uint32_t sid = 0;
        std::uint64_t offset = 0;
        for (int i = 0; i < 4; ++i) sid = sid << 8 | file[at + i];
        for (int i = 0; i < 8; ++i) offset = offset << 8 | file[at + 4 + i];
        bool matched = false;
        for (const PackAt& pack : packs)
            if (pack.offset == offset) matched = sid == pack.pack.bodySID;
        if (!matched)
            faults += "index entry {" + std::to_string(sid) + ", " + std::to_string(offset) +
                      "} names no pack of that BodySID\n";
    }
    return faults;
}

// The picture ffmpeg gives after seeking to `time` (or reading from the start when it is
// empty), 160x90 grey.
inline std::string GreyPictureAt(const std::string& path, const std::string& time) {
    return kelix_test::CommandOutput(
        "ffmpeg -v error " + (time.empty() ? std::string() : "-ss " + time + " ") + "-i " +
        kelix_test::Quote(path) +
        " -map 0:v:0 -frames:v 1 -vf scale=160:90 -pix_fmt gray -f rawvideo - 2>/dev/null");
}

// The PSNR (dB) of two 8-bit pictures of the same size: 0 when their sizes differ or they
// are empty, 99 when they are the same.
inline double Psnr(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// What a reader's `command` says, without the line ends and commas it ends with.
inline std::string Said(const std::string& command) {
    std::string text = kelix_test::CommandOutput(command);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ','))
        text.pop_back();
    return text;
}

}  // namespace muxtest
