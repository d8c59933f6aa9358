/*
 * Tests the AAC encoder against a recording codec library that logs its calls, exposes the
 * settings it was given and can be told to fail. The fixture points its encoder at that library;
 * Start initialises and configures it, and Put sends PCM. Tests then look at library_ for what
 * reached the codec and at output_ for what came back. Cases that loop build a new encoder each
 * round and reset the library first, since an encoder can be configured only once and the recorded
 * calls would otherwise add up.
 */
#include "plugins/encoders/avcpress/aac_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/audio_config.h"
#include "plugins/encoders/avcpress/codec_results.h"
#include "plugins/encoders/avcpress/tests/recording_library.h"
#include "plugins/encoders/tests/encoder_fixture.h"

namespace {

namespace aac = platform::codecs::aac;
using avcpresstest::RecordingLibrary;
using encodertest::Held;

AUDIOCONFIG Audio(std::int32_t channels, std::int64_t bitRate, std::int32_t rate = 48000) {
    AUDIOCONFIG config;
    config.SetStreamChannels(channels);
    config.SetSampleRate(rate);
    config.SetBitRate(bitRate);
    return config;
}

class AacEncoderTest : public encodertest::EncoderTest {
protected:
    // The path has to be set before Initialise, which is what loads the library.
    AacEncoderTest() { encoder_->SetLibraryPath(KELIX_RECORDING_CODEC); }
    std::int32_t Start(AUDIOCONFIG config) {
        std::int32_t result = encoder_->Initialise(parameters_, output_);
        // A failed Initialise is returned as it is, without trying Configure.
        return result < 0 ? result : encoder_->Configure(1, &config);
    }
    std::int32_t Put(std::int64_t start, std::size_t samples, std::int32_t channels = 2) {
        // Two bytes per sample and channel: 1024 stereo samples make 4096 bytes. The end time
        // passed below is only start + 1, as the expected frame times follow from the number of
        // samples.
        const std::string pcm(samples * channels * 2, '\x11');
        return encoder_->PutSample(start, start + 1, pcm.data(), pcm.size());
    }

    RecordingLibrary library_;
    Held<MCAUDIOENCODER_AAC> encoder_;
};

TEST_F(AacEncoderTest, BitRatesChooseTheNearestLibraryIndex) {
    // The rate is checked twice, in the settings that reached the library and through the static
    // BitRateIndex, so the two cannot drift apart. The rates 9 and 9000 share index 3, while 1000
    // and 1001 land on different indices.
    const struct {
        std::int64_t bitRate;
        std::int32_t index;
    } kCases[] = {{64000, 15}, {96000, 17}, {128000, 19}, {1000, 31},
                  {1001, 1},   {9000, 3},   {9, 3},       {2000000, 31}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bitRate);
        library_.reset();
        Held<MCAUDIOENCODER_AAC> encoder;
        encoder->SetLibraryPath(KELIX_RECORDING_CODEC);
        AUDIOCONFIG config = Audio(2, c.bitRate);
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        ASSERT_EQ(encoder->Configure(1, &config), 0);
        EXPECT_EQ(library_.Field<std::int32_t>(1, aac::kBitRateIndex), c.index);
        EXPECT_EQ(MCAUDIOENCODER_AAC::BitRateIndex(static_cast<std::uint64_t>(c.bitRate)), c.index);
    }
}

TEST_F(AacEncoderTest, TheSettingsRecordOverTheLibraryDefaults) {
    ASSERT_EQ(Start(Audio(1, 64000, 44100)), 0);
    EXPECT_EQ(library_.Field<std::int32_t>(1, aac::kChannels), 1);
    EXPECT_EQ(library_.Field<std::int32_t>(1, aac::kOutputKind), 6);
    // The recording library fills its defaults with a pattern, so finding it here proves that the
    // encoder writes over the defaults instead of clearing the record.
    EXPECT_EQ(library_.Field<std::int32_t>(1, 8), 0x5A5A5A5A);  // left as the defaults set it
    EXPECT_EQ(library_.Field<std::int64_t>(1, 16), 1);
    EXPECT_EQ(library_.Field<std::int64_t>(1, 24), 0);
    EXPECT_EQ(library_.Field<std::int64_t>(1, 32), 16);
    // The sample rate travels as a call argument, so it is looked for in the call log, not in the
    // record.
    EXPECT_EQ(library_.Count("aacOutAudioChkSettings 44100"), 1);
    EXPECT_EQ(library_.Count("aacOutAudioNew 44100"), 1);
    std::int32_t format = 0;
    EXPECT_EQ(encoder_->GetConfig(&format, nullptr), 0);
    EXPECT_EQ(format, 13);
}

