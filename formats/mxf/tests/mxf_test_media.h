/*
 * Supplies real MXF files to tests and counts what the stream parser reports for them. The media
 * singleton turns a short name into an ffmpeg command, runs it on the first request and afterwards
 * returns the stored path. In the counting parser, an element start notes the current track and
 * prepares an H.264 wrapper for it if needed; element data then goes to that wrapper, whose
 * picture callbacks are credited to the current track.
 */
#pragma once

// MXF files made by ffmpeg once per test process (5 s of testsrc2), and a
// summary of what the stream parser makes of a file fed in blocks.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/avc/tests/test_media.h"
#include "formats/mpeg/wrapped_parsers.h"
#include "formats/mxf/mxf_stream_parser.h"
#include "testing/support/test_support.h"

namespace mxf_test {

class MxfMedia {
public:
    static MxfMedia& Get() {
        // Built on the first call and shared by all tests in the process, so a file made for one
        // test serves the others.
        static MxfMedia media;
        return media;
    }
    // op1a, s24, h264, opatom, d10, dv, ntsc
    std::string Path(const std::string& name) {
        auto it = made_.find(name);
        if (it != made_.end()) return it->second;
        const std::string out = folder_.Join(name + ".mxf");
        const std::string ff = "ffmpeg -hide_banner -v error -y ";
        const std::string sine = " -f lavfi -i sine=frequency=1000:sample_rate=48000 ";
        auto video = [](const std::string& size, const std::string& rate) {
            return " -f lavfi -i testsrc2=size=" + size + ":rate=" + rate;
        };
        std::string cmd;
        // The names differ in what they stress. s24 maps the sine twice for two mono 24-bit
        // tracks, opatom carries picture only, d10 makes every picture a key picture at a fixed 50
        // Mbit/s, and ntsc pairs a 30000/1001 rate with drop-frame timecode, marked by the
        // semicolon.
        if (name == "op1a")
            cmd = ff + video("1920x1080", "25") + sine +
                  "-t 5 -map 0:v -map 1:a -c:v mpeg2video -pix_fmt yuv422p -g 12 -c:a pcm_s16le "
                  "-ac 2 -timecode 10:00:00:00 -f mxf ";
        else if (name == "s24")
            cmd = ff + video("1920x1080", "25") + sine +
                  "-t 5 -map 0:v -map 1:a -map 1:a -c:v mpeg2video -pix_fmt yuv422p -c:a pcm_s24le "
                  "-ac 1 -f mxf ";
        else if (name == "h264")
            cmd = ff + video("1920x1080", "25") + sine +
                  "-t 5 -map 0:v -map 1:a -c:v libx264 -bf 0 -g 25 -preset ultrafast "
                  "-c:a pcm_s16le -f mxf ";
        else if (name == "opatom")
            cmd = ff + video("1920x1080", "25") +
                  " -t 5 -c:v mpeg2video -pix_fmt yuv422p -f mxf_opatom ";
        else if (name == "d10")
            cmd = ff + video("720x608", "25") + sine +
                  "-t 5 -map 0:v -map 1:a -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M "
                  "-minrate 50M -maxrate 50M -bufsize 2M -rc_init_occupancy 2M -intra_vlc 1 "
                  "-non_linear_quant 1 -qmin 1 -qmax 12 -dc 10 -ps 1 -c:a pcm_s16le -f mxf_d10 ";
        else if (name == "dv")
            cmd = ff + video("720x576", "25") + sine +
                  "-t 5 -map 0:v -map 1:a -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f mxf ";
        else if (name == "ntsc")
            cmd = ff + video("1280x720", "30000/1001") + sine +
                  "-t 5 -map 0:v -map 1:a -c:v mpeg2video -c:a pcm_s16le "
                  "-timecode \"01:00:00;00\" -f mxf ";
        // Every command above ends in a space, so the quoted output path can simply be appended.
        parsers_test::Run(cmd + kelix_test::Quote(out));
        made_[name] = out;
        return out;
    }

private:
    kelix_test::TempFolder folder_;
    std::map<std::string, std::string> made_;
};

// The stream parser with counters: content packages, elements per track and
// the pictures the H.264 wrapper finds; optionally a log of the structure.
class CountingParser : public MXF::MXFStreamParser, public IAVCCallback {
public:
    // Set this before feeding; events that pass while it is false are not recorded later. The
    // counters work either way.
    bool logEvents = false;
    std::vector<std::string> events;
    int64_t packages = 0;
    int headerReports = 0;
    bool resolved = false;
    std::map<uint32_t, int64_t> elements;  // by TrackID
    std::map<uint32_t, int64_t> pictures;
    std::map<uint32_t, std::vector<int64_t>> pictureTimes;

