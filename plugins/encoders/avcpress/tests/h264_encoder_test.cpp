/*
 * Runs MCVIDEOENCODER_H264 against a recording library in place of the codec, so that calls,
 * settings and failures can be seen and scripted. The encoder finds that library through
 * SetLibraryPath, which has to come before Initialise. library_ counts the calls and can queue
 * units, echo pictures or make an entry fail, while output_ keeps what the encoder passes on. The
 * usual path is Initialise, Configure, pictures, Flush. A test with several cases makes a new
 * encoder for each, because one encoder can be configured only once.
 */
#include "plugins/encoders/avcpress/h264_encoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "contract/sample_config.h"
#include "contract/video_config.h"
#include "platform/os/deterministic_run.h"
#include "plugins/encoders/avcpress/codec_results.h"
#include "plugins/encoders/avcpress/tests/recording_library.h"
#include "plugins/encoders/encoder_results.h"
#include "plugins/encoders/tests/encoder_fixture.h"

namespace {

namespace avc = platform::codecs::avc;
using avcpresstest::RecordingLibrary;
using encodertest::Held;

// One picture at 25 per second, in units of 100 ns.
constexpr std::int64_t kTicks = 400000;

class H264EncoderTest : public encodertest::EncoderTest {
protected:
    H264EncoderTest() { encoder_->SetLibraryPath(KELIX_RECORDING_CODEC); }

    // Configure runs only when Initialise gave no negative result, so the first failure is what
    // the caller sees. Rate code 1 is 25 pictures per second.
    std::int32_t Start(VIDEOCONFIG& config) {
        std::int32_t result = encoder_->Initialise(parameters_, output_);
        return result < 0 ? result : encoder_->Configure(1, 1, &config);
    }
    static VIDEOCONFIG Config(std::int32_t w, std::int32_t h) {
        VIDEOCONFIG config;
        config.SetDimensions(w, h);
        return config;
    }
    // Fills picture i with the byte i + 1 throughout, so an echoed unit tells which picture it
    // came from. The times follow from i as well, which is why tests count up from 0. Empty user
    // data leaves the side record without any.
    std::int32_t Picture(int i, const std::string& userData = "") {
        picture_.assign(static_cast<std::size_t>(width_) * height_ * 3 / 2,
                        static_cast<char>(i + 1));
        SAMPLECONFIG::SAMPLECONFIG side;
        if (!userData.empty()) side.SetSampleUserData(userData.data(), userData.size());
        return encoder_->Encode(i * kTicks, (i + 1) * kTicks - 1, picture_.data(), picture_.size(),
                                &side);
    }

