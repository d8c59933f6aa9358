/*
 * Pushes one whole export through a MUDSINK and then compares what reached the multiplexer with
 * what went in. MakeInput builds the blocks, LoadTestPlugins has to run before RunExport so that
 * the list can serve object 193, and RunExport sends the four blocks of each picture with the same
 * times. The record file joins the last two steps: the multiplexer writes one JSON object per
 * line, and CheckRecord reads them against the same Input. An ASSERT leaves just the function it
 * stands in, so a caller has to look for a fatal failure before it goes on.
 */
#pragma once

// One export-shaped run of a sink with the test plug-ins loaded as modules
// from test.plugins: the pass-through encoders (video 101, audio 11,
// timecode 53, extra 24) and the dump multiplexer (193), fed an ffmpeg-made
// 10 s 720p25 Annex B H.264 stream cut into access units, 48 kHz stereo PCM
// blocks, BCD timecodes and blip lists, 250 of each.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "contract/audio_config.h"
#include "contract/sample_config.h"
#include "contract/smpte_config.h"
#include "contract/typed_creation.h"
#include "contract/video_config.h"
#include "formats/anc/blip_list.h"
#include "framework/core/plugin_list.h"
#include "framework/media/parameter_set.h"
#include "framework/transport/builtin_sockets.h"
#include "jobengine/mud_sink.h"
#include "jobengine/tests/sink_test_support.h"
#include "testing/plugins/md5.h"
#include "testing/support/test_support.h"

namespace sinkrun {

// Must agree with the ffmpeg command in MakeInput: 10 s at 25 pictures a second.
constexpr int kFrames = 250;
constexpr std::int64_t kFrameTicks = 400000;  // 25 fps in 100 ns units
constexpr int kAudioFramesPerPicture = 1920;  // 48 kHz / 25

// The four vectors run in parallel: entry i of each belongs to picture i. RunExport and
// CheckRecord index them without a size check, so each needs at least kFrames entries.
struct Input {
    std::string stream;                 // the whole Annex B stream
    std::vector<std::string> pictures;  // access units
    std::vector<std::string> audio;     // one stereo block per picture
    std::vector<std::string> timecodes;
    std::vector<std::string> blips;
};

// Access units of an Annex B stream that carries an access unit delimiter
// (NAL type 9) before each picture.
inline std::vector<std::string> SplitAccessUnits(const std::string& s) {
    std::vector<std::size_t> starts;
    // Written as an addition because size() - 3 would wrap round for a stream shorter than three
    // bytes.
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        // The low five bits of the byte after the start code are the NAL type. A zero just before
        // 00 00 01 belongs to a four-byte start code, so the unit then begins one byte earlier;
        // otherwise that zero would end up at the tail of the previous picture.
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9)
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    }
    std::vector<std::string> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // The last unit runs to the end of the stream. Bytes before the first delimiter belong to
        // no unit, and a stream without delimiters gives an empty result.
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.push_back(s.substr(starts[k], end - starts[k]));
    }
    return units;
}

// Four bytes, hour first, one BCD pair each. Frame 249 gives f = 24, sec = 9, min = 0, thus 10 00
// 09 24 in hex. The hour is fixed at 10, so the text repeats after 90000 frames.
inline std::string Bcd(int frame) {
    int f = frame % 25, sec = frame / 25 % 60, min = frame / 1500 % 60, hour = 10;
    auto bcd = [](int v) { return static_cast<char>((v / 10) << 4 | (v % 10)); };
    return std::string{bcd(hour), bcd(min), bcd(sec), bcd(f)};
}

