/*
 * Feeds small hand-made buffers to the PCM decoder and checks the 16-bit samples, track layout,
 * result codes and reference counts that come back. A test sets the parameters, calls Initialise
 * and Configure through Setup, pushes data with PutSample and reads what the shared Recorder
 * collected. The order matters: Configure needs an initialised decoder, and a second setup needs
 * Uninitialise first, so the table tests call it at the top of each round. The last test stands
 * apart and checks the in-place rewrite of length-prefixed units to start codes.
 */
#include "jobengine/pcm_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "contract/media_results.h"
#include "framework/media/parameter_set.h"
#include "jobengine/tests/audio_test_support.h"

namespace {

using audio_test::Pcm16;
using audio_test::Recorder;

// Release returns the count that is left, so the pair reads it without changing it. The caller
// must hold a reference of its own, or the Release here would be the last one.
std::int32_t CountOf(QXLibrary::IUseCount* object) {
    object->AddRef();
    return object->Release();
}

// Little-endian bytes of samples of a container width.
std::vector<std::uint8_t> PackLe(const std::vector<std::uint32_t>& samples, int bytes) {
    std::vector<std::uint8_t> out;
    // The low byte goes first and bits above the container width are dropped: 0x6F8720 in three
    // bytes becomes 20 87 6F.
    for (std::uint32_t s : samples)
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(s >> (8 * b)));
    return out;
}

class PcmDecoderTest : public ::testing::Test {
protected:
    // The objects start with a count of 0, so the fixture takes one reference to each before a
    // test runs.
    PcmDecoderTest() {
        decoder->AddRef();
        parameters->AddRef();
        callback->AddRef();
    }
    ~PcmDecoderTest() override {
        // An initialised decoder holds references to itself, the callback and the parameters.
        // Uninitialise gives them up first, so that the releases below are the last ones. It also
        // runs when a test has already uninitialised the decoder.
        decoder->Uninitialise();
        decoder->Release();
        parameters->Release();
        callback->Release();
    }

    // Initialises and configures; the result of Configure.
    std::int32_t Setup(std::int32_t type, std::int32_t channels, std::int32_t rate = 48000,
                       const char* tracks = nullptr) {
        EXPECT_EQ(decoder->Initialise(parameters, callback), 0);
        AUDIOCONFIG input;
        // A negative count leaves the attribute unset, which is not the same as setting it to 0.
        if (channels >= 0) input.SetStreamChannels(channels);
        input.SetSampleRate(rate);
        if (tracks != nullptr) {
            EXPECT_TRUE(input.SetTracksText(tracks));
        }
        return decoder->Configure(type, &input);
    }

    std::string OutputTracks() {
        AUDIOCONFIG output;
        std::int32_t type = -1;
        EXPECT_EQ(decoder->GetConfig(&type, &output), 0);
        STRINGBUFFER text;
        output.GetTracksText(&text);
        // A null text is turned into an empty string, because building a std::string from null is
        // undefined.
        return text.CStr() != nullptr ? text.CStr() : "";
    }

    // Reaches the state that the interface does not show, such as muting, the rate carry and
    // whether the decoder is configured.
    AUDPCMDECODER* pcm() { return dynamic_cast<AUDPCMDECODER*>(decoder); }

    IKelixAudioDecoder* decoder = CreatePcmAudioDecoder();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    Recorder* callback = new Recorder();
};

