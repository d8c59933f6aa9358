/*
 * Drives the timecode, extra and audio encoders through the behaviour they have in common: the
 * order of Initialise and Configure, the passing on of samples and side data, error reports, and
 * the references held on the parameter set and the callback. Kinds supplies the encoders as a
 * table, so a loop can run the same steps on each through IKelixEncoder. The fixture holds one
 * reference on parameters_ and output_, so a count of 1 means the encoder holds none and 2 means
 * it holds one. Audio differs in one rule: its Configure is refused until Initialise has
 * succeeded.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "framework/media/parameter_set.h"
#include "plugins/encoders/audio_encoder.h"
#include "plugins/encoders/extra_encoder.h"
#include "plugins/encoders/smpte_encoder.h"
#include "plugins/encoders/tests/encoder_fixture.h"

namespace {

using encodertest::CountOf;
using encodertest::RecordingOutput;

// An audio encoder that only passes its blocks on, as the base allows.
class PlainAudioEncoder : public AUDIOENCODER {
public:
    IKelixAudioEncoder* GetInterface() override { return this; }
};

// One encoder of each base, reached through IKelixEncoder, with the step that
// makes it ready for samples besides Initialise.
struct Kind {
    const char* name;
    // The sample type the encoder must report to the callback with samples, side data and end of
    // stream.
    std::uint32_t type;
    // Gives a new object with a use count of 0, so the caller has to AddRef before anything else
    // and Release at the end.
    std::function<IKelixEncoder*()> make;
    // For audio this succeeds only after Initialise; the other two accept it before or after.
    std::function<std::int32_t(IKelixEncoder*)> configure;
};

// Sets the three values that audio Configure insists on: channels, sample rate and bit rate.
// Leaving one out would turn the result into kEncoderBadAudioFormat.
std::int32_t ConfigureAudio(IKelixEncoder* encoder) {
    AUDIOCONFIG config;
    config.SetStreamChannels(2);
    config.SetSampleRate(48000);
    config.SetBitRate(128000);
    return dynamic_cast<IKelixAudioEncoder*>(encoder)->Configure(1, &config);
}

std::vector<Kind> Kinds() {
    return {
        {"smpte", 3, [] { return static_cast<IKelixSmpteEncoder*>(new SMPTEENCODER()); },
         [](IKelixEncoder* e) {
             // A null configuration is enough here: the encoder stores a reset copy and still
             // counts as configured.
             return dynamic_cast<IKelixSmpteEncoder*>(e)->Configure(2, nullptr);
         }},
        {"extra", 4, [] { return static_cast<IKelixExtraEncoder*>(new EXTRAENCODER()); },
         [](IKelixEncoder* e) { return dynamic_cast<IKelixExtraEncoder*>(e)->Configure(2); }},
        {"audio", 2, [] { return static_cast<IKelixAudioEncoder*>(new PlainAudioEncoder()); },
         &ConfigureAudio},
    };
}

using EncoderBases = encodertest::EncoderTest;

// Follows one encoder through two refused calls to Initialise, a good one, a repeated one and two
// calls to Uninitialise, checking the use counts along the way.
TEST_F(EncoderBases, InitialiseRefusalsKeepWhatWasTakenUntilUninitialise) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        IKelixEncoder* encoder = kind.make();
        encoder->AddRef();
        const char data[4] = {1, 2, 3, 4};
        // Nothing flows before Initialise, not even after Configure.
        if (kind.type != 2) {
            // Audio is left out because it would refuse this early; it is configured further down,
            // once Initialise has succeeded.
            EXPECT_EQ(kind.configure(encoder), 0);
        }
        EXPECT_EQ(encoder->PutSample(0, 1, data, 4), KelixResult::kEncoderNotInitialised);
        EXPECT_EQ(encoder->PutSideData(0, 1, nullptr), KelixResult::kEncoderNotInitialised);
        EXPECT_TRUE(output_->Calls().empty());

        EXPECT_EQ(encoder->Initialise(nullptr, output_), KelixResult::kEncoderBadParameterSet);
        // Still the fixture's reference alone: with a null parameter set the call fails without
        // keeping the callback.
        EXPECT_EQ(CountOf(output_), 1);
        EXPECT_EQ(encoder->Initialise(parameters_, nullptr),
                  KelixResult::kEncoderBadSampleCallback);
        EXPECT_EQ(CountOf(parameters_), 2);  // still held after the refusal
        // A later good Initialise replaces the set held from the refused one.
        EXPECT_EQ(encoder->Initialise(parameters_, output_), 0);
        // 2 and not 3: the reference left from the refused call does not pile up with the one from
        // the good call.
        EXPECT_EQ(CountOf(parameters_), 2);
        EXPECT_EQ(CountOf(output_), 2);

        // A second recorder shows that a repeated Initialise neither takes a reference on the new
        // callback nor redirects samples to it.
        auto* other = new RecordingOutput();
        other->AddRef();
        EXPECT_EQ(encoder->Initialise(parameters_, other), KelixResult::kEncoderAlreadyInitialised);
        EXPECT_EQ(CountOf(other), 1);
        if (kind.type == 2) {
            EXPECT_EQ(kind.configure(encoder), 0);
        }
        encoder->SetIndex(5);
        EXPECT_EQ(encoder->GetIndex(), 5);
        EXPECT_EQ(encoder->PutSample(7, 9, data, 4), 0);
        EXPECT_TRUE(other->Calls().empty());
        other->Release();
        auto samples = output_->Named("OnSample");
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].type, kind.type);
        EXPECT_EQ(samples[0].index, 5u);
        EXPECT_EQ(samples[0].data, data);  // the caller's bytes, not a copy

        EXPECT_EQ(encoder->Uninitialise(), 0);
        // Both counts fall from 2 back to 1, so Uninitialise gives the references up without
        // waiting for the last Release.
        EXPECT_EQ(CountOf(parameters_), 1);
        EXPECT_EQ(CountOf(output_), 1);
        EXPECT_EQ(encoder->Uninitialise(), 0);  // harmless again
        EXPECT_EQ(encoder->PutSample(7, 9, data, 4), KelixResult::kEncoderNotInitialised);
        encoder->Release();
        // The recorder is shared by all rounds of the loop, and the next one begins by expecting
        // an empty list.
        output_->Clear();
    }
}

// The callback's answer travels back through PutSample and PutSideData. A negative one also causes
// one OnError with the same code, while zero or a positive one causes none.
TEST_F(EncoderBases, ANegativeAnswerComesBackAndIsReportedOnceThroughOnError) {
    // The top bit is set, so as a signed 32-bit value this is negative and counts as a failure.
    const std::int32_t refusal = KelixResult::Code(0xB00E000C);
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        IKelixEncoder* encoder = kind.make();
        encoder->AddRef();
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        ASSERT_EQ(kind.configure(encoder), 0);
        output_->sampleAnswer = refusal;
        output_->sideDataAnswer = refusal;
        EXPECT_EQ(encoder->PutSample(0, 1, "x", 1), refusal);
        auto errors = output_->Named("OnError");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, refusal);

        SAMPLECONFIG::SAMPLECONFIG side;
        side.SetSampleTimecode(0x10203040u);
        EXPECT_EQ(encoder->PutSideData(3, 4, &side), refusal);
        // The total is now 2: one report from the sample and one from the side data.
        EXPECT_EQ(output_->Named("OnError").size(), 2u);
        auto sides = output_->Named("OnSideData");
        ASSERT_EQ(sides.size(), 1u);
        // Compares addresses: the encoder hands on the caller's own object. The recorder keeps
        // just the pointer, so side has to outlive this check.
        EXPECT_EQ(sides[0].sideData, &side);
        EXPECT_EQ(sides[0].type, kind.type);

        // A positive answer is a success and comes back as it is.
        output_->sampleAnswer = 7;
        EXPECT_EQ(encoder->PutSample(0, 1, "x", 1), 7);
        // Still 2, so the answer of 7 added no report.
        EXPECT_EQ(output_->Named("OnError").size(), 2u);
        // The answers belong to the shared recorder and would otherwise make the next kind start
        // with refusals.
        output_->sampleAnswer = 0;
        output_->sideDataAnswer = 0;

        encoder->Flush();
        auto ends = output_->Named("OnEndOfStream");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].type, kind.type);
        encoder->Uninitialise();
        encoder->Flush();  // no callback held: nothing to tell
        EXPECT_EQ(output_->Named("OnEndOfStream").size(), 1u);
        encoder->Release();
        output_->Clear();
    }
}

// Releases an initialised encoder without calling Uninitialise first, so the references must be
// dropped on destruction.
TEST_F(EncoderBases, TheLastReleaseLetsGoOfTheParameterSetAndTheCallback) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        IKelixEncoder* encoder = kind.make();
        EXPECT_EQ(encoder->AddRef(), 1);
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        // The count reaches 0 and the encoder is gone, so the checks below look only at the
        // fixture's objects.
        EXPECT_EQ(encoder->Release(), 0);
        EXPECT_EQ(CountOf(parameters_), 1);
        EXPECT_EQ(CountOf(output_), 1);
    }
}

// One row of the audio table. The three flags say whether a setter is called at all, which keeps a
// value that was never set apart from one set to 0: "no bit rate" and "zero bit rate" both carry 0
// but take different paths into the configuration.
struct AudioCase {
    const char* name;
    bool channels, rate, bitRate;
    std::int32_t channelCount, sampleRate;
    std::int64_t bits;
    // What Configure must return; a negative value also selects the branch that expects an
    // unconfigured encoder.
    std::int32_t expected;
};

// Takes each row through a refused early Configure, the real one, and then a full second round on
// the same encoder.
TEST_F(EncoderBases, AudioConfigureNeedsChannelsSampleRateAndBitRate) {
    const std::int32_t bad = KelixResult::kEncoderBadAudioFormat;
    const AudioCase cases[] = {
        {"complete", true, true, true, 2, 48000, 128000, 0},
        {"mono", true, true, true, 1, 44100, 64000, 0},
        {"no bit rate", true, true, false, 2, 48000, 0, bad},
        {"no sample rate", true, false, true, 2, 0, 128000, bad},
        {"no channels", false, true, true, 0, 48000, 128000, bad},
        {"zero channels", true, true, true, 0, 48000, 128000, bad},
        {"negative channels", true, true, true, -2, 48000, 128000, bad},
        {"zero sample rate", true, true, true, 2, 0, 128000, bad},
        {"zero bit rate", true, true, true, 2, 48000, 0, bad},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* encoder = new PlainAudioEncoder();
        encoder->AddRef();
        AUDIOCONFIG config;
        // Set in all rows alike, so it has no part in which of them are refused.
        config.SetTracksText("0,1;");
        if (c.channels) config.SetStreamChannels(c.channelCount);
        if (c.rate) config.SetSampleRate(c.sampleRate);
        if (c.bitRate) config.SetBitRate(c.bits);
        // Even the complete row fails here, and with the order error rather than the format error.
        EXPECT_EQ(encoder->Configure(1, &config), KelixResult::kEncoderNotInitialised);
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        EXPECT_EQ(encoder->Configure(1, &config), c.expected);
        std::int32_t format = -1;
        AUDIOCONFIG copy;
        if (c.expected < 0) {
            EXPECT_FALSE(encoder->IsConfigured());
            EXPECT_EQ(encoder->GetConfig(&format, &copy), KelixResult::kEncoderNotInitialised);
            // The starting value of -1 survives, so a refused GetConfig leaves the caller's format
            // alone.
            EXPECT_EQ(format, -1);
        } else {
            EXPECT_EQ(encoder->Channels(), c.channelCount);
            EXPECT_EQ(encoder->SampleRate(), c.sampleRate);
            EXPECT_EQ(encoder->BitRate(), static_cast<std::uint64_t>(c.bits));
            // Two bytes for each sample of each channel: 48000 * 2 * 2 = 192000 for the stereo
            // row, 44100 * 1 * 2 = 88200 for mono.
            EXPECT_EQ(encoder->InputBytesPerSecond(),
                      static_cast<std::int64_t>(c.sampleRate) * c.channelCount * 2);
            EXPECT_EQ(encoder->Configure(1, &config), KelixResult::kEncoderAlreadyInitialised);
            ASSERT_EQ(encoder->GetConfig(&format, &copy), 0);
            EXPECT_EQ(format, 0);  // the concrete encoder sets the output format
            EXPECT_TRUE(copy.Equals(&config));
        }
        // After Uninitialise the encoder takes a new configuration as a new one would.
        EXPECT_EQ(encoder->Uninitialise(), 0);
        EXPECT_FALSE(encoder->IsConfigured());
        // Uninitialise also brings back the rule that Initialise comes first.
        EXPECT_EQ(encoder->Configure(1, &config), KelixResult::kEncoderNotInitialised);
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        AUDIOCONFIG good;
        good.SetStreamChannels(6);
        good.SetSampleRate(48000);
        good.SetBitRate(256000);
        // Differs from the table rows in format and channel count, so values left over from the
        // first round would show up in the two checks that follow.
        EXPECT_EQ(encoder->Configure(3, &good), 0);
        EXPECT_EQ(encoder->Channels(), 6);
        EXPECT_EQ(encoder->InputFormat(), 3);
        encoder->Release();
    }
}

TEST_F(EncoderBases, TheSmpSettingIsReadAtInitialise) {
    ASSERT_EQ(parameters_->SetNumeric("SMP", 3), 0);
    auto* encoder = new EXTRAENCODER();
    encoder->AddRef();
    // Before Initialise the value is 0 although the parameter set already holds 3, so the setting
    // is not picked up on construction.
    EXPECT_EQ(encoder->SmpControl(), 0);
    ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
    EXPECT_EQ(encoder->SmpControl(), 3);
    encoder->Release();
}

}  // namespace
