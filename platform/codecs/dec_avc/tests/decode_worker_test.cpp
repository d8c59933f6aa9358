// The H.264 decoder stand-in's decode thread against ffmpeg's own decode: the
// pictures in order, also after a reset mid-stream and after the end of the
// stream; a picture with bytes inverted inside its slice marked damaged, no other.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codecs/dec_avc/decode_worker.h"
#include "testing/support/test_support.h"

namespace {

using namespace platform::codecs;

std::string Ffmpeg(const std::string& arguments) {
    return kelix_test::CommandOutput("ffmpeg -nostdin -v error " + arguments);
}

// Access units of an Annex B stream written with access unit delimiters.
std::vector<std::string> AccessUnits(const std::string& stream) {
    const std::string aud("\x00\x00\x00\x01\x09", 5);
    std::vector<std::string> units;
    size_t at = stream.find(aud);
    while (at != std::string::npos) {
        const size_t next = stream.find(aud, at + aud.size());
        units.push_back(stream.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    return units;
}

// Where each unit begins in `stream`, as AccessUnits cuts it.
std::vector<int64_t> UnitPositions(const std::string& stream) {
    const std::string aud("\x00\x00\x00\x01\x09", 5);
    std::vector<int64_t> positions;
    for (size_t at = stream.find(aud); at != std::string::npos; at = stream.find(aud, at + 1))
        positions.push_back(int64_t(at));
    return positions;
}

// The unit's first slice: where its NAL unit's payload begins and ends (0, 0 without one).
std::pair<size_t, size_t> FirstSlice(const std::string& unit) {
    const std::string start("\x00\x00\x01", 3);
    for (size_t at = unit.find(start); at != std::string::npos; at = unit.find(start, at + 3)) {
        const int type = unit[at + 3] & 0x1F;
        if (type != 1 && type != 5) continue;
        const size_t end = unit.find(start, at + 3);
        return {at + 4, end == std::string::npos ? unit.size() : end};
    }
    return {0, 0};
}

// nal_ref_idc of the unit's first slice.
int SliceReference(const std::string& unit) {
    const auto slice = FirstSlice(unit);
    return slice.second > 0 ? (uint8_t(unit[slice.first - 1]) >> 5) & 3 : -1;
}

// The unit with 16 bytes of its first slice inverted, in the middle of its payload: past
// the slice header, inside the macroblocks.
std::string Damaged(const std::string& unit) {
    std::string out = unit;
    const auto slice = FirstSlice(unit);
    const size_t middle = (slice.first + slice.second) / 2;
    for (size_t i = middle; i < middle + 16 && i < slice.second; ++i) out[i] = char(~out[i]);
    return out;
}

// A yuv420p picture's planes packed without padding, as ffmpeg writes raw video.
std::string Packed(const AVFrame& f) {
    std::string out;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? (f.width + 1) / 2 : f.width, h = p ? (f.height + 1) / 2 : f.height;
        for (int y = 0; y < h; ++y) {
            out.append(reinterpret_cast<const char*>(f.data[p] + y * f.linesize[p]), size_t(w));
        }
    }
    return out;
}

// Takes every ready picture, packed.
std::vector<std::string> TakeAll(DecodeWorker& worker) {
    std::vector<std::string> pictures;
    while (AVFrame* f = worker.TakeReady()) {
        EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
        pictures.push_back(Packed(*f));
        av_frame_free(&f);
    }
    return pictures;
}

class DecodeWorkerTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 320, kHeight = 240, kPictures = 50;
    static constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;

    static void SetUpTestSuite() {
        folder_ = new kelix_test::TempFolder("dec_avc_worker");
        const std::string file = folder_->Join("in.h264");
        Ffmpeg(
            "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 -bf 2 "
            "-x264-params aud=1 -f h264 -y " +
            file);
        units_ = AccessUnits(kelix_test::ReadFile(file));
        const std::string raw =
            Ffmpeg("-i " + file + " -fps_mode passthrough -pix_fmt yuv420p -f rawvideo -");
        for (size_t at = 0; at + kPictureBytes <= raw.size(); at += kPictureBytes) {
            expected_.push_back(raw.substr(at, kPictureBytes));
        }
    }
    static void TearDownTestSuite() { delete folder_; }

    void Send(DecodeWorker& worker, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            ASSERT_TRUE(worker.Send(reinterpret_cast<const uint8_t*>(units_[i].data()),
                                    uint32_t(units_[i].size())));
        }
    }

    // The pictures, by their order out, that a worker marks damaged in decoding `units`.
    static std::vector<int> MarkedDamaged(const std::vector<std::string>& units) {
        DecodeWorker worker;
        EXPECT_TRUE(worker.Open());
        std::vector<int> marked;
        int order = 0;
        const auto take = [&] {
            while (AVFrame* f = worker.TakeReady()) {
                if (f->decode_error_flags != 0) marked.push_back(order);
                ++order;
                av_frame_free(&f);
            }
        };
        for (const std::string& unit : units) {
            EXPECT_TRUE(
                worker.Send(reinterpret_cast<const uint8_t*>(unit.data()), uint32_t(unit.size())));
            take();
        }
        worker.Drain();
        take();
        EXPECT_EQ(order, int(units.size()));
        return marked;
    }