TEST_F(PcmDecoderTest, ConvertsEachInputForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Copies the floats in the host's byte order, so the float rows expect a little-endian
    // machine.
    auto floats = [](std::vector<float> values) {
        std::vector<std::uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    };
    // Narrowing differs by width. 24-bit input keeps its top 16 bits, so -1 stays -1, while 32-bit
    // input is divided by 65536 toward zero, so -1 gives 0 and 0xFFFE0001 (-131071) gives -1.
    // Floats are clamped to -1..1 and scaled by 32767: 0.5 is 16383.5 and becomes 16383, and
    // -32768 is not reached.
    const struct {
        const char* what;
        std::int32_t type;
        std::vector<std::uint8_t> bytes;
        std::vector<std::int16_t> expected;
    } cases[] = {
        {"16 LE as is", 1, {0x34, 0x12, 0xFF, 0xFF}, {0x1234, -1}},
        {"16 BE swapped", 4, {0x12, 0x34, 0x80, 0x00}, {0x1234, -32768}},
        {"24 LE top 16 bits", 2, {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF}, {0x1234, -1}},
        {"24 BE top 16 bits", 5, {0x12, 0x34, 0x56, 0x80, 0x00, 0x00}, {0x1234, -32768}},
        {"32 LE divides toward zero",
         3,
         {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x34, 0x12},
         {0, 0x1234}},
        {"32 BE", 6, {0x80, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x01}, {-32768, -1}},
        {"float full scale", 15, floats({1.0f, -1.0f}), {32767, -32767}},
        {"float clamped, NaN silent", 15, floats({2.5f, -inf}), {32767, -32767}},
        {"float NaN", 15, floats({nan, 0.5f}), {0, 16383}},
    };
    for (const auto& c : cases) {
        // Decoder and recorder are shared by all rows, so both are reset here; the first round
        // does this to a decoder that was never initialised.
        decoder->Uninitialise();
        callback->deliveries.clear();
        ASSERT_EQ(Setup(c.type, 2), 0) << c.what;
        ASSERT_EQ(decoder->PutSample(10, 20, c.bytes.data(), c.bytes.size()), 0) << c.what;
        ASSERT_EQ(callback->deliveries.size(), 1u) << c.what;
        EXPECT_EQ(callback->deliveries[0].samples, c.expected) << c.what;
        // The delivered type is the same whatever the input form, and the two times pass through
        // unchanged.
        EXPECT_EQ(callback->deliveries[0].type, 2u);
        EXPECT_EQ(callback->deliveries[0].start, 10);
        EXPECT_EQ(callback->deliveries[0].end, 20);
    }
}

TEST_F(PcmDecoderTest, ChannelMapsAndOutputTracks) {
    // Output channels are numbered afresh, pairs before single channels, and a source already
    // placed is reused. For "0;1,0;0" the pair 1,0 takes outputs 0 and 1, so both mono tracks on
    // input 0 point to output 1 and a frame is {107, 7}. Without tracks the channels are paired in
    // order, and an odd last one becomes mono.
    const struct {
        const char* what;
        std::int32_t channels;
        const char* tracks;
        std::int32_t result;
        std::string outputTracks;
        std::vector<std::int16_t> frame;  // input channel c carries 100 * c + 7
    } cases[] = {
        {"four channels without tracks", 4, nullptr, 0, "0,1;2,3", {7, 107, 207, 307}},
        {"five channels add a mono track", 5, nullptr, 0, "0,1;2,3;4", {7, 107, 207, 307, 407}},
        {"shared pairs", 4, "2,3;2,3", 0, "0,1;0,1", {207, 307}},
        {"mono on a mapped channel", 4, "0;1,0;0", 0, "1;0,1;1", {107, 7}},
        {"an index past the count", 4, "0,4", KelixResult::kDecoderBadAudioChannels, "", {}},
        {"a mono index past the count", 2, "2", KelixResult::kDecoderBadAudioChannels, "", {}},
    };
    for (const auto& c : cases) {
        decoder->Uninitialise();
        callback->deliveries.clear();
        ASSERT_EQ(Setup(1, c.channels, 48000, c.tracks), c.result) << c.what;
        // A refused layout leaves the decoder unconfigured, so there is no output to compare. With
        // four channels the highest valid index is 3.
        if (c.result < 0) {
            EXPECT_FALSE(pcm()->IsConfigured()) << c.what;
            continue;
        }
        EXPECT_EQ(OutputTracks(), c.outputTracks) << c.what;
        std::vector<std::int16_t> frame;
        // The value tells which channel a sample came from: 207 can only be channel 2.
        for (int ch = 0; ch < c.channels; ++ch)
            frame.push_back(static_cast<std::int16_t>(100 * ch + 7));
        const auto bytes = Pcm16(frame);
        ASSERT_EQ(decoder->PutSample(0, 1, bytes.data(), bytes.size()), 0) << c.what;
        EXPECT_EQ(callback->All(), c.frame) << c.what;
    }
}

