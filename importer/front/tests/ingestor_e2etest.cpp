// A clip from a server-URL file through the importer's selectors: open, file
// information, synchronous and asynchronous frames against ffmpeg's decode,
// audio against ffmpeg's, peaks, close; with the file test source behind the
// decode pipeline.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "importer/base/pipeline_codec.h"
#include "importer/base/tests/host_frame_support.h"
#include "importer/front/ingestor.h"
#include "importer/front/tests/front_test_source.h"
#include "platform/hostsdk/import_host.h"

namespace {

using hostsdk::ImportHost;
using PRIM::ImportEntry;

using hostframe::Psnr;

// The picture of a host frame, top row first, without row padding.
std::string TopDown(hostsdk::HostFrame frame) {
    // The host stores the bottom row first, so the loop starts at row height - 1 and ends at 0.
    // Rows are found by their rowBytes stride but only width * 4 bytes of each are copied: a
    // 320x240 frame gives 307200 bytes whatever its padding, the layout of ffmpeg's raw bgra
    // output.
    auto* f = static_cast<hostsdk::ImportFrame*>(frame);
    const int32_t width = f->bounds.right - f->bounds.left;
    const int32_t height = f->bounds.bottom - f->bounds.top;
    std::string out;
    for (int32_t r = height - 1; r >= 0; --r) {
        const auto* row = f->pixels.data() + size_t(r) * size_t(f->rowBytes);
        out.append(reinterpret_cast<const char*>(row), size_t(width) * 4);
    }
    return out;
}

// Each test gets a fresh host, a running importer and newly encoded media in its own folder. Open
// and Close drive the selectors in the order a host would, and the records they fill stay in the
// members, so that a test can pass open_.privateData on to further selectors.
class ClipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DPIPEL::SetCodecFolder(u"" KELIX_CODEC_FOLDER_U);
        DPIPEL::RegisterSourceMaker(DPIPEL::SourceKind::Hls, &fronttest::FrontTestSource::Make);
    }
    void SetUp() override {
        // Set before selector 0 runs, so that an importer reading this variable at its start
        // already finds the test's folder.
        setenv("XDG_CACHE_HOME", folder_.Path().c_str(), 1);
        host_ = &ImportHost::Reset();
        // With padding, rowBytes is larger than width * 4, so code that took the two for equal
        // would give a skewed picture and fail the PSNR checks.
        host_->rowPad = 64;
        fronttest::FrontTestSource::withAudio = true;
        ASSERT_EQ(ImportEntry(0, host_->Standard(), nullptr, nullptr), 0);
        video_ = folder_.Join("v.h264");
        // Two seconds at 25 frames a second make the 50 frames the tests count on. A key frame
        // comes at least every 25 frames, and B-frames make decoding order differ from display
        // order, so seeking and reordering are both exercised.
        Run("-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 -bf 2 "
            "-x264-params aud=1 -f h264 -y " +
            video_);
        Run("-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 2 -c:a aac -f adts -y " +
            video_ + ".aac");
        zsu_ = folder_.Join("clip.zsu");
        kelix_test::WriteFile(zsu_, "file:" + video_ + "?w=320&h=240&mode=0&assetId=AB12\n");
    }
    // Shutdown comes first because the importer may hold suites and handles until then; only
    // afterwards must the counts balance. A test that leaves a clip open or a frame undisposed
    // therefore fails here and not in its own body.
    void TearDown() override {
        ImportEntry(1, host_->Standard(), nullptr, nullptr);
        EXPECT_TRUE(host_->SuitesBalanced());
        EXPECT_EQ(host_->LiveHandles(), 0);
        EXPECT_EQ(host_->LiveFrames(), 0);
    }
    // Returns what ffmpeg writes to standard output, which is the raw picture or sound when the
    // arguments end in "-". A failing command is recorded with its arguments but does not stop the
    // test, since a fatal assertion cannot be used in a function that returns a value.
    static std::string Run(const std::string& arguments) {
        int status = 0;
        std::string out =
            kelix_test::CommandOutput("ffmpeg -hide_banner -v error " + arguments, &status);
        EXPECT_EQ(status, 0) << arguments;
        return out;
    }
    hostsdk::Result Call(int32_t selector, void* p1, void* p2) {
        return ImportEntry(selector, host_->Standard(), p1, p2);
    }
    // Selectors 39, 37 and 46 as a host runs them for stream 0.
    void Open() {
        // The record keeps only a pointer to the text, so the text lives in a member and outlasts
        // this function.
        wide_ = TK::Utf8ToUtf16(zsu_);
        open_.path = wide_.c_str();
        open_.fileHandle = -1;
        open_.importerId = 7;
        ASSERT_EQ(Call(39, &handle_, &open_), 0);
        // Selector 39 supplies the private data by which the later selectors find the clip, so it
        // has to run before 37 and 46.
        info_.privateData = open_.privateData;
        ASSERT_EQ(Call(37, nullptr, &info_), 0);
        async_.privateData = open_.privateData;
        ASSERT_EQ(Call(46, &async_, nullptr), 0);
        ASSERT_NE(async_.entry, nullptr);
    }
    void Close() { ASSERT_EQ(Call(9, &handle_, open_.privateData), 0); }
    // Frame 25 gives exactly one second of ticks. The product is formed in 64 bits and before the
    // division, so that neither overflow nor an early rounding shifts the time.
    int64_t Ticks(int frame) const { return int64_t(frame) * hostsdk::kImportTicksPerSecond / 25; }

    kelix_test::TempFolder folder_{"front_clip"};
    ImportHost* host_ = nullptr;
    std::string video_, zsu_;
    std::u16string wide_;
    hostsdk::OpenFileRecord open_{};
    hostsdk::FileInfoRecord info_{};
    hostsdk::AsyncSourceRecord async_{};
    int64_t handle_ = -1;
};