    // Declared before encoder_ and therefore destroyed after it, so the recorder is still there
    // when the encoder lets go of its library.
    RecordingLibrary library_;
    Held<MCVIDEOENCODER_H264> encoder_;
    // Picture sizes its buffer from width_ and height_, so the configuration given to Start must
    // have the same dimensions; otherwise the encoder would be handed a picture of the wrong
    // length.
    std::int32_t width_ = 64;
    std::int32_t height_ = 48;
    // A member, so the bytes outlive the call to Encode and last until the next Picture.
    std::string picture_;
};

// Both failures end alike: Initialise says the encoder is not initialised, and Configure must then
// say the same rather than call an entry that was not found. The zero count of h264OutVideoNew
// shows that nothing reached the library.
TEST_F(H264EncoderTest, AMissingLibraryOrOneShortOfAnEntryLeavesTheEncoderUninitialised) {
    for (const char* path : {"/nonexistent/codecs/mc_enc_avc.so", KELIX_RECORDING_CODEC_SHORT}) {
        SCOPED_TRACE(path);
        Held<MCVIDEOENCODER_H264> encoder;
        encoder->SetLibraryPath(path);
        EXPECT_EQ(encoder->Initialise(parameters_, output_), KelixResult::kEncoderNotInitialised);
        VIDEOCONFIG config = Config(64, 48);
        EXPECT_EQ(encoder->Configure(1, 1, &config), KelixResult::kEncoderNotInitialised);
    }
    EXPECT_EQ(library_.Count("h264OutVideoNew"), 0);
}

// One configuration and what the library must then receive. Each pair is a byte offset into the
// settings record and the value expected there. The two lists are read with different widths, so a
// field belongs in the list that matches its size.
struct SettingsCase {
    const char* name;
    // Gets a configuration already set to 64x48 and an empty parameter set, and changes only what
    // the case is about.
    std::function<void(VIDEOCONFIG&, IKelixAttributeSet*)> setup;
    std::vector<std::pair<std::size_t, std::int64_t>> fields32;  // 32-bit fields
    std::vector<std::pair<std::size_t, std::int64_t>> fields64;
};

// The size of the incoming pictures, which may differ from the coded size in VIDEOCONFIG. Where it
// is given, the colour description follows it: the cases below code at 64x48 and still get the
// values for 576, 480 or 1080 lines.
void Input(IKelixAttributeSet* p, std::int32_t w, std::int32_t h) {
    p->SetNumeric("VIDINPUTWIDTH", w);
    p->SetNumeric("VIDINPUTHEIGHT", h);
}

// A field that still holds this was never written by the encoder. That is how the case without an
// input size shows that the colour codes are left to the library.
constexpr std::int64_t kUntouched = 0x7E7E7E7E;  // the recording defaults' mark

// Pixel aspects are reduced first: 2048:1536 by 512 to 4:3, 1600:1000 by 200 to 8:5. Of these,
// only 4:3 is in the H.264 table, so the flag is 1 for the other. 3000:1001 has no common factor
// and is scaled to a largest term of 1024: 1001 x 1024 / 3000 = 341.67, cut to 341.
const SettingsCase kSettingsCases[] = {
    {"pixel aspect 2048:1536",
     [](VIDEOCONFIG& c, IKelixAttributeSet*) { c.SetPixelAspect(2048, 1536); },
     {{avc::kAspectX, 4}, {avc::kAspectY, 3}, {avc::kNotTableAspect, 0}},
     {}},
    {"pixel aspect 1600:1000",
     [](VIDEOCONFIG& c, IKelixAttributeSet*) { c.SetPixelAspect(1600, 1000); },
     {{avc::kAspectX, 8}, {avc::kAspectY, 5}, {avc::kNotTableAspect, 1}},
     {}},
    {"pixel aspect 3000:1001",
     [](VIDEOCONFIG& c, IKelixAttributeSet*) { c.SetPixelAspect(3000, 1001); },
     {{avc::kAspectX, 1024}, {avc::kAspectY, 341}, {avc::kNotTableAspect, 1}},
     {}},
    {"image aspect 4:3 at 720x576",
     [](VIDEOCONFIG& c, IKelixAttributeSet*) {
         // Pixel aspect from image aspect and size: (4 x 576):(3 x 720) = 16:15.
         c.SetDimensions(720, 576);
         c.SetImageAspect(4, 3);
     },
     {{avc::kAspectX, 16}, {avc::kAspectY, 15}, {avc::kWidth, 720}, {avc::kHeight, 576}},
     {}},
    {"input 720x576",
     [](VIDEOCONFIG&, IKelixAttributeSet* p) { Input(p, 720, 576); },
     {{avc::kVideoFormat, 1},
      {1956, 5},
      {1956 + 36, 6},
      {1956 + 40, 5},
      {1956 + 52, 2},
      {2108, 5},
      {2108 + 36, 6},
      {2108 + 40, 5},
      {1956 + 4, 0}},
     {}},
    {"input 360x288 (half size)",
     [](VIDEOCONFIG&, IKelixAttributeSet* p) { Input(p, 360, 288); },
     {{avc::kVideoFormat, 1}, {1956, 5}, {1956 + 36, 6}, {1956 + 40, 5}},
     {}},
    {"input 704x480",
     [](VIDEOCONFIG&, IKelixAttributeSet* p) { Input(p, 704, 480); },
     {{avc::kVideoFormat, 2}, {1956, 6}, {1956 + 36, 6}, {2108 + 40, 6}, {2108 + 52, 2}},
     {}},
    {"input 1920x1080",
     [](VIDEOCONFIG&, IKelixAttributeSet* p) { Input(p, 1920, 1080); },
     {{avc::kVideoFormat, 5}, {1956, 1}, {1956 + 36, 1}, {1956 + 40, 1}, {1956 + 52, 1}},
     {}},
    {"no input size",
     [](VIDEOCONFIG&, IKelixAttributeSet*) {},
     {{avc::kVideoFormat, 5}, {1956, kUntouched}, {2108 + 40, kUntouched}},
     {}},
    // A stated standard is what the pictures hold: the stream states its matrix
    // whatever the size, the size choosing only BT.601's primaries.
    {"input 1920x1080 stated BT.601",
     [](VIDEOCONFIG& c, IKelixAttributeSet* p) {
         // By size alone this input gets code 1 throughout, as in the plain 1920x1080 case. The
         // stated standard turns the codes into 6 and leaves the video format at 5.
         Input(p, 1920, 1080);
         c.SetColourStandard(CODEC::COLOURSTANDARD_BT601);
     },
     {{avc::kVideoFormat, 5}, {1956, 6}, {1956 + 36, 6}, {1956 + 40, 6}, {2108 + 40, 6}},
     {}},
    {"input 720x576 stated BT.601",
     [](VIDEOCONFIG& c, IKelixAttributeSet* p) {
         // Stating BT.601 changes nothing at this size: 576 lines give 5, 6, 5 either way.
         Input(p, 720, 576);
         c.SetColourStandard(CODEC::COLOURSTANDARD_BT601);
     },
     {{avc::kVideoFormat, 1}, {1956, 5}, {1956 + 36, 6}, {1956 + 40, 5}, {2108 + 52, 2}},
     {}},
    {"no input size, 720x480 stated BT.601",
     [](VIDEOCONFIG& c, IKelixAttributeSet*) {
         // With a stated standard and no input size, the configured size takes over the choice of
         // primaries: 480 lines give 6, where 576 would give 5.
         c.SetDimensions(720, 480);
         c.SetColourStandard(CODEC::COLOURSTANDARD_BT601);
     },
     {{avc::kVideoFormat, 2}, {1956, 6}, {1956 + 36, 6}, {1956 + 40, 6}, {2108 + 40, 6}},
     {}},
    {"no input size, 720x576 stated BT.709",
     [](VIDEOCONFIG& c, IKelixAttributeSet*) {
         // The stated BT.709 wins over the SD size: code 1 throughout, and video format 5 where
         // other 576-line cases have 1.
         c.SetDimensions(720, 576);
         c.SetColourStandard(CODEC::COLOURSTANDARD_BT709);
     },
     {{avc::kVideoFormat, 5}, {1956, 1}, {1956 + 36, 1}, {1956 + 40, 1}, {2108 + 40, 1}},
     {}},
    {"colour standard 0 (unknown) with an input size",
     [](VIDEOCONFIG& c, IKelixAttributeSet* p) {
         // An unknown standard counts as none stated, so the input size decides again.
         Input(p, 720, 576);
         c.SetColourStandard(CODEC::COLOURSTANDARD_UNKNOWN);
     },
     {{avc::kVideoFormat, 1}, {1956, 5}, {1956 + 40, 5}},
     {}},
    {"GOP structure 4 (IBBP), GOP 15",
     [](VIDEOCONFIG& c, IKelixAttributeSet*) {
         // The GOP size is used for the IDR interval too. In the next case no GOP size is set and
         // both fall back to 12.
         c.SetGopStructure(4);
         c.SetGopSize(15);
     },
     {{avc::kBFrames, 3}, {avc::kSpan, 3}, {avc::kGopSize, 15}, {avc::kIdrInterval, 15}},
     {}},
    {"GOP structure 2 (IP), no GOP size",
     [](VIDEOCONFIG& c, IKelixAttributeSet*) { c.SetGopStructure(2); },
     {{avc::kBFrames, 0}, {avc::kSpan, 1}, {avc::kGopSize, 12}, {avc::kIdrInterval, 12}},
     {}},
    {"variable GOP",
     [](VIDEOCONFIG& c, IKelixAttributeSet*) { c.SetVariableGop(true); },
     {{avc::kIdrInterval, 1}, {avc::kProfile, 100}},
     {}},
    {"8 Mbit/s variable rate, one thread",
     [](VIDEOCONFIG& c, IKelixAttributeSet* p) {
         // The field at offset 76 gets an eighth of the bit rate: 8,000,000 / 8 = 1,000,000. SMP
         // at 3 gives a thread count of 1; without it the count is 0, as the alpha case shows.
         c.SetBitRate(8000000);
         c.SetVariableBitRate(true);
         p->SetNumeric("SMP", 3);
     },
     {{avc::kRateMode, 2}, {avc::kThreads, 1}, {avc::kPictureKind, 2}},
     {{76, 1000000}, {avc::kBitRate, 8000000}, {avc::kMaxBitRate, 8000000}}},
    {"alpha at 8 Mbit/s",
     [](VIDEOCONFIG& c, IKelixAttributeSet*) {
         // An alpha instance takes half of the rate set, 4,000,000, and offset 76 follows with an
         // eighth of that, 500,000. The picture kind changes from 2 to 1.
         c.SetBitRate(8000000);
         c.SetAlpha(true);
     },
     {{avc::kRateMode, 0}, {avc::kPictureKind, 1}, {avc::kThreads, 0}},
     {{76, 500000}, {avc::kBitRate, 4000000}}},
    // (The loop turns the mode off again after Configure.)
    {"a deterministic run, one thread",
     [](VIDEOCONFIG&, IKelixAttributeSet*) { platform::SetDeterministicRun(true); },
     {{avc::kThreads, 1}},
     {}},
};

TEST_F(H264EncoderTest, TheSettingsRecordTheLibraryGets) {
    for (const SettingsCase& c : kSettingsCases) {
        SCOPED_TRACE(c.name);
        library_.reset();
        IKelixAttributeSet* parameters = KelixParameterSet::Create();
        parameters->AddRef();
        VIDEOCONFIG config = Config(64, 48);
        c.setup(config, parameters);
        Held<MCVIDEOENCODER_H264> encoder;
        encoder->SetLibraryPath(KELIX_RECORDING_CODEC);
        ASSERT_EQ(encoder->Initialise(parameters, output_), 0);
        const std::int32_t configured = encoder->Configure(1, 1, &config);
        // The mode is global. It is turned off before the result is asserted, because a failing
        // ASSERT would leave the test with the mode still on for those that follow.
        platform::SetDeterministicRun(false);
        ASSERT_EQ(configured, 0);
        for (const auto& [offset, value] : c.fields32)
            EXPECT_EQ(library_.Field<std::int32_t>(0, offset), value) << "offset " << offset;
        for (const auto& [offset, value] : c.fields64)
            EXPECT_EQ(library_.Field<std::int64_t>(0, offset), value) << "offset " << offset;
        EXPECT_EQ(library_.Field<double>(0, avc::kFrameRate), 25.0);
        std::int32_t format = 0, rate = 0;
        // A null pointer is accepted for a value the caller does not want.
        EXPECT_EQ(encoder->GetConfig(&format, &rate, nullptr), 0);
        EXPECT_EQ(format, 16);
        parameters->Release();
    }
}

// The rate reaches the library twice: as an argument when the default settings are asked for, and
// as a fraction stored in the record, such as 30,000 / 1,001 for code 2. Code 9 shows that the two
// are chosen separately: it asks for defaults at 25 but stores 30.
TEST_F(H264EncoderTest, FrameRateCodesGiveTheNominalRateAndTheFraction) {
    const struct {
        std::int32_t code;
        const char* nominal;
        double fraction;
    } kRates[] = {{1, "25.000000", 25.0}, {2, "29.970030", 30000.0 / 1001},
                  {3, "30.000000", 30.0}, {4, "23.976024", 24000.0 / 1001},
                  {6, "50.000000", 50.0}, {7, "59.940060", 60000.0 / 1001},
                  {9, "25.000000", 30.0}};
    for (const auto& r : kRates) {
        SCOPED_TRACE(r.code);
        library_.reset();
        Held<MCVIDEOENCODER_H264> encoder;
        encoder->SetLibraryPath(KELIX_RECORDING_CODEC);
        VIDEOCONFIG config = Config(64, 48);
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        ASSERT_EQ(encoder->Configure(1, r.code, &config), 0);
        EXPECT_EQ(library_.Count(std::string("h264OutVideoDefaultSettings 64x48 ") + r.nominal), 1)
            << library_.calls();
        EXPECT_DOUBLE_EQ(library_.Field<double>(0, avc::kFrameRate), r.fraction);
    }
}

// The second Configure is refused and also ends the running instance. After that a picture is
// refused, and Flush calls nothing in the library but still sends the end of the stream. The third
// attempt gets a different code, and h264OutVideoNew stays at one call, so this encoder cannot be
// brought back.
TEST_F(H264EncoderTest, ASecondConfigureFreesTheInstanceAndAThirdIsRefused) {
    VIDEOCONFIG config = Config(64, 48);
    ASSERT_EQ(Start(config), 0);
    EXPECT_EQ(encoder_->Configure(1, 1, &config), KelixResult::kCodecVideoAlreadyInitialised);
    EXPECT_EQ(library_.Count("h264OutVideoFree"), 1);
    EXPECT_EQ(Picture(0), KelixResult::kEncoderNotInitialised);
    encoder_->Flush();
    EXPECT_EQ(library_.Count("h264OutVideoFlush"), 0);
    EXPECT_EQ(output_->Named("OnEndOfStream").size(), 1u);
    EXPECT_EQ(encoder_->Configure(1, 1, &config), KelixResult::kEncoderAlreadyInitialised);
    EXPECT_EQ(library_.Count("h264OutVideoNew"), 1);
}

TEST_F(H264EncoderTest, LibraryFailuresGiveTheirCodes) {
    // The last column says whether there was an instance to free. Default settings and New fail
    // before one exists; Init fails after New has made it, so exactly one Free must follow or the
    // instance would leak.
    const struct {
        const char* entry;
        std::int32_t expected;
        int frees;
    } kCases[] = {{"h264OutVideoDefaultSettings", KelixResult::kCodecVideoNotConfigured, 0},
                  {"h264OutVideoNew", KelixResult::kCodecVideoNotFound, 0},
                  {"h264OutVideoInit", KelixResult::kCodecVideoNotConfigured, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.entry);
        library_.reset();
        library_.fail(c.entry, 7);
        Held<MCVIDEOENCODER_H264> encoder;
        encoder->SetLibraryPath(KELIX_RECORDING_CODEC);
        VIDEOCONFIG config = Config(64, 48);
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        EXPECT_EQ(encoder->Configure(1, 1, &config), c.expected);
        EXPECT_EQ(library_.Count("h264OutVideoFree"), c.frees);
        // A failed Configure uses up the attempt: trying again on the same encoder is refused.
        EXPECT_EQ(encoder->Configure(1, 1, &config), KelixResult::kEncoderAlreadyInitialised);
    }
}

// Whichever closing call fails, the output gets one error and then still the end of the stream, so
// a receiver waiting for the end is not left waiting.
TEST_F(H264EncoderTest, AFailedFlushIsReportedBeforeTheEndOfStream) {
    for (const char* entry : {"h264OutVideoFlush", "h264OutVideoDone"}) {
        SCOPED_TRACE(entry);
        library_.reset();
        output_->Clear();
        Held<MCVIDEOENCODER_H264> encoder;
        encoder->SetLibraryPath(KELIX_RECORDING_CODEC);
        VIDEOCONFIG config = Config(64, 48);
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        ASSERT_EQ(encoder->Configure(1, 1, &config), 0);
        // Set after Configure, so that only the closing calls meet the failure.
        library_.fail(entry, 3);
        encoder->Flush();
        auto calls = output_->Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].name, "OnError");
        EXPECT_EQ(calls[0].code, KelixResult::kEncoderInternal);
        EXPECT_EQ(calls[1].name, "OnEndOfStream");
    }
}