// Expects an empty Input: pictures are replaced, but audio, timecodes and blips are appended. A
// wrong picture count returns false without recording a test failure, so the caller has to check
// the result.
inline bool MakeInput(const kelix_test::TempFolder& folder, Input* input) {
    const std::string path = folder.Join("in.h264");
    // aud=1 writes the delimiters that SplitAccessUnits cuts at. Without B pictures (-bf 0) stream
    // order is display order, so start times that rise with the index are right.
    const std::string command =
        "ffmpeg -hide_banner -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 10 "
        "-c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p -x264-params aud=1 "
        "-f h264 " +
        kelix_test::Quote(path);
    std::string output;
    if (kelix_test::RunCommand(command, &output, true) != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << output;
        return false;
    }
    input->stream = kelix_test::ReadFile(path);
    input->pictures = SplitAccessUnits(input->stream);
    for (int i = 0; i < kFrames; ++i) {
        std::string block;
        for (int s = 0; s < kAudioFramesPerPicture; ++s) {
            // A ramp that wraps at 16 bits, so blocks of different pictures differ and a swapped
            // block changes the MD5. Picture 1 starts at 1920 * 37 = 71040, which wraps to 5504
            // (0x1580): bytes 80 15 on the left and 80 16 on the right, whose high byte is one
            // more.
            auto value = static_cast<std::uint16_t>((i * kAudioFramesPerPicture + s) * 37);
            for (int channel = 0; channel < 2; ++channel) {
                block.push_back(static_cast<char>(value & 0xFF));
                block.push_back(static_cast<char>((value >> 8) + channel));
            }
        }
        input->audio.push_back(block);
        input->timecodes.push_back(Bcd(i));
        BLIPLIST* blips = BLIPLIST::Create();
        std::string caption = "caption " + std::to_string(i);
        BLIPLIST::Add(&blips, 4, static_cast<std::uint32_t>(caption.size()), caption.data());
        const std::uint8_t* flat = BLIPLIST::Serialize(&blips);
        // The string takes its own copy of the flat bytes, so the list can be released right
        // after.
        input->blips.emplace_back(reinterpret_cast<const char*>(flat),
                                  BLIPLIST::GetSerializedSize(blips));
        BLIPLIST::Release(&blips);
    }
    return input->pictures.size() == static_cast<std::size_t>(kFrames);
}

// Loads the test plug-ins into this program's list (the host's), with the
// timecode and extra ids borrowed, and serves the built-in sockets.
inline void LoadTestPlugins() {
    // Set before AddFolder, so the ids are in place when the modules load.
    setenv("KELIX_TEST_PLUGIN_IDS", "53,24", 1);
    KelixDLL::IKelixPluginList* host = KelixDLL::ModulePluginList();
    QXLibrary::RegisterBuiltInSockets();
    host->SetBuiltIn(true);
    ASSERT_TRUE(host->AddFolder(KELIX_TEST_PLUGINS_DIR));
    void* probe = nullptr;
    ASSERT_TRUE(host->FabricateObject(193, &probe)) << "dump multiplexer not served";
    // The cast from void* adjusts nothing, so the list has to hand out exactly an
    // IKelixMultiplexer pointer. Taking and dropping one reference lets go of the probe.
    static_cast<IKelixMultiplexer*>(probe)->AddRef();
    static_cast<IKelixMultiplexer*>(probe)->Release();
}

// Runs the whole export into the URL; the dump multiplexer's record goes to recordPath.
// Without a URL the multiplexer writes to the file its "OUTPUTURL" names.
inline void RunExport(const Input& input, const char* url, std::int32_t host, bool server,
                      const std::string& recordPath, const char* outputUrl = nullptr) {
    // Set before the multiplexer is made, so that the path is there whenever it is read.
    setenv("KELIX_TEST_MUX_RECORD", recordPath.c_str(), 1);
    IKelixMultiplexer* mux = FabricateObjectById<IKelixMultiplexer>(193);
    ASSERT_NE(mux, nullptr);
    mux->AddRef();
    // Lives on the stack, so the reference taken here is not given back: balanced references taken
    // by the sink then cannot bring the count to zero.
    sinktest::Parent parent;
    parent.AddRef();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    if (outputUrl != nullptr) ASSERT_EQ(parameters->SetString("OUTPUTURL", outputUrl), 0);
    MUDSINK* sink = MUDSINK::Create(host, server);
    sink->AddRef();

    ASSERT_EQ(sink->Open(url, parameters, mux, &parent), 0);
    VIDEOCONFIG video;
    video.SetDimensions(1280, 720);
    AUDIOCONFIG audio;
    audio.SetTracksText("0,1");
    audio.SetSampleRate(48000);
    audio.SetStreamChannels(2);
    AUDCONFIG::AUDIOTRACK stereo;
    stereo.AddChannel(0);
    stereo.AddChannel(1);
    SMPTECONFIG::SMPTECONFIG smpte;
    smpte.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(1));
    ASSERT_EQ(sink->AddVideoTrack(0, 16, 16, 1, &video), 0);
    ASSERT_EQ(sink->AddAudioTrack(0, 1, 1, &audio, &stereo, 0, 1), 0);
    ASSERT_EQ(sink->AddSmpteTrack(0, &smpte), 0);
    ASSERT_EQ(sink->AddExtraTrack(0), 0);
    ASSERT_EQ(sink->Start(16, 1, 2, 2), 0);
    for (int i = 0; i < kFrames; ++i) {
        const std::int64_t start = i * kFrameTicks;
        // The end is inclusive: picture 0 covers 0 to 399999 and picture 1 starts at 400000.
        const std::int64_t end = start + kFrameTicks - 1;
        // A plain binary counter, not BCD like the timecode track: picture 10 carries 0x1000000A.
        // CheckRecord counts the same way.
        SAMPLECONFIG::SAMPLECONFIG side;
        side.SetSampleTimecode(0x10000000u + static_cast<std::uint32_t>(i));
        const std::string& p = input.pictures[i];
        ASSERT_EQ(sink->PutVideoFrame(1, 0, start, end, p.data(), p.size(), &side), 0) << i;
        ASSERT_EQ(sink->PutSample(2, 0, start, end, input.audio[i].data(), input.audio[i].size()),
                  0);
        ASSERT_EQ(sink->PutSample(3, 0, start, end, input.timecodes[i].data(), 4), 0);
        ASSERT_EQ(sink->PutSample(4, 0, start, end, input.blips[i].data(), input.blips[i].size()),
                  0);
    }
    // EXPECT from here on, so that a failing Stop still reaches Close and the releases.
    EXPECT_EQ(sink->Stop(), 0);
    EXPECT_EQ(sink->Close(), 0);
    EXPECT_EQ(parent.Errors(), std::vector<std::int32_t>{});
    EXPECT_EQ(sink->TakeError(), 0);
    sink->Release();
    parameters->Release();
    mux->Release();
}