TEST_F(ClipTest, InformationFramesAudioAndPeaks) {
    Open();
    EXPECT_EQ(info_.hasVideo, 1);
    EXPECT_EQ(info_.hasAudio, 1);
    EXPECT_EQ(info_.width, 320);
    EXPECT_EQ(info_.height, 240);
    EXPECT_EQ(info_.depth, 24);
    EXPECT_EQ(info_.rate, 25);
    EXPECT_EQ(info_.scale, 1);
    EXPECT_EQ(info_.frameCount, 50);
    EXPECT_EQ(info_.duration, 50);
    EXPECT_EQ(info_.channels, 2);
    EXPECT_EQ(info_.sampleRate, 48000.0f);
    EXPECT_EQ(info_.sampleType, 3);
    // A frame lasts 40 ms, so 0.4 of one is 16 ms: 48000 * 2016 / 1000 = 96768 sample frames.
    EXPECT_EQ(info_.sampleFrames, 48000 * (2000 + 16) / 1000);  // the video's end plus 0.4 frame
    EXPECT_EQ(info_.asyncCapable, 1);
    EXPECT_EQ(info_.growing, 0);
    EXPECT_EQ(fronttest::FrontTestSource::opens.back().tag,
              uint32_t(PRIM::DataOf(open_.privateData)->clipId));

    hostsdk::FrameSizeRecord size{open_.privateData};
    ASSERT_EQ(Call(45, &size, nullptr), 0);
    EXPECT_EQ(size.width, 320);
    EXPECT_EQ(size.height, 240);
    // The clip offers one size, at index 0; index 1 is past the end and is answered with 5.
    size.sizeIndex = 1;
    EXPECT_EQ(Call(45, &size, nullptr), 5);

    // Passthrough writes each decoded frame once, without repeating or dropping any, so frame f
    // starts at byte f * 307200. The size check below confirms this before any slice is taken.
    const std::string expected =
        Run("-i " + video_ + " -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const size_t frameBytes = 320 * 240 * 4;
    ASSERT_EQ(expected.size(), 50 * frameBytes);
    const hostsdk::FrameRequest request{320, 240, hostsdk::kPixelFormatBgra};
    // The order mixes neighbours, a jump ahead into the second group of pictures, steps back and
    // the last frame, so that an answer cannot rely on sequential reading.
    for (int f : {0, 1, 30, 3, 49, 12}) {
        hostsdk::HostFrame frame = nullptr;
        hostsdk::FrameRecord record{};
        record.privateData = open_.privateData;
        record.time = Ticks(f);
        record.request = &request;
        record.outFrame = &frame;
        ASSERT_EQ(Call(47, nullptr, &record), 0);
        ASSERT_NE(frame, nullptr);
        // A PSNR limit is used instead of equality because two conversions from YUV to BGRA may
        // round differently.
        EXPECT_GE(Psnr(TopDown(frame), expected.substr(size_t(f) * frameBytes, frameBytes)), 45.0)
            << "frame " << f;
        // The frame belongs to the caller once it is handed out; without this, TearDown would
        // count it as live.
        hostsdk::ImportHost::DisposeFrame(static_cast<hostsdk::ImportFrame*>(frame));
    }

    // Asynchronous: start three frames, complete them one per call.
    for (int f : {40, 5, 20}) {
        hostsdk::AsyncStartRecord start{};
        start.context = async_.context;
        start.frame.time = Ticks(f);
        start.frame.request = &request;
        ASSERT_EQ(async_.entry(0, &start), 0);
    }
    for (int f : {40, 5, 20}) {
        hostsdk::HostFrame frame = nullptr;
        hostsdk::FrameRecord complete{};
        complete.context = async_.context;
        complete.time = Ticks(f);
        complete.request = &request;
        complete.outFrame = &frame;
        // Any value but 0 lets the loop begin. It polls up to 500 times with 10 ms between, about
        // five seconds, before the frame counts as missing.
        hostsdk::Result r = 3;
        for (int tries = 0; tries < 500 && r != 0; ++tries) {
            r = async_.entry(3, &complete);
            if (r != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(r, 0) << "frame " << f;
        EXPECT_GE(Psnr(TopDown(frame), expected.substr(size_t(f) * frameBytes, frameBytes)), 45.0)
            << "frame " << f;
        hostsdk::ImportHost::DisposeFrame(static_cast<hostsdk::ImportFrame*>(frame));
    }
    // A frame in the host's cache is answered from there.
    const int hits = host_->cacheHits;
    hostsdk::AsyncStartRecord again{};
    again.context = async_.context;
    again.frame.time = Ticks(40);
    again.frame.request = &request;
    ASSERT_EQ(async_.entry(0, &again), 0);
    EXPECT_EQ(host_->cacheHits, hits + 1);
    // Frame 44 has not been requested before, so it is started and then cancelled by the same
    // time. Entry 2 then ends the asynchronous source, which has to happen before the clip is
    // closed below.
    hostsdk::AsyncCancelRecord cancel{async_.context, {}, Ticks(44)};
    again.frame.time = Ticks(44);
    ASSERT_EQ(async_.entry(0, &again), 0);
    ASSERT_EQ(async_.entry(1, &cancel), 0);
    ASSERT_EQ(async_.entry(2, async_.context), 0);

    // Audio equals ffmpeg's s16 decode scaled by 1/32768.
    const std::string pcm = Run("-i " + video_ + ".aac -f s16le -");
    const uint32_t n = 65536;
    std::vector<float> left(n), right(n);
    float* buffers[2] = {left.data(), right.data()};
    hostsdk::AudioRecord audio{0, n, buffers, open_.privateData};
    ASSERT_EQ(Call(25, nullptr, &audio), 0);
    const auto* values = reinterpret_cast<const int16_t*>(pcm.data());
    // The PCM is interleaved, left then right, two bytes a sample, so pcm.size() / 2 is the number
    // of samples and the second condition stops before its end. Only the first 48000 of the 65536
    // frames are compared.
    for (size_t j = 0; j < 48000 && 2 * j + 1 < pcm.size() / 2; ++j) {
        // Exact equality holds because a 16-bit integer fits a float and dividing by a power of
        // two loses nothing.
        ASSERT_EQ(left[j], values[2 * j] / 32768.0f) << j;
        ASSERT_EQ(right[j], values[2 * j + 1] / 32768.0f) << j;
    }

    // Peaks of mode 1: a wave starting at 0.5 and -0.5.
    std::vector<float> max0(4), max1(4), min0(4), min1(4);
    float* maximum[2] = {max0.data(), max1.data()};
    float* minimum[2] = {min0.data(), min1.data()};
    hostsdk::PeaksRecord peaks{open_.privateData, {}, 0, {}, 4, maximum, minimum};
    ASSERT_EQ(Call(49, nullptr, &peaks), 0);
    EXPECT_FLOAT_EQ(max0[0], 0.5f);
    EXPECT_FLOAT_EQ(min1[0], -0.5f);
    EXPECT_GT(max0[1], 0.5f);

    hostsdk::TimecodeRecord timecode{};
    timecode.privateData = open_.privateData;
    EXPECT_EQ(Call(52, nullptr, &timecode), 12);  // the test media carry no timecode
    EXPECT_EQ(timecode.valid, 0);

    EXPECT_EQ(PRIM::ProcessImporter()->ClipCount(), 1u);
    Close();
    EXPECT_EQ(PRIM::ProcessImporter()->ClipCount(), 0u);
}

// The host is told that the frame cannot be had, never handed a black picture.
TEST_F(ClipTest, ASynchronousFrameThatNeverComesIsNotReady) {
    Open();
    const hostsdk::FrameRequest request{320, 240, hostsdk::kPixelFormatBgra};
    hostsdk::HostFrame frame = nullptr;
    hostsdk::FrameRecord record{};
    record.privateData = open_.privateData;
    // Frame 5000 would lie at 200 seconds in a clip of two.
    record.time = Ticks(5000);  // far past the end
    record.request = &request;
    record.outFrame = &frame;
    EXPECT_EQ(Call(47, nullptr, &record), hostsdk::kImportFrameNotReady);
    EXPECT_EQ(frame, nullptr);
    // Runs only if the expectation above has failed, and keeps that failure from causing a second
    // one in the live-frame count.
    if (frame != nullptr) hostsdk::ImportHost::DisposeFrame(static_cast<hostsdk::ImportFrame*>(frame));
    Close();
}

TEST_F(ClipTest, OrientationsOneAndThreeSwapTheSize) {
    for (int orientation : {1, 2, 3}) {
        SCOPED_TRACE(orientation);
        // A file of its own each time: the file manager keeps a path's stream set.
        zsu_ = folder_.Join("turned" + std::to_string(orientation) + ".zsu");
        kelix_test::WriteFile(zsu_, "file:" + video_ + "?w=320&h=240&mode=0&orient=" +
                                        std::to_string(orientation) + "\n");
        // The records are cleared so that a size or private data left from the previous round
        // cannot pass for this round's answer.
        open_ = {};
        info_ = {};
        handle_ = -1;
        Open();
        const bool turned = orientation != 2;
        EXPECT_EQ(info_.width, turned ? 240 : 320);
        EXPECT_EQ(info_.height, turned ? 320 : 240);
        // Selector 45 has to report the same turned size as selector 37, or the host would request
        // frames of the wrong shape.
        hostsdk::FrameSizeRecord size{open_.privateData};
        ASSERT_EQ(Call(45, &size, nullptr), 0);
        EXPECT_EQ(size.width, info_.width);
        EXPECT_EQ(size.height, info_.height);
        Close();
    }
}

// A growing presentation in use has its server-URL file touched on the
// file manager's timer; a complete one does not.
TEST_F(ClipTest, GrowingPresentationsTouchTheirFile) {
    namespace fs = std::filesystem;
    for (uint64_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        PRIM::ProcessImporter()->Files().SetInterval(1);
        open_ = {};
        info_ = {};
        handle_ = -1;
        Open();
        // A day-old time makes a touch unmistakable, since the file was written only moments ago.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
        fs::last_write_time(zsu_, old);
        PRIM::ingestor* importer = PRIM::ProcessImporter();
        importer->Queue()->Send(236, uint64_t(PRIM::DataOf(open_.privateData)->clipId), mode,
                                nullptr);
        // A touch is waited for generously (a loaded machine); its absence for 3 s.
        bool touched = false;
        // Mode 2 waits up to 600 * 100 ms, a minute, and leaves at the first touch; mode 1 must
        // stay untouched for all 30 steps.
        for (int i = 0; i < (mode == 2 ? 600 : 30) && !touched; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            touched = fs::last_write_time(zsu_) != old;
        }
        EXPECT_EQ(touched, mode == 2);
        importer->Queue()->Send(237, uint64_t(PRIM::DataOf(open_.privateData)->clipId), 0, nullptr);
        Close();
    }
}

TEST_F(ClipTest, PresentationReportsReachTheFileManager) {
    Open();
    const int32_t clipId = PRIM::DataOf(open_.privateData)->clipId;
    PRIM::ingestor* importer = PRIM::ProcessImporter();
    importer->Queue()->Send(236, uint64_t(clipId), 2, nullptr);
    importer->Queue()->Send(236, 999999, 2, nullptr);  // an unknown clip is ignored
    uint8_t growing = 0;
    // The answer is written through the pointer passed as an integer, and it is read on the next
    // line, so the call must have finished by the time it returns.
    importer->Files().SendPath(PRIM::MSG_FM_IS_GROWING, wide_,
                               reinterpret_cast<uint64_t>(&growing));
    EXPECT_EQ(growing, 1);
    importer->Queue()->Send(237, uint64_t(clipId), 0, nullptr);
    // The first closing message finds the path's record and the second no longer does. The clip
    // itself must still close normally afterwards.
    EXPECT_EQ(importer->Files().SendPath(PRIM::MSG_FM_CLOSED, wide_, 0), 0x32490000u);
    EXPECT_EQ(importer->Files().SendPath(PRIM::MSG_FM_CLOSED, wide_, 0),
              DPIPEL::Result::kMissingInformation);
    Close();
}

}  // namespace