TEST_F(H264EncoderTest, AShortPictureIsRefusedBeforeTheLibraryReadsIt) {
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        library_.reset();
        Held<MCVIDEOENCODER_H264> encoder;
        encoder->SetLibraryPath(KELIX_RECORDING_CODEC);
        VIDEOCONFIG config = Config(64, 48);
        config.SetAlpha(alpha);
        ASSERT_EQ(encoder->Initialise(parameters_, output_), 0);
        ASSERT_EQ(encoder->Configure(1, 1, &config), 0);
        // At 64x48 the luma plane has 3,072 bytes: an I420 picture takes 4,608 and one with a
        // matte 7,680.
        const std::size_t whole = alpha ? 64 * 48 * 5 / 2 : 64 * 48 * 3 / 2;
        std::string picture(whole, '\x10');
        // Marks the first byte of the plane the library should be given: the luma plane at 0, or
        // the matte at 4,608. 0x42 is 66, the last number in the recorded call, and shows that the
        // right address was passed.
        picture[alpha ? 64 * 48 * 3 / 2 : 0] = '\x42';
        // One byte short is enough for a refusal, and a null picture gets the same code. Neither
        // harms the encoder: the whole picture that follows is accepted.
        EXPECT_EQ(encoder->Encode(0, kTicks, picture.data(), whole - 1, nullptr),
                  KelixResult::kEncoderBadVideoDimensions);
        EXPECT_EQ(encoder->Encode(0, kTicks, nullptr, whole, nullptr),
                  KelixResult::kEncoderBadVideoDimensions);
        EXPECT_EQ(library_.Count("h264OutVideoPutFrame"), 0);
        EXPECT_EQ(encoder->Encode(0, kTicks, picture.data(), whole, nullptr), 0);
        // The matte goes as a grey picture from behind the three planes.
        EXPECT_EQ(library_.Count(alpha ? "h264OutVideoPutFrame GRAY 64x48 64 18 66"
                                       : "h264OutVideoPutFrame IYUV 64x48 64 18 66"),
                  1)
            << library_.calls();
    }
}

