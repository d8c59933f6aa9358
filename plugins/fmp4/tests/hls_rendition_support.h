#pragma once

// One HLS rendition of 20 s of ffmpeg-made H.264 (IDR every 2 s) or AAC,
// written by URL, and readers of what it wrote: the playlist's lines and
// entries, ffprobe packet counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/plugin_list.h"
#include "plugins/fmp4/hls_moof_multiplexer.h"
#include "plugins/fmp4/tests/elementary_streams.h"
#include "plugins/fmp4/tests/fmp4_test_support.h"
#include "testing/support/test_support.h"

namespace hlstest {

using fmp4test::ByteSink;
using fmp4test::Lists;

struct Clip {
    std::vector<std::string> pictures;
    std::vector<std::string> frames;
};

using kelix_test::Lines;

std::string Shell(const std::string& command) {
    std::string output;
    EXPECT_EQ(kelix_test::RunCommand(command, &output, true), 0) << command << "\n" << output;
    return output;
}

const Clip& TwentySeconds(const kelix_test::TempFolder& folder) {
    static Clip clip;
    if (!clip.pictures.empty()) return clip;
    const std::string video = folder.Join("in.h264"), audio = folder.Join("in.aac");
    Shell(
        "ffmpeg -hide_banner -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 20 "
        "-c:v libx264 -preset ultrafast -bf 0 -g 50 -keyint_min 50 -sc_threshold 0 "
        "-pix_fmt yuv420p -f h264 " +
        kelix_test::Quote(video));
    Shell(
        "ffmpeg -hide_banner -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 "
        "-ac 2 -c:a aac -f adts " +
        kelix_test::Quote(audio));
    clip.pictures = fmp4e2e::AccessUnits(kelix_test::ReadFile(video));
    clip.frames = fmp4e2e::AdtsFrames(kelix_test::ReadFile(audio));
    return clip;
}

struct Entry {
    double seconds = 0;
    std::string range;  // "length@offset" or empty
    std::string uri;
};

struct Playlist {
    std::vector<std::string> lines;
    std::string mapLine;
    std::vector<Entry> entries;
};

Playlist Parse(const std::string& text) {
    Playlist p;
    p.lines = Lines(text);
    Entry pending;
    bool open = false;
    for (const std::string& line : p.lines) {
        if (line.rfind("#EXT-X-MAP:", 0) == 0) p.mapLine = line;
        if (line.rfind("#EXTINF:", 0) == 0) {
            pending = Entry();
            pending.seconds = std::stod(line.substr(8));
            open = true;
        } else if (line.rfind("#EXT-X-BYTERANGE:", 0) == 0) {
            pending.range = line.substr(17);
        } else if (open && line[0] != '#') {
            pending.uri = line;
            p.entries.push_back(pending);
            open = false;
        }
    }
    return p;
}

std::pair<std::int64_t, std::int64_t> Range(const std::string& range) {
    std::size_t at = range.find('@');
    return {std::stoll(range.substr(0, at)), std::stoll(range.substr(at + 1))};
}

class RenditionTest : public ::testing::Test {
protected:
    // Writes one rendition of the clip; the track list holds video or audio.
    void Write(const Clip& clip, bool video, bool singleFile, bool noTags, bool flush,
               std::int32_t mode = 0, const std::string& folder = "") {
        HLSMULTIPLEXERBASE::Settings s;
        s.folder = folder.empty() ? "file://" + temp_.Path() + "/" : folder;
        if (const std::size_t mark = s.folder.find('?'); mark != std::string::npos) {
            s.query = s.folder.substr(mark);
            s.folder.resize(mark);
        }
        s.baseName = "clip";
        s.suffix = video ? "_video" : "_audio0";
        s.singleFile = singleFile;
        s.noApplicationTags = noTags;
        s.flushFiles = flush;
        s.mode = mode;
        auto* mux = new HLSMOOFMULTIPLEXER(s);
        mux->AddRef();
        Lists lists;
        if (video)
            lists.AddVideo();
        else
            lists.AddAudio();
        ByteSink sink;
        sink.AddRef();  // on the stack: the multiplexer never frees it
        ASSERT_EQ(lists.Initialise(mux, &sink), 0);
        ASSERT_EQ(mux->Begin(), 0);
        if (video) {
            for (std::size_t i = 0; i < clip.pictures.size(); ++i) {
                const std::int64_t start = static_cast<std::int64_t>(i) * fmp4test::kFrame25;
                const std::string& au = clip.pictures[i];
                ASSERT_EQ(
                    mux->OnSample(1, 0, start, start + fmp4test::kFrame25, au.data(), au.size()),
                    0);
            }
        } else {
            for (std::size_t k = 0; k < clip.frames.size(); ++k) {
                const std::int64_t start =
                    static_cast<std::int64_t>(k) * 1024 * fmp4test::kSecond / 48000;
                const std::int64_t end =
                    static_cast<std::int64_t>(k + 1) * 1024 * fmp4test::kSecond / 48000;
                ASSERT_EQ(
                    mux->OnSample(2, 0, start, end, clip.frames[k].data(), clip.frames[k].size()),
                    0);
            }
        }
        ASSERT_EQ(mux->End(), 0);
        ASSERT_EQ(mux->Reset(), 0);
        EXPECT_EQ(mux->End(), static_cast<std::int32_t>(0xB00E0001u));
        mux->Release();
    }
    std::string Read(const std::string& name) { return kelix_test::ReadFile(temp_.Join(name)); }
    std::string Count(const std::string& name, const char* stream) {
        return CountAt(temp_.Join(name), stream);
    }
    // Packets of the stream kind that ffprobe reads from a path or URL.
    static std::string CountAt(const std::string& input, const char* stream) {
        std::string out =
            Shell("ffprobe -v error -select_streams " + std::string(stream) +
                  " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                  kelix_test::Quote(input));
        return Lines(out).empty() ? "" : Lines(out)[0];
    }
    void CheckDurations(const Playlist& p, double total) {
        double sum = 0;
        std::int64_t micro = 0;
        for (const Entry& e : p.entries) {
            EXPECT_LE(e.seconds, 7.0);
            micro += static_cast<std::int64_t>(e.seconds * 1000000 + 0.5);
            sum += e.seconds;
        }
        EXPECT_EQ(micro, static_cast<std::int64_t>(total * 1000000 + 0.5));
        EXPECT_NE(std::find(p.lines.begin(), p.lines.end(), "#EXT-X-TARGETDURATION:7"),
                  p.lines.end());
        EXPECT_EQ(p.lines.back(), "#EXT-X-ENDLIST");
    }

    kelix_test::TempFolder temp_;
};

}  // namespace hlstest