TEST_F(AacEncoderTest, FlushCompletesTheLastFrameWithSilenceForAnyChannelCount) {
    // The input is 3000 samples, two full frames of 1024 and 952 more, so 72 are missing. At two
    // bytes each that is 144 bytes for one channel, 288 for two and 864 for six.
    const struct {
        std::int32_t channels;
        const char* pad;
    } kCases[] = {{1, "aacOutAudioPutBytes 144 0"},
                  {2, "aacOutAudioPutBytes 288 0"},
                  {6, "aacOutAudioPutBytes 864 0"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.channels);
        library_.reset();
        Held<MCAUDIOENCODER_AAC> encoder;
        encoder->SetLibraryPath(KELIX_RECORDING_CODEC);
        AUDIOCONFIG config = Audio(c.channels, 128000);
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        ASSERT_EQ(encoder->Configure(1, &config), 0);
        const std::string pcm(3000 * c.channels * 2, '\x11');
        ASSERT_EQ(encoder->PutSample(0, 1, pcm.data(), pcm.size()), 0);
        encoder->Flush();
        EXPECT_EQ(library_.Count(c.pad), 1) << library_.calls();
        EXPECT_EQ(library_.Count("aacOutAudioDone"), 1);
    }
}

TEST_F(AacEncoderTest, FramesAreTimedBySamplesSinceTheFirstInput) {
    ASSERT_EQ(Start(Audio(2, 128000)), 0);
    // Set after Start and before the first sample, so that coded frames come back to output_.
    library_.echo(1);
    const std::int64_t base = 36000000000;
    // 1000 samples do not fill a frame of 1024. The next 2072 bring the total to 3072, exactly
    // three frames. The second start, 208333, is the length of 1000 samples at 48000 Hz in units
    // of 100 ns.
    ASSERT_EQ(Put(base, 1000), 0);  // no frame yet
    ASSERT_EQ(Put(base + 208333, 2072), 0);
    auto frames = output_->Named("OnSample");
    ASSERT_EQ(frames.size(), 3u);
    // A frame lasts 1024 / 48000 s, or 213333.3 units. Times come from the running sample total
    // and are cut off once, so the third frame ends at 640000 and not at 3 * 213333 = 639999.
    const std::int64_t starts[] = {base, base + 213333, base + 426666};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].type, 2u);
        EXPECT_EQ(frames[i].start, starts[i]);
        // The first two bytes of an ADTS header: the sync word, then MPEG-4 without a CRC.
        EXPECT_EQ(frames[i].bytes.substr(0, 2), "\xFF\xF1");
    }
    EXPECT_EQ(frames[0].end, base + 213333);
    EXPECT_EQ(frames[2].end, base + 640000);
    encoder_->Flush();
    EXPECT_EQ(output_->Calls().back().name, "OnEndOfStream");
}

// A library that codes priming ahead of the input (as every AAC coder does)
// reports it at New; each frame is then timed by the input it carries, so the
// first runs from before the first input sample and frame 1 starts at it.
TEST_F(AacEncoderTest, FramesOfALibraryWithPrimingAreTimedByTheInputTheyCarry) {
    // A delay of 1024 samples moves every frame one frame earlier, and 2048 moves it two. The
    // negative value and the very large one must both be treated as no delay, giving the same
    // times as an unprimed library.
    const struct {
        std::int32_t delay;
        std::int64_t starts[4];  // and the end of the third frame
    } kCases[] = {{1024, {-213333, 0, 213333, 426666}},
                  {2048, {-426666, -213333, 0, 213333}},
                  {-5, {0, 213333, 426666, 640000}},  // not a delay: none
                  {1 << 20, {0, 213333, 426666, 640000}}};
    const std::int64_t base = 36000000000;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.delay);
        library_.reset();
        // Set after reset and before Configure, which creates the instance that reports the delay.
        library_.aacDelay(c.delay);
        Held<MCAUDIOENCODER_AAC> encoder;
        // Each round has its own output, so Named returns this round's frames alone. The test
        // holds a reference because it reads the output after the encoder has used it.
        auto* output = new encodertest::RecordingOutput();
        output->AddRef();
        encoder->SetLibraryPath(KELIX_RECORDING_CODEC);
        AUDIOCONFIG config = Audio(2, 128000);
        ASSERT_EQ(encoder->Initialise(parameters_, output), 0);
        ASSERT_EQ(encoder->Configure(1, &config), 0);
        library_.echo(1);
        // 3072 samples of 4 bytes each, two channels of 16 bits: three full frames in one call.
        const std::string pcm(3072 * 4, '\x11');
        ASSERT_EQ(encoder->PutSample(base, base + 1, pcm.data(), pcm.size()), 0);
        auto frames = output->Named("OnSample");
        ASSERT_EQ(frames.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(frames[i].start, base + c.starts[i]) << i;
            EXPECT_EQ(frames[i].end, base + c.starts[i + 1]) << i;
        }
        // The encoder lets go of the output before the test drops its own reference.
        encoder->Uninitialise();
        output->Release();
    }
}