// A repeatable pattern of the values 1 to 200. It has no zero byte, so no start code can appear in
// it and the encoder finds nothing to change; the seed makes units differ.
std::string Bytes(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(1 + (i * 13 + seed) % 200);
    return s;
}

TEST_F(H264EncoderTest, ScriptedOutputIsRetimedInInputOrderWhateverItsShape) {
    VIDEOCONFIG config = Config(width_, height_);
    ASSERT_EQ(Start(config), 0);
    // Nothing for two pictures; then a unit of 200,000 bytes in pieces across
    // two pool buffers and a second unit in the same call; two more at Flush.
    // The library's times are reordered (a B picture's unit comes second).
    const std::string big = Bytes(200000, 1), small = Bytes(900, 2), c = Bytes(70, 3),
                      d = Bytes(50000, 4);
    // The first argument is the picture call at which the unit comes out, counted from 0, with -1
    // for Flush. piece is the size of the portions in which the bytes arrive, and t is the display
    // time the library reports.
    auto queue = [&](int call, const std::string& s, std::uint32_t piece, std::int64_t t) {
        library_.queueUnit(call, reinterpret_cast<const std::uint8_t*>(s.data()),
                           static_cast<std::uint32_t>(s.size()), piece, t, t + kTicks - 1);
    };
    queue(2, big, 50000, 0);
    queue(2, small, 0, 2 * kTicks);
    queue(-1, c, 0, 1 * kTicks);
    queue(-1, d, 7000, 3 * kTicks);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Picture(i), 0) << i;
    // Both came out during the third picture; the other two units are still waiting for Flush.
    EXPECT_EQ(output_->Named("OnSample").size(), 2u);
    encoder_->Flush();
    auto samples = output_->Named("OnSample");
    ASSERT_EQ(samples.size(), 4u);
    const std::string expected[] = {big, small, c, d};
    // The library's display time less the decode-order start. Unit 1 is shown at 800,000 and
    // starts at 400,000, which gives +400,000; unit 2 is shown at 400,000 and starts at 800,000,
    // which gives -400,000.
    const std::int64_t offsets[] = {0, kTicks, -kTicks, 0};
    auto sides = output_->Named("OnSideData");
    ASSERT_EQ(sides.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samples[i].bytes, expected[i]);
        EXPECT_EQ(samples[i].type, 1u);
        EXPECT_EQ(samples[i].start, i * kTicks);  // decode-order time line
        EXPECT_TRUE(sides[i].hasOffset);
        EXPECT_EQ(sides[i].presentationOffset, offsets[i]);
    }
    EXPECT_TRUE(output_->Named("OnError").empty());
    EXPECT_EQ(output_->Calls().back().name, "OnEndOfStream");
    EXPECT_EQ(library_.Count("h264OutVideoFlush"), 1);
    EXPECT_EQ(library_.Count("h264OutVideoDone"), 1);
    // Every pool buffer came back.
    EXPECT_EQ(encoder_->Stream().Pool()->FreeCount(), encoder_->Stream().Pool()->Total());
}

