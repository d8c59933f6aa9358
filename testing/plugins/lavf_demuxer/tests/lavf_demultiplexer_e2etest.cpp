// The libavformat test reader on ffmpeg-made files: what it reports of the
// input, and its records written out again and read back by ffmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "contract/codec_enums.h"
#include "contract/sample_queue.h"
#include "contract/sample_record.h"
#include "testing/plugins/lavf_demuxer/lavf_demultiplexer.h"
#include "testing/support/test_support.h"

namespace {

using lavfdemux::LAVFDEMULTIPLEXER;

std::string Ffmpeg(const std::string& arguments) {
    return "ffmpeg -hide_banner -loglevel error -y " + arguments;
}

struct Records {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> bytes;  // (type, index)
    std::vector<std::pair<std::uint32_t, std::int64_t>> order;             // (type, start)
    // What the reader reported right after Open.
    std::int32_t videoType = 0, frameRate = 0, audioType = 0, sampleRate = 0, smpteType = 0;
    VIDEOCONFIG video;
    AUDIOCONFIG audio;
    SMPTECONFIG::SMPTECONFIG smpte;
};

// Opens the file and takes every record until the reader ends the pair.
std::int32_t ReadAll(LAVFDEMULTIPLEXER& reader, const std::string& url, Records& records) {
    IKelixTypedSampleQueuePair* pair = TYPEDSAMPLEQUEUEPAIR::Create();
    pair->AddRef();
    pair->SetWaitLimit(10000);
    for (int i = 0; i < 16; ++i) {
        auto* record = new KELIX::TYPEDSAMPLE();
        record->Construct();
        pair->PushSecond(record);
    }
    std::int32_t result = reader.Open(url.c_str(), nullptr, pair);
    if (result >= 0)
        result = reader.GetVideo(&records.videoType, &records.frameRate, &records.video);
    if (result >= 0)
        result = reader.GetAudio(&records.audioType, &records.sampleRate, &records.audio);
    if (result >= 0) result = reader.GetSmpte(&records.smpteType, &records.smpte);
    while (result >= 0) {
        KELIX::TYPEDSAMPLE* record = pair->PopFirstWait();
        if (record == nullptr) break;
        const auto& payload = record->body.payload;
        records.bytes[{record->type, record->index}].append(payload.Data(), payload.Count());
        records.order.emplace_back(record->type, record->body.start);
        pair->PushSecond(record);
    }
    reader.Close();
    while (KELIX::TYPEDSAMPLE* record = pair->PopSecond()) delete record;
    while (KELIX::TYPEDSAMPLE* record = pair->PopFirst()) delete record;
    pair->Release();
    return result;
}

class LavfReaderTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name, const std::string& arguments) {
        const std::string path = folder.Join(name);
        EXPECT_EQ(std::system(Ffmpeg(arguments + " " + kelix_test::Quote(path)).c_str()), 0);
        return path;
    }
    std::string Probe(const std::string& arguments) {
        return kelix_test::CommandOutput("ffprobe -v error " + arguments);
    }
    kelix_test::TempFolder folder{"kelix_lavf_reader"};
};