TEST_F(AacEncoderTest, ASecondConfigureFreesTheInstanceAndLaterSamplesAreDropped) {
    // Dropped input is not an error: PutSample returns 0 both here and after the instance has been
    // freed, and the count of 0 below shows that neither call reached the library.
    EXPECT_EQ(Put(0, 1024), 0);  // before Configure: dropped
    ASSERT_EQ(Start(Audio(2, 96000)), 0);
    AUDIOCONFIG config = Audio(2, 96000);
    EXPECT_EQ(encoder_->Configure(1, &config), KelixResult::kCodecAudioAlreadyInitialised);
    EXPECT_EQ(library_.Count("aacOutAudioFree"), 1);
    EXPECT_EQ(Put(0, 1024), 0);
    EXPECT_EQ(library_.Count("aacOutAudioPutBytes"), 0);
    // The first repeat reports the codec's own code and frees the instance; this one gets the
    // general encoder code. The encoder still counts as initialised, so Initialise is refused too.
    EXPECT_EQ(encoder_->Configure(1, &config), KelixResult::kEncoderAlreadyInitialised);
    EXPECT_EQ(encoder_->Initialise(parameters_, output_), KelixResult::kEncoderAlreadyInitialised);
}

TEST_F(AacEncoderTest, LibraryFailuresGiveTheirCodes) {
    const struct {
        const char* entry;
        std::int32_t expected;
    } kCases[] = {{"aacOutAudioNew", KelixResult::kCodecAudioNotFound},
                  {"aacOutAudioInit", KelixResult::kCodecAudioNotConfigured}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.entry);
        library_.reset();
        // The failure is armed after reset, because reset also clears the one from the previous
        // round. Without that, the Init case would already fail at New.
        library_.fail(c.entry, 5);
        Held<MCAUDIOENCODER_AAC> encoder;
        encoder->SetLibraryPath(KELIX_RECORDING_CODEC);
        AUDIOCONFIG config = Audio(2, 128000);
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        EXPECT_EQ(encoder->Configure(1, &config), c.expected);
    }
    library_.reset();
    ASSERT_EQ(Start(Audio(2, 128000)), 0);
    // Armed only after a successful Start, so the error comes from the sample itself. It is
    // returned to the caller and does not show up among the output's calls.
    library_.fail("aacOutAudioPutBytes", 2);
    EXPECT_EQ(Put(0, 10), KelixResult::kEncoderInternal);
    library_.fail("aacOutAudioDone", 2);
    encoder_->Flush();  // the failure reaches the sink before the end of stream
    auto calls = output_->Calls();
    // Exactly two calls: the error from Flush, then the end of stream, which must arrive even when
    // the library fails to finish.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].code, KelixResult::kEncoderInternal);
    EXPECT_EQ(calls[1].name, "OnEndOfStream");
}

TEST_F(AacEncoderTest, AMissingLibraryOrOneShortOfAnEntryLeavesTheEncoderUninitialised) {
    // The first path does not exist; the second library loads but lacks an entry. Both must end in
    // the same code, and Configure must then refuse as well.
    for (const char* path : {"/nonexistent/codecs/mc_enc_aac.so", KELIX_RECORDING_CODEC_SHORT}) {
        SCOPED_TRACE(path);
        Held<MCAUDIOENCODER_AAC> encoder;
        encoder->SetLibraryPath(path);
        EXPECT_EQ(encoder->Initialise(parameters_, output_), KelixResult::kEncoderNotInitialised);
        AUDIOCONFIG config = Audio(2, 128000);
        EXPECT_EQ(encoder->Configure(1, &config), KelixResult::kEncoderNotInitialised);
    }
}

// Uses no fixture and makes its own parameters and output, because the first assertion needs the
// recording library not to be loaded yet.
TEST(AacEncoderLibrary, IsLoadedOncePerEncoderAndFreedWithIt) {
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    auto* output = new encodertest::RecordingOutput();
    output->AddRef();
    ASSERT_FALSE(platform::ModuleIsLoaded(KELIX_RECORDING_CODEC));
    {
        Held<MCAUDIOENCODER_AAC> encoder;
        encoder->SetLibraryPath(KELIX_RECORDING_CODEC);
        // Repeated cycles must leave the module loaded; only the destructor at the end of this
        // block releases it.
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(encoder->Initialise(parameters, output), 0);
            EXPECT_EQ(encoder->Uninitialise(), 0);
        }
        EXPECT_TRUE(platform::ModuleIsLoaded(KELIX_RECORDING_CODEC));
    }
    EXPECT_FALSE(platform::ModuleIsLoaded(KELIX_RECORDING_CODEC));
    output->Release();
    parameters->Release();
}

}  // namespace