    static inline kelix_test::TempFolder* folder_ = nullptr;
    static inline std::vector<std::string> units_;
    static inline std::vector<std::string> expected_;
};

TEST_F(DecodeWorkerTest, PicturesInOrderAlsoAfterAResetAndAfterTheEnd) {
    ASSERT_EQ(units_.size(), size_t(kPictures));
    ASSERT_EQ(expected_.size(), size_t(kPictures));
    DecodeWorker worker;
    ASSERT_TRUE(worker.Open());

    // The whole stream, taking pictures while sending as a decoder node does.
    std::vector<std::string> got;
    for (size_t i = 0; i < units_.size(); ++i) {
        Send(worker, i, i + 1);
        for (auto& p : TakeAll(worker)) got.push_back(std::move(p));
    }
    EXPECT_EQ(worker.Drain(), size_t(kPictures) - got.size());
    for (auto& p : TakeAll(worker)) got.push_back(std::move(p));
    ASSERT_EQ(got.size(), size_t(kPictures));
    for (int i = 0; i < kPictures; ++i) EXPECT_TRUE(got[i] == expected_[i]) << "picture " << i;

    // After the end, units are ignored until a reset.
    Send(worker, 0, 5);
    EXPECT_EQ(worker.Drain(), 0u);
    EXPECT_EQ(worker.ReadyCount(), 0u);

    // A reset with units queued and pictures waiting drops them all; decoding
    // then starts again at the second group of pictures.
    worker.Reset();
    Send(worker, 0, 12);
    worker.Reset();
    EXPECT_EQ(worker.ReadyCount(), 0u);
    Send(worker, 25, units_.size());
    worker.Drain();
    got = TakeAll(worker);
    ASSERT_EQ(got.size(), size_t(kPictures - 25));
    for (int i = 25; i < kPictures; ++i) {
        EXPECT_TRUE(got[i - 25] == expected_[i]) << "picture " << i;
    }
}

// Bytes inverted inside the slice of one picture, one no other refers to and a reference
// picture: ffmpeg logs the damage it conceals, and the worker marks that picture damaged,
// as the decoder's frame threads decode it, and no other (those that refer to the
// reference picture decode without error). The picture is found by where its unit lies in
// the stream, which ffmpeg gives with each picture it puts out. The clean stream marks none.
TEST_F(DecodeWorkerTest, APictureWithADamagedSliceIsMarkedDamagedAndNoOther) {
    ASSERT_EQ(units_.size(), size_t(kPictures));
    EXPECT_EQ(MarkedDamaged(units_), std::vector<int>{});

    const std::string clean = folder_->Join("in.h264");
    const std::vector<int64_t> positions = UnitPositions(kelix_test::ReadFile(clean));
    ASSERT_EQ(positions.size(), units_.size());
    std::istringstream probed(kelix_test::CommandOutput(
        "ffprobe -v error -threads 1 -show_entries frame=pkt_pos -of csv=p=0 " + clean));
    std::vector<int64_t> out_order;
    for (std::string line; std::getline(probed, line);)
        if (!line.empty()) out_order.push_back(std::atoll(line.c_str()));
    ASSERT_EQ(out_order.size(), units_.size());

    for (const bool reference : {false, true}) {
        size_t unit = 1;
        while (unit < units_.size() && (SliceReference(units_[unit]) != 0) == !reference) ++unit;
        ASSERT_LT(unit, units_.size());
        std::vector<std::string> units = units_;
        units[unit] = Damaged(units[unit]);
        std::string stream;
        for (const std::string& u : units) stream += u;
        const std::string file = folder_->Join("damaged.h264");
        kelix_test::WriteFile(file, stream);
        const std::string log = kelix_test::CommandOutput(
            "ffmpeg -nostdin -hide_banner -threads 1 -i " + file + " -f null - 2>&1");
        EXPECT_NE(log.find("concealing"), std::string::npos) << log;

        const auto out = std::find(out_order.begin(), out_order.end(), positions[unit]);
        ASSERT_NE(out, out_order.end());
        const int picture = int(out - out_order.begin());
        EXPECT_EQ(MarkedDamaged(units), std::vector<int>{picture})
            << "unit " << unit << (reference ? ", a reference picture" : "");
    }
}

// Damaged input (pictures without their key picture, a unit cut short) is told through
// the results alone: the library writes nothing to the host's error stream, where its
// messages came in pieces and broke the host's own lines.
TEST_F(DecodeWorkerTest, DamagedInputWritesNothingToTheErrorStream) {
    ASSERT_EQ(units_.size(), size_t(kPictures));
    const std::string log = folder_->Join("stderr.txt");
    const int saved = dup(2);
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, 2), 2);
    {
        DecodeWorker worker;
        if (worker.Open()) {
            Send(worker, 3, 12);
            const std::string cut = units_[25].substr(0, units_[25].size() / 2);
            worker.Send(reinterpret_cast<const uint8_t*>(cut.data()), uint32_t(cut.size()));
            Send(worker, 26, 30);
            worker.Drain();
            TakeAll(worker);
        }
    }
    dup2(saved, 2);
    close(saved);
    close(file);
    EXPECT_EQ(kelix_test::ReadFile(log), "");
}

}  // namespace