TEST_F(H264EncoderTest, UserDataBecomesAnSeiBeforeTheFirstSlice) {
    VIDEOCONFIG config = Config(width_, height_);
    ASSERT_EQ(Start(config), 0);
    // Makes the library answer each picture with a delimiter and a slice that repeats the
    // picture's fill byte: 01 for picture 0 and 02 for picture 1.
    library_.echo(1);
    // The values run from 0x20 to 0x79. None is zero, so no emulation prevention bytes are needed
    // and the data must appear in the SEI as it is.
    std::string userData(300, '\0');
    for (std::size_t i = 0; i < userData.size(); ++i)
        userData[i] = static_cast<char>(0x20 + i % 90);
    ASSERT_EQ(Picture(0, userData), 0);
    ASSERT_EQ(Picture(1), 0);
    auto samples = output_->Named("OnSample");
    ASSERT_EQ(samples.size(), 2u);
    const std::string delimiter("\x00\x00\x00\x01\x09\xF0", 6);
    const std::string slice = std::string("\x00\x00\x00\x01\x65\x88", 6) + std::string(4, '\x01');
    // After type 06 and payload type 05 comes the payload size, written as bytes of 255 and a
    // remainder: 16 + 300 = 316 = 255 + 61, hence FF 3D.
    std::string sei("\x00\x00\x00\x01\x06\x05\xFF\x3D", 8);
    sei += std::string("\x56\x77\xC2\x77\xF3\x58\x47\x48\x89\x97\x9F\x39\xEC\xFD\xF1\xB9", 16);
    sei += userData + "\x80";
    // 8 bytes of start code and header, 16 of identifier, 300 of user data and the closing 0x80.
    ASSERT_EQ(sei.size(), 325u);
    EXPECT_EQ(samples[0].bytes, delimiter + sei + slice);
    EXPECT_EQ(samples[1].bytes,
              delimiter + std::string("\x00\x00\x00\x01\x65\x88", 6) + std::string(4, '\x02'));
}

