/*
 * Turns generated pictures and tone into coded streams with the installed encoder modules, then
 * has ffprobe and ffmpeg read the result back. Video takes two routes: ExportVideo sends it
 * through a MUDSINK and multiplexer 193 into a file, while EncodeDirect drives object 122 alone
 * and keeps its output calls in memory. The audio test drives object 119 directly in the same
 * manner. Both routes rely on the plug-in list that LoadPlugins fills, so it runs before anything
 * is fabricated. The commands ffmpeg and ffprobe must be on the path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/plugin_list.h"
#include "contract/audio_config.h"
#include "framework/media/parameter_set.h"
#include "contract/sample_config.h"
#include "framework/media/userdata_encoder.h"
#include "contract/video_config.h"
#include "framework/transport/builtin_sockets.h"
#include "jobengine/mud_sink.h"
#include "jobengine/tests/sink_test_support.h"
#include "plugins/encoders/tests/recording_output.h"
#include "testing/support/test_support.h"

namespace {

using encodertest::RecordingOutput;
// One picture at 25 per second in units of 100 ns: 10,000,000 / 25 = 400,000.
constexpr std::int64_t kTicks = 400000;
constexpr std::int32_t kExporter = 65550;

// The installed modules and the test multiplexers in this program's list.
void LoadPlugins() {
    // Set only after both folders have been added: a failed ASSERT returns early and leaves it
    // false, so the next caller tries again.
    static bool loaded = false;
    if (loaded) return;
    unsetenv("KELIX_TEST_PLUGIN_IDS");
    KelixDLL::IKelixPluginList* host = KelixDLL::ModulePluginList();
    QXLibrary::RegisterBuiltInSockets();
    host->SetBuiltIn(true);
    ASSERT_TRUE(host->AddFolder(KELIX_TEST_PLUGINS_DIR));
    ASSERT_TRUE(host->AddFolder(KELIX_PLUGIN_FOLDER));
    loaded = true;
}

// Returns the object with one reference taken for the caller, who must Release it, or null when
// the list refuses the id. The void pointer is cast straight to Face, so Face has to be the
// interface that belongs to the id: IKelixVideoEncoder for 122, IKelixAudioEncoder for 119.
template <class Face>
Face* Fabricate(std::int32_t id) {
    void* object = nullptr;
    if (!KelixDLL::ModulePluginList()->FabricateObject(id, &object)) return nullptr;
    auto* face = static_cast<Face*>(object);
    face->AddRef();
    return face;
}

// Raw I420 pictures made by ffmpeg.
std::string RawVideo(const kelix_test::TempFolder& folder, const std::string& source, int frames,
                     const char* format = "yuv420p") {
    // The name is fixed, so a second call with the same folder overwrites the first pictures; the
    // bytes returned are a copy and stay valid.
    const std::string path = folder.Join("pictures.yuv");
    std::string output;
    const std::string command = "ffmpeg -hide_banner -v error -y -f lavfi -i " +
                                kelix_test::Quote(source) + " -frames:v " + std::to_string(frames) +
                                " -pix_fmt " + format + " -f rawvideo " + kelix_test::Quote(path);
    EXPECT_EQ(kelix_test::RunCommand(command, &output, true), 0) << output;
    return kelix_test::ReadFile(path);
}

std::string Probe(const std::string& arguments, const std::string& path) {
    return kelix_test::CommandOutput("ffprobe -v error " + arguments + " " +
                                     kelix_test::Quote(path));
}

// key=value lines of ffprobe's default writer for one stream.
std::map<std::string, std::string> StreamFields(const std::string& path) {
    std::map<std::string, std::string> fields;
    // -count_frames makes ffprobe read the whole stream, which is what fills nb_read_frames; nw=1
    // drops the section wrappers.
    const std::string text = Probe("-count_frames -show_streams -of default=nw=1", path);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        // A last line without a newline still counts as a line.
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        const std::size_t eq = line.find('=');
        // Splits at the first equals sign, so a value may contain more of them. A repeated key
        // keeps its last value, and a key ffprobe did not print later reads as an empty string
        // through operator[], which fails the comparison.
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        at = nl + 1;
    }
    return fields;
}

// The per-frame user data as the job engine writes it: frame number and timecode.
std::string UserData(int frame) {
    QXMetaData::USERDATAENCODER e;
    // The second-lowest byte counts whole seconds and the lowest the picture within the second,
    // from 1. Frame 0 gives 0x10000001; frame 249 gives 9 and 25, so 0x10000919. Together with the
    // frame number this makes the data of each picture different.
    const auto tc = static_cast<std::uint32_t>(0x10000000 + ((frame / 25) << 8) + frame % 25 + 1);
    EXPECT_TRUE(e.BeginFramePacket(static_cast<std::uint32_t>(frame + 1)) &&
                e.SetFrameNibble(1, 1) && e.PutTimecode(0, tc, 0x11111111, 1, 1, 1, 1, 1, 1) &&
                e.EndPacket());
    // Copied out, because the encoder that owns the bytes ends with this function.
    return std::string(reinterpret_cast<const char*>(e.GetData()), e.GetSize());
}

// Size and length of one export. The pictures passed along with it must hold at least this many
// whole I420 pictures, since ExportVideo steps through them by offset without looking at their
// length. With userData set, picture i carries UserData(i).
struct VideoRun {
    std::int32_t width, height;
    int frames;
    bool userData;
};

// One video-only export through the sink with object 122 and the dump
// multiplexer, which writes the coded stream to the file.
void ExportVideo(const VideoRun& run, const std::string& pictures, const std::string& out) {
    LoadPlugins();
    IKelixMultiplexer* mux = Fabricate<IKelixMultiplexer>(193);
    ASSERT_NE(mux, nullptr);
    // Collects the errors the sink reports. It stands on the stack, so the sink has to be released
    // before this function returns.
    sinktest::Parent parent;
    parent.AddRef();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    // The encoder chooses its colour description from this input size; the settings cases in
    // h264_encoder_test.cpp list the values.
    parameters->SetNumeric("VIDINPUTWIDTH", run.width);
    parameters->SetNumeric("VIDINPUTHEIGHT", run.height);
    // With SMP at 3 the coder is given a thread count of 1, as the settings cases in
    // h264_encoder_test.cpp show.
    parameters->SetNumeric("SMP", 3);
    MUDSINK* sink = MUDSINK::Create(kExporter, false);
    sink->AddRef();
    // The sink is driven in a fixed order: Open, AddVideoTrack, Start, the pictures, Stop, Close.
    ASSERT_EQ(sink->Open(("file://" + out).c_str(), parameters, mux, &parent), 0);
    VIDEOCONFIG video;
    video.SetDimensions(run.width, run.height);
    // The image aspect becomes a pixel aspect through the picture size: at 720x576 it is (4 x
    // 576):(3 x 720) = 2304:2160 = 16:15, the value the SD test looks for.
    video.SetImageAspect(4, 3);
    video.SetGopSize(12);
    video.SetBitRate(2000000);
    ASSERT_EQ(sink->AddVideoTrack(0, 16, 9, 1, &video), 0);
    ASSERT_EQ(sink->Start(16, 0, 0, 0), 0);
    // A full luma plane and two chroma planes of a quarter each: 720x576 gives 414,720 x 3 / 2 =
    // 622,080 bytes.
    const std::size_t size = static_cast<std::size_t>(run.width) * run.height * 3 / 2;
    for (int i = 0; i < run.frames; ++i) {
        SAMPLECONFIG::SAMPLECONFIG side;
        const std::string data = UserData(i);
        // The string lives until the picture has been put, so it makes no difference whether the
        // side record copies the bytes or points to them.
        if (run.userData) side.SetSampleUserData(data.data(), data.size());
        // The end time is the last unit inside the picture: picture 1 runs from 400,000 to 799,999
        // and picture 2 starts at 800,000.
        ASSERT_EQ(sink->PutVideoFrame(1, 0, i * kTicks, (i + 1) * kTicks - 1,
                                      pictures.data() + i * size, size, &side),
                  0)
            << i;
    }
    EXPECT_EQ(sink->Stop(), 0);
    EXPECT_EQ(sink->Close(), 0);
    // Looked at after Stop and Close, so errors raised while the last units are written count too.
    EXPECT_EQ(parent.Errors(), std::vector<std::int32_t>{});
    EXPECT_EQ(sink->TakeError(), 0);
    sink->Release();
    parameters->Release();
    mux->Release();
}

// Ten seconds of SD pictures with user data, judged from several sides: the stream fields, the
// pattern of key packets, the header trace of ffmpeg, and a byte search for the user data itself.
TEST(AvcpressSinkRun, TwoHundredFiftySdPicturesBecomeAStreamFfprobeReadsAsSet) {
    kelix_test::TempFolder folder;
    const VideoRun run{720, 576, 250, true};
    const std::string pictures = RawVideo(folder, "testsrc=size=720x576:rate=25", run.frames);
    const std::string out = folder.Join("out.h264");
    ExportVideo(run, pictures, out);
    auto fields = StreamFields(out);
    EXPECT_EQ(fields["codec_name"], "h264");
    EXPECT_EQ(fields["width"], "720");
    EXPECT_EQ(fields["height"], "576");
    EXPECT_EQ(fields["nb_read_frames"], "250");
    EXPECT_EQ(fields["sample_aspect_ratio"], "16:15");
    // For 576 lines the encoder writes code 5 for primaries and matrix, which ffprobe prints as
    // bt470bg, but code 6 for the transfer, printed as smpte170m. The mixture is intended by the
    // expected values, not a slip.
    EXPECT_EQ(fields["color_primaries"], "bt470bg");
    EXPECT_EQ(fields["color_space"], "bt470bg");
    EXPECT_EQ(fields["color_transfer"], "smpte170m");
    // A key picture every 12 (no reordering here: packets are pictures).
    const std::string flags = Probe("-show_packets -show_entries packet=flags -of csv=p=0", out);
    // Each csv line starts with the flags of one packet, K in first place marking a key packet.
    // Both strings hold one digit per packet, so a mismatch also shows where it lies.
    std::string keys, expected, line;
    std::istringstream packets(flags);
    while (std::getline(packets, line)) keys += !line.empty() && line[0] == 'K' ? '1' : '0';
    // Pictures 0, 12, 24 and so on up to 240 are keys, which makes 21 of them.
    for (int i = 0; i < 250; ++i) expected += i % 12 == 0 ? '1' : '0';
    EXPECT_EQ(keys, expected);
    // Every access unit carries an SEI of payload type 5 with our identifier
    // (x264's own version message in the first unit has another).
    std::string trace;
    // Stream copy leaves the coded data as it is, while trace_headers prints each header element
    // to the log that is searched below.
    kelix_test::RunCommand("ffmpeg -hide_banner -i " + kelix_test::Quote(out) +
                               " -c copy -bsf:v trace_headers -f null -",
                           &trace, true);
    std::size_t ours = 0, units = 0;
    std::istringstream lines(trace);
    while (std::getline(lines, line)) {
        // 86 is 0x56, the first byte of the identifier searched for further down. The size check
        // keeps size() - 4 from wrapping round on a short line.
        if (line.find("uuid_iso_iec_11578[0]") != std::string::npos && line.size() > 4 &&
            line.compare(line.size() - 4, 4, "= 86") == 0)
            ++ours;
        // Each slice header has this element once, so 250 of them for 250 pictures also means one
        // slice per picture.
        if (line.find("first_mb_in_slice") != std::string::npos) ++units;
    }
    EXPECT_EQ(ours, 250u);
    EXPECT_EQ(units, 250u);
    // The parser has nothing to say about the stream (the user data holds no
    // start-code-like bytes, so no emulation prevention is missing).
    for (const char* complaint : {"arning", "rror", "nvalid", "ailed", "issing"})
        EXPECT_EQ(trace.find(complaint), std::string::npos) << complaint;
    const std::string stream = kelix_test::ReadFile(out);
    const std::string marker("\x06\x05", 2);
    const std::string uuid("\x56\x77\xC2\x77\xF3\x58\x47\x48\x89\x97\x9F\x39\xEC\xFD\xF1\xB9", 16);
    std::set<std::string> found;
    // What follows the identifier must be the data of the next picture due, whose number is the
    // count found so far. This checks the order as well: if one picture's data is missing, found
    // stops growing and the total falls short. The step of 16 moves past the identifier just
    // matched.
    for (std::size_t p = 0; (p = stream.find(uuid, p)) != std::string::npos; p += 16) {
        const std::string data = UserData(static_cast<int>(found.size()));
        if (stream.compare(p + 16, data.size(), data) == 0) found.insert(data);
    }
    EXPECT_EQ(found.size(), 250u);
}

// Covers 480 and 1080 lines, the SD test having covered 576. ExportVideo states no colour
// standard, so the size alone decides the result.
TEST(AvcpressSinkRun, ColourDescriptionFollowsThePictureSize) {
    const struct {
        std::int32_t w, h;
        const char *primaries, *transfer, *matrix;
    } kCases[] = {{704, 480, "smpte170m", "smpte170m", "smpte170m"},
                  {1920, 1080, "bt709", "bt709", "bt709"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.w);
        kelix_test::TempFolder folder;
        const VideoRun run{c.w, c.h, 3, false};
        const std::string pictures = RawVideo(
            folder, "testsrc=size=" + std::to_string(c.w) + "x" + std::to_string(c.h), run.frames);
        const std::string out = folder.Join("out.h264");
        ExportVideo(run, pictures, out);
        auto fields = StreamFields(out);
        EXPECT_EQ(fields["nb_read_frames"], "3");
        EXPECT_EQ(fields["color_primaries"], c.primaries);
        EXPECT_EQ(fields["color_transfer"], c.transfer);
        EXPECT_EQ(fields["color_space"], c.matrix);
    }
}

// Object 122 made through the plug-in list and driven directly, its output kept.
struct Encoded {
    // One call per coded unit, in coding order.
    std::vector<encodertest::Call> samples;
    // Runs parallel to samples: entry i holds the offset from the decode time of unit i to its
    // display time.
    std::vector<encodertest::Call> sides;
    // The bytes of all samples joined, a plain byte stream that ffmpeg can read from a file.
    std::string stream;
};

// Here size is the byte count of one picture as the encoder takes it, with the matte included for
// alpha. If the encoder cannot be made the result is empty, so callers assert the number of
// samples before they index them.
Encoded EncodeDirect(VIDEOCONFIG& config, const std::string& pictures, std::size_t size,
                     int frames) {
    Encoded result;
    LoadPlugins();
    auto* encoder = Fabricate<IKelixVideoEncoder>(122);
    EXPECT_NE(encoder, nullptr);
    if (encoder == nullptr) return result;
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    parameters->SetNumeric("SMP", 3);
    // Holds a reference of its own, so the recorded calls can still be read after the encoder has
    // been released.
    auto* output = new RecordingOutput();
    output->AddRef();
    EXPECT_EQ(encoder->Initialise(parameters, output), 0);
    // The second argument is the frame rate code; 1 stands for 25 pictures per second, which
    // agrees with kTicks.
    EXPECT_EQ(encoder->Configure(1, 1, &config), 0);
    for (int i = 0; i < frames; ++i)
        EXPECT_EQ(encoder->Encode(i * kTicks, (i + 1) * kTicks - 1, pictures.data() + i * size,
                                  size, nullptr),
                  0);
    // Brings out the units still held back for reordering. Samples collected before this call
    // could be incomplete.
    encoder->Flush();
    encoder->Release();
    result.samples = output->Named("OnSample");
    result.sides = output->Named("OnSideData");
    for (const auto& s : result.samples) result.stream += s.bytes;
    EXPECT_TRUE(output->Named("OnError").empty());
    output->Release();
    parameters->Release();
    return result;
}

// With B pictures, units leave in coding order, on an even time line, and the side data says how
// far each is from its display time. The test adds the two and must get back exactly the input
// times.
TEST(AvcpressEncoder, IbbpGivesReorderedUnitsWhoseOffsetsLeadBackToEachPicture) {
    kelix_test::TempFolder folder;
    const int frames = 30;
    const std::string pictures = RawVideo(folder, "testsrc=size=320x240:rate=25", frames);
    VIDEOCONFIG config;
    config.SetDimensions(320, 240);
    config.SetGopStructure(4);
    config.SetGopSize(12);
    Encoded e = EncodeDirect(config, pictures, 320 * 240 * 3 / 2, frames);
    ASSERT_EQ(e.samples.size(), static_cast<std::size_t>(frames));
    ASSERT_EQ(e.sides.size(), e.samples.size());
    // A multiset keeps duplicates, so a time presented twice in place of another would show up in
    // the comparison.
    std::multiset<std::int64_t> presented;
    bool reordered = false;
    for (std::size_t i = 0; i < e.samples.size(); ++i) {
        EXPECT_EQ(e.samples[i].start, static_cast<std::int64_t>(i) * kTicks);  // decode order
        ASSERT_TRUE(e.sides[i].hasOffset);
        // Example: the picture shown fourth, at 1,200,000, is coded second. Its start is then
        // 400,000 and its offset 800,000.
        presented.insert(e.samples[i].start + e.sides[i].presentationOffset);
        reordered = reordered || e.sides[i].presentationOffset != 0;
    }
    std::multiset<std::int64_t> inputs;
    for (int i = 0; i < frames; ++i) inputs.insert(i * kTicks);
    EXPECT_EQ(presented, inputs);
    // Without this check a stream with no B pictures, all offsets zero, would pass the comparison
    // above.
    EXPECT_TRUE(reordered);
    const std::string out = folder.Join("ibbp.h264");
    ASSERT_TRUE(kelix_test::WriteFile(out, e.stream));
    auto fields = StreamFields(out);
    // ffprobe reports the reorder depth here, not the number of B pictures in a row.
    EXPECT_EQ(fields["has_b_frames"], "2");
    EXPECT_EQ(fields["nb_read_frames"], std::to_string(frames));
}

TEST(AvcpressEncoder, AnAlphaInstanceCodesTheMatteAsGrey) {
    kelix_test::TempFolder folder;
    const int frames = 10, w = 320, h = 240;
    const std::string colour = RawVideo(folder, "testsrc=size=320x240:rate=25", frames);
    // The matte: a soft disc moving across.
    std::string pictures;
    std::string mattes;
    for (int i = 0; i < frames; ++i) {
        std::string matte(static_cast<std::size_t>(w) * h, '\0');
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Distance from the edge of a disc of radius 60 whose centre starts at (100, 120)
                // and moves 8 to the right per picture; negative inside.
                const double d = std::hypot(x - 100 - 8 * i, y - 120) - 60;
                // Full white 235 inside and black 16 outside, with a ramp 16 wide between them:
                // 125 - 13d gives 229 at d = -8, 125 on the edge and 21 at d = 8. The values stay
                // within the video range.
                matte[y * w + x] = static_cast<char>(d < -8 ? 235 : d > 8 ? 16 : 125 - d * 13);
            }
        // The layout an alpha instance takes: the I420 planes first, the matte behind them. Here
        // 115,200 + 76,800 = 192,000 bytes, which is w x h x 5 / 2.
        pictures +=
            colour.substr(static_cast<std::size_t>(i) * w * h * 3 / 2, w * h * 3 / 2) + matte;
        mattes += matte;
    }
    VIDEOCONFIG config;
    config.SetDimensions(w, h);
    config.SetAlpha(true);
    // An alpha instance codes at half the rate set, so the matte gets 500,000 bits per second.
    config.SetBitRate(1000000);
    Encoded e = EncodeDirect(config, pictures, static_cast<std::size_t>(w) * h * 5 / 2, frames);
    ASSERT_EQ(e.samples.size(), static_cast<std::size_t>(frames));
    const std::string coded = folder.Join("alpha.h264"), decoded = folder.Join("alpha.gray");
    ASSERT_TRUE(kelix_test::WriteFile(coded, e.stream));
    std::string output;
    ASSERT_EQ(
        kelix_test::RunCommand("ffmpeg -hide_banner -v error -y -i " + kelix_test::Quote(coded) +
                                   " -f rawvideo " + kelix_test::Quote(decoded),
                               &output, true),
        0)
        << output;
    // The luma planes of the decoded pictures (the chroma is neutral).
    const std::string planes = kelix_test::ReadFile(decoded);
    // The decoder gives I420, so each matte comes back with half its size of chroma behind it. The
    // check also proves that all ten pictures were decoded.
    ASSERT_EQ(planes.size(), mattes.size() * 3 / 2);
    std::string grey;
    for (int i = 0; i < frames; ++i)
        grey += planes.substr(static_cast<std::size_t>(i) * w * h * 3 / 2, w * h);
    double squared = 0;
    for (std::size_t i = 0; i < grey.size(); ++i) {
        // Cast to unsigned first: where char is signed, 235 would read as -21.
        const double d = static_cast<std::uint8_t>(grey[i]) - static_cast<std::uint8_t>(mattes[i]);
        squared += d * d;
    }
    // Taken over all pictures together. 40 dB allows a mean squared error of 65,025 / 10,000,
    // about 6.5. An exact match divides by zero and gives infinity, which passes too.
    const double psnr =
        10 * std::log10(255.0 * 255.0 / (squared / static_cast<double>(grey.size())));
    EXPECT_GE(psnr, 40.0);
}

struct AudioRun {
    std::int32_t channels;
    // Bits per second for the whole stream, not per channel.
    std::int64_t bitRate;
};

TEST(AvcpressEncoder, TenSecondsOfPcmBecomeAdtsFramesFfprobeReads) {
    const AudioRun kRuns[] = {{2, 128000}, {1, 64000}, {2, 96000}};
    for (const AudioRun& run : kRuns) {
        SCOPED_TRACE(run.bitRate);
        kelix_test::TempFolder folder;
        const std::string pcmPath = folder.Join("tone.pcm");
        std::string output;
        // aeval makes two channels, the second at half level, and -ac mixes them down for the mono
        // run.
        ASSERT_EQ(kelix_test::RunCommand(
                      "ffmpeg -hide_banner -v error -y -f lavfi -i "
                      "'sine=frequency=440:sample_rate=48000,aeval=val(0)|val(0)*0.5' -t 10 -ac " +
                          std::to_string(run.channels) + " -f s16le " + kelix_test::Quote(pcmPath),
                      &output, true),
                  0)
            << output;
        const std::string pcm = kelix_test::ReadFile(pcmPath);
        LoadPlugins();
        auto* encoder = Fabricate<IKelixAudioEncoder>(119);
        ASSERT_NE(encoder, nullptr);
        IKelixAttributeSet* parameters = KelixParameterSet::Create();
        parameters->AddRef();
        auto* out = new RecordingOutput();
        out->AddRef();
        AUDIOCONFIG config;
        config.SetStreamChannels(run.channels);
        config.SetSampleRate(48000);
        config.SetBitRate(run.bitRate);
        ASSERT_EQ(encoder->Initialise(parameters, out), 0);
        ASSERT_EQ(encoder->Configure(1, &config), 0);
        // 48,000 / 25 = 1,920 samples of two bytes per channel, so 7,680 bytes in stereo and 3,840
        // in mono.
        const std::size_t block = 1920 * 2 * run.channels;  // one picture's worth
        // A start other than zero shows that frame times follow the input times, and keeps the
        // priming frame, 213,333 earlier, above zero.
        const std::int64_t base = 10 * kTicks;
        for (std::size_t at = 0, i = 0; at < pcm.size(); at += block, ++i)
            ASSERT_EQ(encoder->PutSample(base + static_cast<std::int64_t>(i) * kTicks, 0,
                                         pcm.data() + at, std::min(block, pcm.size() - at)),
                      0);
        encoder->Flush();
        encoder->Release();
        // Read after Flush, which completes the last frame. 480,000 / 1,024 = 468.75, so 469
        // frames carry input.
        auto frames = out->Named("OnSample");
        // 480,000 samples, the last frame completed with silence, after the priming.
        ASSERT_EQ(frames.size(), 1u + 469u);
        std::string stream;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // An ADTS header takes at least 7 bytes and opens with twelve set bits: 0xFF and the
            // upper half of the next byte.
            ASSERT_GE(frames[i].bytes.size(), 7u);
            EXPECT_EQ(static_cast<std::uint8_t>(frames[i].bytes[0]), 0xFF) << i;
            EXPECT_EQ(static_cast<std::uint8_t>(frames[i].bytes[1]) & 0xF0, 0xF0) << i;
            // The coder primes with one frame: frame i carries the input from
            // (i - 1) x 1,024 samples, so the second starts at the first input.
            EXPECT_EQ(frames[i].start,
                      base + (static_cast<std::int64_t>(i) - 1) * 1024 * 10000000 / 48000);
            stream += frames[i].bytes;
        }
        // A frame lasts 213,333.33 units. Each start is worked out from the frame number and then
        // cut, so the loss never adds up beyond one unit.
        EXPECT_EQ(frames[1].start - frames[0].start, 213333);
        EXPECT_EQ(frames[2].start - frames[0].start, 426666);
        EXPECT_TRUE(out->Named("OnError").empty());
        EXPECT_EQ(out->Calls().back().name, "OnEndOfStream");
        const std::string path = folder.Join("out.aac");
        ASSERT_TRUE(kelix_test::WriteFile(path, stream));
        auto fields = StreamFields(path);
        EXPECT_EQ(fields["codec_name"], "aac");
        EXPECT_EQ(fields["profile"], "LC");
        EXPECT_EQ(fields["sample_rate"], "48000");
        EXPECT_EQ(fields["channels"], std::to_string(run.channels));
        EXPECT_EQ(fields["nb_read_frames"], std::to_string(frames.size()));
        // The mean rate over the stream's frames.
        const double seconds = static_cast<double>(frames.size()) * 1024 / 48000;
        const double rate = static_cast<double>(stream.size()) * 8 / seconds;
        // The band is 15 percent either way: 108,800 to 147,200 for 128,000. ADTS headers and the
        // priming frame count in the measured rate.
        EXPECT_NEAR(rate, static_cast<double>(run.bitRate), run.bitRate * 0.15);
        out->Release();
        parameters->Release();
    }
}

}  // namespace