TEST_F(PcmDecoderTest, LanguagesFollowTheirTracks) {
    ASSERT_EQ(decoder->Initialise(parameters, callback), 0);
    AUDIOCONFIG input;
    input.SetStreamChannels(3);
    // The mono track comes before the pair on purpose: the output must keep the track order while
    // the pair still gets the first two output channels.
    for (auto [channels, language] : {std::pair{std::vector<std::uint32_t>{2}, "fra"},
                                      std::pair{std::vector<std::uint32_t>{0, 1, 2}, "eng"},
                                      std::pair{std::vector<std::uint32_t>{0, 1}, "deu"}}) {
        auto* track = new AUDIOTRACK();
        for (std::uint32_t ch : channels) track->AddChannel(ch);
        track->SetLanguage(language);
        ASSERT_TRUE(input.AddTrack(track));
    }
    ASSERT_EQ(decoder->Configure(2, &input), 0);
    AUDIOCONFIG output;
    std::int32_t type = 0;
    ASSERT_EQ(decoder->GetConfig(&type, &output), 0);
    // GetConfig reports the form that comes out, so 24-bit input of type 2 reads back as type 1,
    // 16-bit little-endian.
    EXPECT_EQ(type, 1);
    ASSERT_EQ(output.GetTrackCount(), 2);
    EXPECT_STREQ(output.GetTrack(0)->GetLanguage(), "fra");
    EXPECT_EQ(output.GetTrack(0)->GetChannel(0), 2u);        // after the stereo pair
    EXPECT_STREQ(output.GetTrack(1)->GetLanguage(), "deu");  // three channels dropped
    EXPECT_FALSE(pcm()->LayoutIdentical());
}