TEST_F(H264EncoderTest, AUnitWithoutSliceOrSeiGoesOutUnchanged) {
    VIDEOCONFIG config = Config(width_, height_);
    ASSERT_EQ(Start(config), 0);
    // A sequence and a picture parameter set (types 7 and 8) with start codes of different length.
    // There is no slice to put an SEI in front of, so the user data is not inserted and the unit
    // keeps its bytes.
    const std::string parameterSets("\x00\x00\x00\x01\x67\x64\x00\x1E\x00\x00\x01\x68\xEE", 13);
    library_.queueUnit(0, reinterpret_cast<const std::uint8_t*>(parameterSets.data()),
                       static_cast<std::uint32_t>(parameterSets.size()), 0, 0, kTicks - 1);
    ASSERT_EQ(Picture(0, "some user data"), 0);
    auto samples = output_->Named("OnSample");
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].bytes, parameterSets);
}

TEST_F(H264EncoderTest, ALibraryWithholdingOutputIsRefusedAtTheLimitWithoutWaiting) {
    VIDEOCONFIG config = Config(width_, height_);
    ASSERT_EQ(Start(config), 0);
    encoder_->SetDescriptorWaitLimit(0);  // a take that waited would hang the test
    // Nothing is queued or echoed, so each picture stays pending. At 250 the limit is reached: the
    // next picture is refused before the library is called, and the count of PutFrame calls stays
    // at 250.
    for (int i = 0; i < 250; ++i) ASSERT_EQ(Picture(i), 0) << i;
    EXPECT_EQ(Picture(250), KelixResult::kCodecSampleDifferenceExceeded);
    EXPECT_EQ(library_.Count("h264OutVideoPutFrame"), 250);
}