    // A chunk of 0 means the whole input in one call. With empty data it stays 0, but the loop
    // body never runs. The flush at the end closes the stream, so pass a complete input.
    void FeedAll(const std::vector<uint8_t>& data, size_t chunk) {
        if (chunk == 0) chunk = data.size();
        for (size_t at = 0; at < data.size(); at += chunk)
            Feed(data.data() + at, static_cast<uint32_t>(std::min(chunk, data.size() - at)));
        Flush();
    }

protected:
    void OnHeaderComplete(int32_t, bool ok) override {
        ++headerReports;
        resolved = ok;
        Log("header " + std::to_string(ok));
    }
    void OnContentPackage(int32_t) override {
        ++packages;
        Log("package " + std::to_string(FrameCounter()));
    }
    void OnPartitionEnd(int32_t, uint64_t) override { Log("partition-end"); }
    void OnElementStart(int32_t, uint32_t number, MXF::TrackRecord* track, uint64_t length,
                        int64_t frame) override {
        ++elements[track->trackID];
        Log("element " + std::to_string(number) + " " + std::to_string(length) + " " +
            std::to_string(frame));
        // The picture callback does not say which track it belongs to, so the track is noted here,
        // before any data of the element is fed.
        current_ = track;
        if (IsAvc(track)) {
            WrappedAVCParser& p = avc_[track];
            // One wrapper lives as long as the parser and is initialised at the track's first
            // element only, so its state carries over from one element to the next.
            if (!p.IsInitialised())
                p.Init(static_cast<int32_t>(track->index), this, track->rateNumerator,
                       track->rateDenominator);
        }
    }
    void OnElementData(int32_t position, MXF::TrackRecord* track, const uint8_t* data,
                       uint32_t size) override {
        // Tracks without a wrapper, such as sound, are not found here and their data is dropped.
        auto it = avc_.find(track);
        if (it != avc_.end()) it->second.Feed(data, static_cast<int32_t>(size), position);
    }
    void OnElementEnd(int32_t, MXF::TrackRecord* track) override { Log("element-end"); }
    void OnPictureTime(int32_t, int64_t time) override {
        ++pictures[current_->trackID];
        pictureTimes[current_->trackID].push_back(time);
    }
    void OnKLV(int32_t, const MXF::UL& key, uint64_t length) override {
        if (!logEvents) return;
        char text[48];
        // Each call writes two digits and a terminator, which the next pair overwrites. Sixteen
        // bytes need 33 characters, within the 48 available.
        for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", key.bytes[i]);
        Log(std::string("klv ") + text + " " + std::to_string(length));
    }

private:
    static bool IsAvc(const MXF::TrackRecord* t) {
        // The kind has to be checked first, because the cast below is valid only for a picture
        // record. After it, byte 13 of the coding key must lie in 0x30 to 0x32: 0x31 passes, 0x33
        // does not.
        if (!t->kind || t->kind->kind != 1) return false;
        const auto* p = static_cast<const MXF::PictureDescriptorRecord*>(t->kind);
        return p->essenceCoding.bytes[8] == 0x04 && p->essenceCoding.bytes[13] >= 0x30 &&
               p->essenceCoding.bytes[13] <= 0x32;
    }
    void Log(const std::string& line) {
        if (logEvents) events.push_back(line);
    }
    // Keyed by the record's address, so a track record must stay in place while its elements are
    // being fed.
    std::map<MXF::TrackRecord*, WrappedAVCParser> avc_;
    MXF::TrackRecord* current_ = nullptr;
};

}  // namespace mxf_test