TEST_F(PcmDecoderTest, RateConversionCarriesThousandthsOfAFrame) {
    parameters->SetNumeric("AUDSAMPFREQ", 44100);
    ASSERT_EQ(Setup(1, 2), 0);
    std::vector<std::int16_t> frames(2000);
    // Both channels hold the frame's own index, so an output value names the input frame it was
    // copied from.
    for (int i = 0; i < 1000; ++i) frames[2 * i] = frames[2 * i + 1] = static_cast<std::int16_t>(i);
    const auto bytes = Pcm16(frames);
    // The exact size is 918.75 frames, and the carry holds what rounding left over, in
    // thousandths. 918.75 rounds to 919 and leaves -250; 918.5 rounds up to 919 and leaves -500;
    // 918.25 rounds to 918 and leaves 250.
    const struct {
        std::size_t count;
        std::int32_t carry;
    } steps[] = {{919, -250}, {919, -500}, {918, 250}};
    for (const auto& step : steps) {
        ASSERT_EQ(decoder->PutSample(0, 1, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(callback->deliveries.back().samples.size(), step.count * 2);
        EXPECT_EQ(pcm()->RateCarry(), step.carry);
    }
    // Output frame j copies input frame j * 48000 / 44100, rounded down.
    const auto& last = callback->deliveries.back().samples;
    // 100 * 48000 / 44100 is 108.8, so frame 108 is copied; rounding to the nearest would give
    // 109.
    EXPECT_EQ(last[2 * 100], 108);
    // The right channel of the last of the 918 frames: 917 * 48000 / 44100 is 998.1, still inside
    // the 1000 input frames.
    EXPECT_EQ(last[2 * 917 + 1], 998);
}

TEST_F(PcmDecoderTest, OutputRateFromTheParameterOrTheInput) {
    const struct {
        const char* what;
        std::int32_t parameter;  // -1: not set
        std::int32_t inputRate;
        std::int32_t result;
        std::int32_t outputRate;
    } cases[] = {
        {"absent keeps the input rate", -1, 48000, 0, 48000},
        {"0 keeps the input rate", 0, 32000, 0, 32000},
        {"set", 44100, 48000, 0, 44100},
        {"no input rate cannot be converted", 44100, 0, KelixResult::kDecoderBadAudioFormat, 0},
        {"no input rate, no conversion", -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        decoder->Uninitialise();
        // Clears the rate left by the row before, so that -1 really tests an absent parameter and
        // not an old value.
        parameters->ResetAll();
        if (c.parameter >= 0) parameters->SetNumeric("AUDSAMPFREQ", c.parameter);
        ASSERT_EQ(Setup(1, 2, c.inputRate), c.result) << c.what;
        if (c.result < 0) continue;
        AUDIOCONFIG output;
        std::int32_t type = 0;
        // Starts at a value no row expects, so a rate of 0 must have been written by
        // GetSampleRate.
        std::int32_t rate = -1;
        ASSERT_EQ(decoder->GetConfig(&type, &output), 0);
        EXPECT_TRUE(output.GetSampleRate(rate));
        EXPECT_EQ(rate, c.outputRate) << c.what;
    }
}

TEST_F(PcmDecoderTest, St337BurstsMuteTheirChannels) {
    // A row expects a mute when the two sync words stand in one channel, or side by side across
    // the pair, with enough words after them. Zeros may come before them, but another value such
    // as 0x1234 ends the search. The cut-off row has two words after the sync where the matching
    // rows have three.
    struct Case {
        const char* what;
        std::int32_t type;
        int bytes;
        // Sync words fill the top bits of their container: the 20-bit word 0x6F872 is written
        // 0x6F8720 in three bytes, and the 16-bit word 0xF872 is written 0xF8720000 in four.
        std::vector<std::uint32_t> interleaved;  // two channels
        bool muted0;
        bool muted1;
    };
    const Case cases[] = {
        {"16-bit burst on channel 0",
         1,
         2,
         {0, 5, 0xF872, 6, 0x4E1F, 7, 1, 8, 2, 9, 3, 10},
         true,
         false},
        {"anything else first",
         1,
         2,
         {0x1234, 5, 0xF872, 6, 0x4E1F, 7, 1, 8, 2, 9, 3, 10},
         false,
         false},
        {"burst cut off", 1, 2, {0xF872, 5, 0x4E1F, 6, 1, 7, 2, 8}, false, false},
        {"20-bit in 3 bytes", 2, 3, {0x6F8720, 0, 0x54E1F0, 0, 1, 0, 2, 0, 3, 0}, true, false},
        {"24-bit in 3 bytes", 2, 3, {0, 0x96F872, 0, 0xA54E1F, 0, 1, 0, 2, 0, 3}, false, true},
        {"16-bit words in 4 bytes",
         3,
         4,
         {0xF8720000, 0, 0x4E1F0000, 0, 1, 0, 2, 0, 3, 0},
         true,
         false},
        {"pair mode", 1, 2, {0xF872, 0x4E1F, 1, 2, 3, 4}, true, true},
        {"Pb mismatch alone", 1, 2, {0xF872, 0x1111, 1, 2, 3, 4}, false, false},
    };
    for (const Case& c : cases) {
        decoder->Uninitialise();
        callback->deliveries.clear();
        ASSERT_EQ(Setup(c.type, 2), 0) << c.what;
        const auto bytes = PackLe(c.interleaved, c.bytes);
        ASSERT_EQ(decoder->PutSample(0, 1, bytes.data(), bytes.size()), 0) << c.what;
        EXPECT_EQ(pcm()->ChannelMuted(0), c.muted0) << c.what;
        EXPECT_EQ(pcm()->ChannelMuted(1), c.muted1) << c.what;
        const auto out = callback->All();
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Stereo output alternates between the channels, so even positions belong to channel
            // 0. Samples of a channel that is not muted are not compared here.
            const bool muted = i % 2 == 0 ? c.muted0 : c.muted1;
            if (muted) {
                EXPECT_EQ(out[i], 0) << c.what;
            }
        }
        // Detection ran on the first buffer only: a later burst changes nothing.
        const auto later = PackLe({0xF872, 0x4E1F, 1, 2, 3, 4, 5, 6}, c.bytes);
        ASSERT_EQ(decoder->PutSample(0, 1, later.data(), later.size()), 0);
        EXPECT_EQ(pcm()->ChannelMuted(0), c.muted0) << c.what;
    }
}

TEST_F(PcmDecoderTest, BadBuffersAndStates) {
    std::uint8_t bytes[8] = {};
    // Before Initialise the state is checked ahead of the arguments, which is why GetConfig can be
    // given null pointers here.
    EXPECT_EQ(decoder->PutSample(0, 1, bytes, 4), KelixResult::kDecoderNotInitialised);
    EXPECT_EQ(decoder->GetConfig(nullptr, nullptr), KelixResult::kDecoderNotInitialised);
    AUDIOCONFIG none;
    EXPECT_EQ(decoder->Configure(1, &none), KelixResult::kDecoderNotInitialised);
    EXPECT_EQ(decoder->Reserved(), KelixResult::kDecoderInternal);
    EXPECT_EQ(decoder->GetInterface(), decoder);

    ASSERT_EQ(Setup(1, 2), 0);
    EXPECT_EQ(decoder->Configure(1, &none), KelixResult::kDecoderAlreadyInitialised);
    EXPECT_EQ(decoder->Initialise(parameters, callback), KelixResult::kDecoderAlreadyInitialised);
    // A 16-bit stereo frame has four bytes, so six bytes are one and a half frames. The whole
    // buffer is refused, not just its tail.
    EXPECT_EQ(decoder->PutSample(0, 1, bytes, 6), KelixResult::kDecoderBadAudioSample);
    EXPECT_FALSE(pcm()->DetectionDone()) << "a partial frame leaves detection to be done";
    EXPECT_EQ(decoder->PutSample(0, 1, bytes, 8), 0);
    EXPECT_TRUE(pcm()->DetectionDone());
    EXPECT_TRUE(callback->errors.empty()) << "the decoder's own checks call no OnError";

    const struct {
        const char* what;
        std::int32_t type;
        std::int32_t channels;
        std::int32_t configure;
        // Only compared when configure is 0; the rows that fail to configure leave it at 0.
        std::int32_t put;
    } cases[] = {
        {"type 0 configures, decodes nothing", 0, 2, 0, KelixResult::kDecoderBadAudioSample},
        {"compressed type refused", 10, 2, KelixResult::kDecoderBadAudioFormat, 0},
        {"no channel count", 2, 0, KelixResult::kDecoderInternal, 0},
    };
    for (const auto& c : cases) {
        decoder->Uninitialise();
        ASSERT_EQ(Setup(c.type, c.channels), c.configure) << c.what;
        if (c.configure < 0) {
            EXPECT_FALSE(pcm()->IsConfigured()) << c.what;
            AUDIOCONFIG stereo;
            stereo.SetStreamChannels(2);
            // A failed Configure leaves the decoder initialised, so a valid configuration is
            // accepted without calling Initialise again.
            EXPECT_EQ(decoder->Configure(1, &stereo), 0) << "configurable again: " << c.what;
        } else {
            // Type 0 passes Configure, so its refusal shows only when data arrives.
            EXPECT_EQ(decoder->PutSample(0, 1, bytes, 8), c.put) << c.what;
        }
    }
}

TEST_F(PcmDecoderTest, ForwardingFailuresReachOnErrorAndTheEnd) {
    ASSERT_EQ(Setup(1, 2), 0);
    // The recorder now answers with this code, and PutSample must both return it and report it
    // through OnError.
    callback->result = -5;
    std::uint8_t bytes[4] = {1, 0, 2, 0};
    EXPECT_EQ(decoder->PutSample(0, 1, bytes, 4), -5);
    EXPECT_EQ(callback->errors, (std::vector<std::int32_t>{-5}));
    // Side data returns the callback's code in the same way and needs no payload.
    EXPECT_EQ(decoder->PutSideData(3, 4, nullptr), -5);
    EXPECT_EQ(callback->sideData, 1);
    decoder->SetIndex(3);
    decoder->Flush();
    // The end code is 2000 plus the index, so SetIndex has to come before Flush.
    EXPECT_EQ(callback->ends, (std::vector<std::uint32_t>{2003}));
}

TEST_F(PcmDecoderTest, HoldsItselfWhileInitialised) {
    EXPECT_EQ(CountOf(decoder), 1);
    ASSERT_EQ(Setup(1, 2), 0);
    // While initialised the decoder holds one extra reference to itself, to the callback and to
    // the parameters. Dropping the caller's reference alone therefore does not destroy it;
    // Uninitialise is what breaks the cycle.
    EXPECT_EQ(CountOf(decoder), 2);
    EXPECT_EQ(CountOf(callback), 2);
    EXPECT_EQ(CountOf(parameters), 2);
    decoder->Uninitialise();
    EXPECT_EQ(CountOf(decoder), 1);
    EXPECT_EQ(CountOf(callback), 1);
    EXPECT_EQ(CountOf(parameters), 1);
    EXPECT_EQ(Setup(1, 2), 0) << "initialised and configured again";
}

TEST_F(PcmDecoderTest, SixteenBitStereoPassesTheCallersBufferOn) {
    ASSERT_EQ(Setup(1, 2), 0);
    // Keeps the address it was handed and then records as usual, so the test can tell a passed-on
    // buffer from an equal copy.
    struct Pointer : Recorder {
        std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                              std::int64_t end, const void* data, std::uint64_t length) override {
            seen = data;
            return Recorder::OnSample(type, index, start, end, data, length);
        }
        const void* seen = nullptr;
    };
    auto* pointer = new Pointer();
    pointer->AddRef();
    // Setup connected the fixture's recorder, and a second Initialise is refused, so the decoder
    // is uninitialised before it gets this one.
    decoder->Uninitialise();
    ASSERT_EQ(decoder->Initialise(parameters, pointer), 0);
    AUDIOCONFIG input;
    input.SetStreamChannels(2);
    input.SetSampleRate(48000);
    ASSERT_EQ(decoder->Configure(1, &input), 0);
    std::uint8_t bytes[8] = {1, 0, 2, 0, 3, 0, 4, 0};
    ASSERT_EQ(decoder->PutSample(0, 1, bytes, 8), 0);
    // With 16-bit stereo at an unchanged rate the data is not copied, so the callback's pointer is
    // valid only as long as the caller's buffer.
    EXPECT_EQ(pointer->seen, bytes);
    // The decoder must let go of the recorder first, so that the Release below drops the last
    // reference.
    decoder->Uninitialise();
    pointer->Release();
}

// Each four-byte big-endian length is overwritten in place with 0, 0, 0, 1, and its old value
// gives the step to the next unit. A length of 1 already looks like a start code and stays as it
// is. A length past the end is still rewritten and succeeds, while a zero or cut-off length
// returns false, with the units before it already changed.
TEST(LengthPrefixedToStartCodes, RewritesEveryUnit) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> in;
        bool result;
        std::vector<std::uint8_t> out;
    } cases[] = {
        {"two units", {0, 0, 0, 2, 9, 9, 0, 0, 0, 1, 8}, true, {0, 0, 0, 1, 9, 9, 0, 0, 0, 1, 8}},
        {"already converted", {0, 0, 0, 1, 9}, true, {0, 0, 0, 1, 9}},
        {"zero length", {0, 0, 0, 0, 9}, false, {0, 0, 0, 0, 9}},
        {"length past the end", {0, 0, 0, 9, 1}, true, {0, 0, 0, 1, 1}},
        {"cut-off length field", {0, 0, 0, 2, 7, 7, 0, 0}, false, {0, 0, 0, 1, 7, 7, 0, 0}},
        {"empty", {}, true, {}},
    };
    // Taken by value because the function writes into its input and the table is const.
    for (auto c : cases) {
        EXPECT_EQ(LengthPrefixedToStartCodes(c.in.data(), c.in.size()), c.result) << c.what;
        EXPECT_EQ(c.in, c.out) << c.what;
    }
}

}  // namespace