// The value of a numeric or string field of one JSON line ("" when absent).
inline std::string Field(const std::string& line, const std::string& name) {
    std::string key = "\"" + name + "\":";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    std::size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

// Checks the dump multiplexer's record against the input.
inline void CheckRecord(const Input& input, const std::string& recordPath) {
    std::vector<std::string> lines;
    {
        std::string all = kelix_test::ReadFile(recordPath);
        std::size_t at = 0;
        while (at < all.size()) {
            // When the last line has no newline, nl is npos; substr then stops at the end of the
            // text, and at is set to the size to end the loop.
            std::size_t nl = all.find('\n', at);
            lines.push_back(all.substr(at, nl - at));
            at = nl == std::string::npos ? all.size() : nl + 1;
        }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Field(lines.front(), "call"), "Initialise");
    // Compared as literal text because Field cannot read nested arrays.
    EXPECT_NE(lines.front().find("\"video\":[{\"coded\":16,\"source\":13,\"encoder\":true,"
                                 "\"frameRate\":1}]"),
              std::string::npos)
        << lines.front();
    EXPECT_NE(lines.front().find("\"channels\":[0,1]"), std::string::npos) << lines.front();
    // Indexed by the sample type that RunExport passes, 1 to 4; slot 0 has no blocks, hence the
    // range check before the lookup.
    const std::vector<std::string>* blocks[5] = {nullptr, &input.pictures, &input.audio,
                                                 &input.timecodes, &input.blips};
    int next[5] = {};
    int ends = 0, sideData = 0;
    std::vector<std::string> calls;
    for (const auto& line : lines) {
        std::string call = Field(line, "call");
        calls.push_back(call);
        if (call == "OnSample") {
            int type = std::stoi(Field(line, "type"));
            ASSERT_TRUE(type >= 1 && type <= 4) << line;
            // Counted per type, so tracks may interleave freely while the order within each one
            // has to hold.
            int i = next[type]++;
            ASSERT_LT(i, kFrames) << line;
            const std::string& block = (*blocks[type])[i];
            // Same times as in RunExport, compared as decimal text. Length and MD5 together show
            // that the block came through the encoder unchanged.
            EXPECT_EQ(Field(line, "start"), std::to_string(i * kFrameTicks)) << line;
            EXPECT_EQ(Field(line, "end"), std::to_string((i + 1) * kFrameTicks - 1)) << line;
            EXPECT_EQ(Field(line, "length"), std::to_string(block.size())) << line;
            EXPECT_EQ(Field(line, "md5"), testplugins::Md5::Of(block.data(), block.size())) << line;
        } else if (call == "OnSideData") {
            // The record is decimal, so the first value expected is 268435456.
            EXPECT_EQ(Field(line, "timecode"), std::to_string(0x10000000 + sideData)) << line;
            ++sideData;
        } else if (call == "OnEndOfStream") {
            ++ends;
        }
    }
    for (int type = 1; type <= 4; ++type) EXPECT_EQ(next[type], kFrames) << "type " << type;
    EXPECT_EQ(sideData, kFrames);
    EXPECT_EQ(ends, 4);
    // Guards the subtraction below, which would wrap round for a shorter record.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3], "End");
    EXPECT_EQ(calls[calls.size() - 2], "Reset");
    EXPECT_EQ(calls.back(), "Reset");  // the sink lets the multiplexer go with another Reset
}

}  // namespace sinkrun
