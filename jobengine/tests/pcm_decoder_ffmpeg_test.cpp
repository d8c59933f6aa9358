// The PCM decoder against ffmpeg's own conversions of the same files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/media/parameter_set.h"
#include "jobengine/pcm_decoder.h"
#include "jobengine/tests/audio_test_support.h"

namespace {

using namespace audio_test;

// Decode takes a decoder through a whole life, from creation to release, so no state passes from
// one call to the next. The tests write their ffmpeg files into the fixture's folder and compare
// what the recorder collected with them.
class PcmDecoderFfmpegTest : public ::testing::Test {
protected:
    // Decodes 48 kHz stereo bytes of the type in buffers of `frames` frames.
    std::vector<std::int16_t> Decode(std::int32_t type, const std::string& bytes,
                                     std::uint64_t frameBytes, std::int32_t outputRate = 0,
                                     std::vector<std::size_t>* counts = nullptr) {
        // The parameters, recorder and decoder each get one AddRef here and one matching Release
        // below.
        IKelixAttributeSet* parameters = KelixParameterSet::Create();
        parameters->AddRef();
        // The rate has to be in the parameters before the decoder is set up with them. With 0 the
        // attribute stays absent and the input rate is kept.
        if (outputRate != 0) parameters->SetNumeric("AUDSAMPFREQ", outputRate);
        auto* recorder = new Recorder();
        recorder->AddRef();
        IKelixAudioDecoder* decoder = CreatePcmAudioDecoder();
        decoder->AddRef();
        EXPECT_EQ(decoder->Initialise(parameters, recorder), 0);
        AUDIOCONFIG input;
        input.SetStreamChannels(2);
        input.SetSampleRate(48000);
        EXPECT_EQ(decoder->Configure(type, &input), 0);
        // A buffer holds 1000 frames, so one second at 48 kHz takes 48 calls and ten seconds take
        // 480.
        const std::uint64_t step = 1000 * frameBytes;
        for (std::uint64_t at = 0; at < bytes.size(); at += step) {
            // The last buffer may be shorter, but it must still end on a whole frame, because the
            // decoder refuses a partial one.
            const std::uint64_t length = std::min<std::uint64_t>(step, bytes.size() - at);
            EXPECT_EQ(decoder->PutSample(0, 1, bytes.data() + at, length), 0);
        }
        decoder->Flush();
        decoder->Uninitialise();
        decoder->Release();
        // The samples are copied out before the recorder is released, since that Release may
        // destroy it.
        std::vector<std::int16_t> all = recorder->All();
        // Output is stereo here, so half the sample count is the number of frames in a delivery.
        if (counts != nullptr)
            for (const auto& d : recorder->deliveries) counts->push_back(d.samples.size() / 2);
        recorder->Release();
        parameters->Release();
        return all;
    }

    std::string Path(const std::string& name) { return folder.Join(name); }