TEST_F(LavfReaderTest, MovWithAacAndTimecodeGivesAnnexBAdtsAndTimecodes) {
    const std::string mov =
        Make("in.mp4",
             "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=sample_rate=48000 "
             "-t 2 -map 0:v -map 1:a -c:v libx264 -preset veryfast -g 25 -c:a aac -ac 2 "
             "-metadata:s:a:0 language=deu -timecode 01:02:03:04");
    LAVFDEMULTIPLEXER reader;
    reader.AddRef();
    Records records;
    ASSERT_EQ(ReadAll(reader, "file://" + mov, records), 0);

    const VIDEOCONFIG& video = records.video;
    EXPECT_EQ(records.videoType, CODEC::VIDEOTYPE_H264);
    EXPECT_EQ(records.frameRate, 1);
    std::int32_t width = 0, height = 0, x = 0, y = 0;
    ASSERT_TRUE(video.GetDimensions(width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    ASSERT_TRUE(video.GetImageAspect(x, y));
    EXPECT_EQ(x * 9, y * 16);
    std::uint32_t frames = 0;
    ASSERT_TRUE(video.GetUnsigned4(frames));
    EXPECT_EQ(frames, 50u);
    const AUDIOCONFIG& audio = records.audio;
    EXPECT_EQ(records.audioType, CODEC::AUDIOTYPE_AAC);
    EXPECT_EQ(records.sampleRate, 48000);
    ASSERT_EQ(audio.GetTrackCount(), 1);
    EXPECT_STREQ(audio.GetTrack(0)->GetLanguage(), "deu");
    EXPECT_EQ(records.smpteType, CODEC::SMPTETYPE_BCD4);

    // The video records are an Annex B stream with the file's pictures.
    const std::string h264 = folder.Join("v.h264"), aac = folder.Join("a.aac");
    ASSERT_TRUE(kelix_test::WriteFile(h264, records.bytes[{1, 0}]));
    ASSERT_TRUE(kelix_test::WriteFile(aac, records.bytes[{2, 0}]));
    auto md5 = [](const std::string& input) {
        return kelix_test::CommandOutput(Ffmpeg(input + " -map 0:v -f md5 -"));
    };
    EXPECT_EQ(md5("-f h264 -i " + kelix_test::Quote(h264)), md5("-i " + kelix_test::Quote(mov)));
    // The audio records are ADTS frames ffprobe reads as the file's AAC.
    EXPECT_EQ(Probe("-f aac -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                    kelix_test::Quote(aac)),
              "aac,48000,2\n");
    EXPECT_EQ(Probe("-count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                    kelix_test::Quote(aac)),
              Probe("-select_streams a -count_packets -show_entries stream=nb_read_packets -of "
                    "csv=p=0 " +
                    kelix_test::Quote(mov)));

    // Every frame's timecode just before it, counted from the file's.
    std::size_t timecodes = 0;
    for (std::size_t i = 0; i < records.order.size(); ++i) {
        if (records.order[i].first != 1) continue;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(records.order[i - 1].first, 3u);
        EXPECT_EQ(records.order[i - 1].second, records.order[i].second);
        ++timecodes;
    }
    EXPECT_EQ(timecodes, 50u);
    const std::string& bcd = records.bytes[std::make_pair(3u, 0u)];
    ASSERT_EQ(bcd.size(), 200u);
    EXPECT_EQ(bcd.substr(0, 4), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(LavfReaderTest, PcmTypesByWidthAndOrder) {
    const struct {
        const char* codec;
        std::int32_t type;
    } cases[] = {
        {"pcm_s16le", CODEC::AUDIOTYPE_PCM16_LE}, {"pcm_s24le", CODEC::AUDIOTYPE_PCM24_LE},
        {"pcm_s32le", CODEC::AUDIOTYPE_PCM32_LE}, {"pcm_s16be", CODEC::AUDIOTYPE_PCM16_BE},
        {"pcm_s24be", CODEC::AUDIOTYPE_PCM24_BE}, {"pcm_s32be", CODEC::AUDIOTYPE_PCM32_BE},
    };
    for (const auto& c : cases) {
        const std::string mov =
            Make(std::string(c.codec) + ".mov",
                 "-f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -c:a " + std::string(c.codec));
        LAVFDEMULTIPLEXER reader;
        reader.AddRef();
        Records records;
        ASSERT_EQ(ReadAll(reader, mov, records), 0) << c.codec;
        EXPECT_EQ(records.audioType, c.type) << c.codec;
        const std::int32_t type = records.audioType;
        const int width = type == 1 || type == 4 ? 2 : type == 2 || type == 5 ? 3 : 4;
        const std::string& pcm = records.bytes[{2, 0}];
        EXPECT_EQ(pcm.size(), 48000u * 2 * width) << c.codec;
        EXPECT_EQ(records.videoType, 0) << c.codec;
        EXPECT_EQ(records.smpteType, 0) << c.codec;
    }
}

TEST_F(LavfReaderTest, FrameRatesAndRefusals) {
    const struct {
        int numerator, denominator;
        std::int32_t code;
    } rates[] = {{25, 1, 1},  {30000, 1001, 2}, {30, 1, 3},       {24000, 1001, 4},
                 {24, 1, 5},  {50, 1, 6},       {60000, 1001, 7}, {60, 1, 8},
                 {120, 2, 8}, {15, 1, 0},       {0, 1, 0},        {25, 0, 0}};
    for (const auto& r : rates)
        EXPECT_EQ(LAVFDEMULTIPLEXER::FrameRateCode(r.numerator, r.denominator), r.code)
            << r.numerator << "/" << r.denominator;
    std::uint8_t header[7];
    const std::uint8_t config[] = {0x11, 0x90};  // AAC LC, 48 kHz, 2 channels
    ASSERT_TRUE(LAVFDEMULTIPLEXER::AdtsHeader(config, 2, 100, header));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 7),
              std::string("\xFF\xF1\x4C\x80\x0D\x7F\xFC", 7));
    EXPECT_FALSE(LAVFDEMULTIPLEXER::AdtsHeader(config, 1, 100, header));
    EXPECT_FALSE(LAVFDEMULTIPLEXER::AdtsHeader(config, 2, 0x2000, header));

    LAVFDEMULTIPLEXER reader;
    reader.AddRef();
    Records records;
    EXPECT_EQ(ReadAll(reader, folder.Join("none.mov"), records),
              static_cast<std::int32_t>(0xB0010001));
}

// What a file says of its tracks that the reader must not take for more: an MP4 track's
// "und" (undetermined, what a fragmented MP4 of a screen recorder carries) is no language;
// HEVC pictures are not handed on, but their coding is named for the job's refusal.
TEST_F(LavfReaderTest, UndeterminedLanguageAndCodingsItDoesNotHandOn) {
    const std::string picture = "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                "sine=sample_rate=48000 -t 1 -map 0:v -map 1:a -c:a aac -ac 2 ";
    const struct {
        const char* name;
        std::string arguments;
        std::int32_t videoType;      // as the reader reports it to the job
        CODEC::VIDEOTYPE described;  // the description's coding (UNKNOWN: none)
        const char* language;        // nullptr: none
    } cases[] = {
        {"fragmented.mp4",
         picture + "-c:v libx264 -preset veryfast -movflags "
                   "frag_keyframe+empty_moov+delay_moov+default_base_moof",
         CODEC::VIDEOTYPE_H264, CODEC::VIDEOTYPE_UNKNOWN, nullptr},
        {"english.mp4", picture + "-c:v libx264 -preset veryfast -metadata:s:a:0 language=eng",
         CODEC::VIDEOTYPE_H264, CODEC::VIDEOTYPE_UNKNOWN, "eng"},
        {"hevc.mp4", picture + "-c:v libx265 -x265-params log-level=error -tag:v hvc1", 0,
         CODEC::VIDEOTYPE_H265, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Make(c.name, c.arguments);
        ASSERT_EQ(kelix_test::CommandOutput(
                      "ffprobe -v error -select_streams a -show_entries stream_tags=language "
                      "-of csv=p=0 " +
                      kelix_test::Quote(file)),
                  std::string(c.language != nullptr ? c.language : "und") + "\n");
        LAVFDEMULTIPLEXER reader;
        reader.AddRef();
        Records records;
        ASSERT_EQ(ReadAll(reader, "file://" + file, records), 0);
        EXPECT_EQ(records.videoType, c.videoType);
        CODEC::VIDEOTYPE described = CODEC::VIDEOTYPE_UNKNOWN;
        records.video.GetVideoType(described);
        EXPECT_EQ(described, c.described);
        ASSERT_EQ(records.audio.GetTrackCount(), 1);
        if (c.language == nullptr)
            EXPECT_EQ(records.audio.GetTrack(0)->GetLanguage(), nullptr);
        else
            EXPECT_STREQ(records.audio.GetTrack(0)->GetLanguage(), c.language);
        // No picture of a coding it does not hand on reaches the job.
        if (c.videoType == 0) EXPECT_EQ(records.bytes.count({1, 0}), 0u);
    }
}

// The rate a stream is taken at: its average when within 1/5000 of a table rate, else its
// real base rate (dropped pictures, a hole), else none; and the turn of a display matrix.
TEST_F(LavfReaderTest, RatesNearATableRateAndTurns) {
    const struct {
        int averageNumerator, averageDenominator, realNumerator, realDenominator;
        std::int32_t code;
    } rates[] = {
        {25, 1, 25, 1, 1},                 // exact
        {4495625, 75002, 60000, 1001, 7},  // 59.94 on a 90 kHz clock
        {107910000, 1800299, 0, 1, 7},     // the same, no real rate
        {45, 2, 25, 1, 1},                 // 25p with a 1 s hole
        {42720, 1441, 30000, 1001, 2},     // a phone's dropped pictures
        {29999, 1000, 30, 1, 3},           // 30 by rounding, not 29.97
        {2997, 100, 0, 1, 2},              // 29.97 as two decimals
        {15, 1, 15, 1, 0},                 // no table rate at all
        {42720, 1441, 90000, 1, 0},        // nor a real one
    };
    for (const auto& r : rates)
        EXPECT_EQ(LAVFDEMULTIPLEXER::TakenRateCode(r.averageNumerator, r.averageDenominator,
                                                   r.realNumerator, r.realDenominator),
                  r.code)
            << r.averageNumerator << "/" << r.averageDenominator;
    const std::int32_t one = 0x10000, turn = 0x40000000;
    const std::int32_t upright[9] = {0, one, 0, -one, 0, 0, 0, 0, turn};
    const std::int32_t anticlockwise[9] = {0, -one, 0, one, 0, 0, 0, 0, turn};
    const std::int32_t half[9] = {-one, 0, 0, 0, -one, 0, 0, 0, turn};
    const std::int32_t none[9] = {one, 0, 0, 0, one, 0, 0, 0, turn};
    const std::int32_t mirror[9] = {-one, 0, 0, 0, one, 0, 0, 0, turn};
    EXPECT_EQ(LAVFDEMULTIPLEXER::RotationCode(upright), 1u);
    EXPECT_EQ(LAVFDEMULTIPLEXER::RotationCode(half), 2u);
    EXPECT_EQ(LAVFDEMULTIPLEXER::RotationCode(anticlockwise), 3u);
    EXPECT_EQ(LAVFDEMULTIPLEXER::RotationCode(none), 0u);
    EXPECT_EQ(LAVFDEMULTIPLEXER::RotationCode(mirror), 0u);
    EXPECT_EQ(LAVFDEMULTIPLEXER::RotationCode(nullptr), 0u);

    // What the description says of B pictures and chroma format.
    const struct {
        const char* name;
        const char* arguments;
        bool bFrames;
        int chroma, depth;
    } files[] = {
        {"plain.mov", "-bf 0 -pix_fmt yuv420p", false, 1, 8},
        {"bframes.mov", "-pix_fmt yuv420p", true, 1, 8},
        {"422.mov", "-bf 0 -pix_fmt yuv422p", false, 2, 8},
        {"10bit.mov", "-bf 0 -pix_fmt yuv420p10le", false, 1, 10},
    };
    for (const auto& f : files) {
        const std::string mov =
            Make(f.name, std::string("-f lavfi -i testsrc2=size=160x120:rate=25 "
                                     "-t 1 -c:v libx264 -preset veryfast ") +
                             f.arguments);
        LAVFDEMULTIPLEXER reader;
        reader.AddRef();
        Records records;
        ASSERT_EQ(ReadAll(reader, mov, records), 0) << f.name;
        std::int32_t structure = 0;
        EXPECT_EQ(records.video.GetGopStructure(structure) && structure == 3, f.bFrames) << f.name;
        std::uint8_t chroma = 0, depth = 0;
        ASSERT_TRUE(records.video.GetBytePair(chroma, depth)) << f.name;
        EXPECT_EQ(chroma, f.chroma) << f.name;
        EXPECT_EQ(depth, f.depth) << f.name;
        std::uint32_t rotation = 0;
        EXPECT_FALSE(records.video.GetRotation(rotation)) << f.name;
    }
}

// Files cut short: mid-file and in their last kilobytes (a packet the file ends inside of),
// and just before a picture (a clean end before the pictures the file declares, in the
// movie's sample table or the MXF track's duration). Each reads what is there whole and
// then latches "Socket: unexpected end of file in recv"; the uncut files latch nothing.
TEST_F(LavfReaderTest, ACutFileLatchesAnUnexpectedEnd) {
    const std::string pictures =
        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
        "-map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 0 -g 25 -pix_fmt yuv420p -ac 2 ";
    for (const std::string& whole : {Make("whole.mov", pictures + "-c:a aac -movflags +faststart"),
                                     Make("whole.mxf", pictures + "-c:a pcm_s24le")}) {
        // Where the 26th picture's packet begins.
        const std::string packets =
            Probe("-select_streams v -show_entries packet=pos -of csv=p=0 -read_intervals %+#26 " +
                  kelix_test::Quote(whole));
        const std::size_t last = packets.rfind('\n', packets.size() - 2);
        const std::uintmax_t picture26 =
            std::stoull(packets.substr(last == std::string::npos ? 0 : last + 1));
        const std::uintmax_t length = std::filesystem::file_size(whole);
        const struct {
            const char* name;
            std::uintmax_t size;
            std::size_t fewest, most;  // pictures read
        } cuts[] = {{"uncut", length, 50, 50},
                    {"mid-file", length / 2, 1, 49},
                    {"2 KB short", length - 2000, 1, 50},
                    {"before picture 26", picture26, 25, 25}};
        for (const auto& cut : cuts) {
            SCOPED_TRACE(whole + ", " + cut.name);
            const std::string cutFile = folder.Join("cut");
            std::filesystem::remove(cutFile);
            std::filesystem::copy_file(whole, cutFile);
            std::filesystem::resize_file(cutFile, cut.size);
            LAVFDEMULTIPLEXER reader;
            reader.AddRef();
            Records records;
            ASSERT_EQ(ReadAll(reader, cutFile, records), 0);
            std::size_t read = 0;
            for (const auto& [type, start] : records.order) read += type == 1 ? 1 : 0;
            EXPECT_GE(read, cut.fewest);
            EXPECT_LE(read, cut.most);
            EXPECT_EQ(reader.LastError()->TakeError(),
                      cut.size == length ? 0 : static_cast<std::int32_t>(0xB0010009));
        }
    }
}

// A file cut short inside a picture (libav's "Packet corrupt", "Invalid NAL unit size")
// and one that is no media are told through the reader's results alone: libav writes
// nothing to the host's error stream, where its messages broke the host's own lines.
TEST_F(LavfReaderTest, DamagedInputWritesNothingToTheErrorStream) {
    const std::string whole =
        Make("whole.mov",
             "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
             "-map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 0 -g 25 -pix_fmt yuv420p -ac 2 "
             "-c:a aac -movflags +faststart");
    const std::string cut = folder.Join("cut.mov");
    std::filesystem::copy_file(whole, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);
    const std::string junk = folder.Join("junk.mov");
    ASSERT_TRUE(kelix_test::WriteFile(junk, std::string(4096, 'x')));
    const std::string log = folder.Join("stderr.txt");
    const int saved = dup(2);
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, 2), 2);
    std::int32_t results[2] = {};
    {
        LAVFDEMULTIPLEXER reader;
        reader.AddRef();
        Records records;
        ReadAll(reader, cut, records);
        results[0] = reader.LastError()->TakeError();
        LAVFDEMULTIPLEXER other;
        other.AddRef();
        results[1] = ReadAll(other, junk, records);
    }
    dup2(saved, 2);
    close(saved);
    close(file);
    EXPECT_EQ(results[0], static_cast<std::int32_t>(0xB0010009));
    EXPECT_LT(results[1], 0);
    EXPECT_EQ(kelix_test::ReadFile(log), "");
}

}  // namespace