TEST_F(H264EncoderTest, AUnitThatCannotBeRetimedIsDroppedAndReported) {
    VIDEOCONFIG config = Config(width_, height_);
    ASSERT_EQ(Start(config), 0);
    const std::string unit("\x00\x00\x00\x01\x65\x88\x10", 7);
    // Two units for a single picture: the first takes the picture's time, and none is left for the
    // second.
    for (int k = 0; k < 2; ++k)
        library_.queueUnit(0, reinterpret_cast<const std::uint8_t*>(unit.data()), 7, 0, 0,
                           kTicks - 1);
    // Encode still returns 0; the dropped unit is reported through OnError alone.
    ASSERT_EQ(Picture(0), 0);
    EXPECT_EQ(output_->Named("OnSample").size(), 1u);
    auto errors = output_->Named("OnError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, KelixResult::kDecoderInternal);  // more out than went in
}

TEST_F(H264EncoderTest, UninitialiseFreesTheInstanceAndUnloadsTheLibrary) {
    VIDEOCONFIG config = Config(width_, height_);
    ASSERT_EQ(Start(config), 0);
    // A second Initialise keeps the library the instance runs in.
    EXPECT_EQ(encoder_->Initialise(parameters_, output_), KelixResult::kEncoderAlreadyInitialised);
    library_.echo(1);
    // Works after the refused Initialise, which shows that the running instance was left
    // untouched.
    ASSERT_EQ(Picture(0), 0);
    EXPECT_EQ(output_->Named("OnSample").size(), 1u);
    EXPECT_EQ(encoder_->Uninitialise(), 0);
    EXPECT_EQ(library_.Count("h264OutVideoFree"), 1);
    EXPECT_EQ(encoder_->Module(), nullptr);
    // Counted after Uninitialise, so any growth could come only from the Flush that follows.
    const std::size_t calls = output_->Calls().size();
    encoder_->Flush();  // neither instance nor output callback: nothing happens
    EXPECT_EQ(library_.Count("h264OutVideoFlush"), 0);
    EXPECT_EQ(output_->Calls().size(), calls);
}

}  // namespace