    kelix_test::TempFolder folder{"kelix_pcm"};
};

TEST_F(PcmDecoderFfmpegTest, EveryFormMatchesFfmpegWithinOneStep) {
    const std::string sine = "-f lavfi -i sine=frequency=997:sample_rate=48000 -t 1 -ac 2 ";
    const struct {
        std::int32_t type;
        const char* name;
        const char* make;  // ffmpeg output options
        // Raw files have no header, so ffmpeg must be told their format, rate and channels when it
        // reads them back. The WAV forms describe themselves and leave this empty.
        const char* read;  // ffmpeg input options of the reference conversion
        std::uint64_t frameBytes;
        bool wav;
    } forms[] = {
        {1, "s16le.wav", "-c:a pcm_s16le", "", 4, true},
        {2, "s24le.wav", "-c:a pcm_s24le", "", 6, true},
        {3, "s32le.wav", "-c:a pcm_s32le", "", 8, true},
        {15, "f32le.wav", "-c:a pcm_f32le", "", 8, true},
        {4, "a.s16be", "-f s16be", "-f s16be -ar 48000 -ac 2 ", 4, false},
        {5, "a.s24be", "-f s24be", "-f s24be -ar 48000 -ac 2 ", 6, false},
        {6, "a.s32be", "-f s32be", "-f s32be -ar 48000 -ac 2 ", 8, false},
    };
    for (const auto& form : forms) {
        const std::string file = Path(form.name);
        const std::string reference = Path(std::string(form.name) + ".ref");
        ASSERT_TRUE(Ffmpeg(sine + form.make + " " + kelix_test::Quote(file)));
        // The reference is made from the encoded file and not from the sine source, so decoder and
        // ffmpeg convert the same bytes and can differ only in the step down to 16 bits.
        ASSERT_TRUE(Ffmpeg(std::string(form.read) + "-i " + kelix_test::Quote(file) +
                           " -f s16le -c:a pcm_s16le " + kelix_test::Quote(reference)));
        const std::string bytes = kelix_test::ReadFile(file);
        const std::string data = form.wav ? WavData(bytes) : bytes;
        // Exactly one second must remain once the WAV header is gone: for 24-bit stereo that is
        // 48000 * 6 = 288000 bytes.
        ASSERT_EQ(data.size(), 48000u * form.frameBytes) << form.name;
        const auto decoded = Decode(form.type, data, form.frameBytes);
        const auto expected = AsSamples(kelix_test::ReadFile(reference));
        EXPECT_EQ(decoded.size(), 96000u) << form.name;
        const int difference = MaxDifference(decoded, expected);
        // A negative difference would slip through the upper bound alone, so the lower bound is
        // checked too.
        EXPECT_GE(difference, 0) << form.name;
        EXPECT_LE(difference, 1) << form.name;
        if (form.type == 1) {
            EXPECT_EQ(difference, 0) << "16-bit input passes bit-exact";
        }
    }
}

// A compressed bitstream carried in PCM (IEC 61937) is muted on both channels.
TEST_F(PcmDecoderFfmpegTest, AnSpdifBurstComesOutSilent) {
    const std::string burst = Path("burst.spdif");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 1 -c:a ac3 -f spdif " +
                       kelix_test::Quote(burst)));
    const std::string bytes = kelix_test::ReadFile(burst);
    // More than 4000 bytes means the first 1000-frame buffer is full. That matters because burst
    // detection looks at the first buffer only.
    ASSERT_GT(bytes.size(), 4000u);
    // Cuts the data to whole four-byte frames, as a partial frame at the end would make PutSample
    // fail.
    const std::string whole = bytes.substr(0, bytes.size() / 4 * 4);
    const auto decoded = Decode(1, whole, 4);
    // Muting writes zeros and drops nothing, so there is still one sample for every two input
    // bytes.
    ASSERT_EQ(decoded.size(), whole.size() / 2);
    for (std::int16_t s : decoded) ASSERT_EQ(s, 0);
}

// A buffer of 1000 frames becomes 1000 * 44100 / 48000 = 918.75 frames. Unless the fraction is
// carried from buffer to buffer, the total over 480 buffers drifts away from 441000.
TEST_F(PcmDecoderFfmpegTest, RateConversionGivesFfmpegsFrameCount) {
    const std::string file = Path("ten.wav");
    const std::string reference = Path("ten44.raw");
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 -ac 2 -c:a pcm_s16le " +
               kelix_test::Quote(file)));
    ASSERT_TRUE(Ffmpeg("-i " + kelix_test::Quote(file) + " -ar 44100 -f s16le " +
                       kelix_test::Quote(reference)));
    const std::string data = WavData(kelix_test::ReadFile(file));
    std::vector<std::size_t> counts;
    const auto decoded = Decode(1, data, 4, 44100, &counts);
    const std::size_t ffmpegFrames = kelix_test::ReadFile(reference).size() / 4;
    EXPECT_EQ(ffmpegFrames, 441000u);
    EXPECT_EQ(decoded.size() / 2, ffmpegFrames);
    ASSERT_EQ(counts.size(), 480u);
    // The carry makes the sizes start 919, 919, 918. A fourth buffer of 919 brings the sum to
    // 3675, which is exactly 4 * 918.75.
    EXPECT_EQ(counts[0], 919u);
    EXPECT_EQ(counts[1], 919u);
    EXPECT_EQ(counts[2], 918u);
}

}  // namespace
