// The video handler's timecodes, captions, ANC data, modes and failures,
// each as a table of jobs over ffmpeg-made H.264 or small stand-in samples.
#include <gtest/gtest.h>

#include "contract/job_results.h"
#include "contract/typed_creation.h"
#include "contract/video_decoder.h"
#include "framework/media/zel_metadata.h"
#include "jobengine/scc_source.h"
#include "jobengine/tests/video_handler_support.h"

namespace {

using namespace video_test;

// Runs the video handler through whole jobs and checks what a recording output received. Helpers
// build the input bytes (units with a metadata message, ANC elements) and take the output apart
// again (frame number, caption item, 608 pairs). The fixture's Run clears the recorder and hands
// handler, recorder, entries and options to RunJob, so recorded frames belong to the latest run.
// Tests loop over a table on one handler, which therefore has to open again after the previous
// case closed it.
constexpr std::int32_t kOtherVideo = 11;  // any type but H.264: no metadata, no decoder

// The unit with 4-byte start codes and a metadata message of that frame
// number and timecode before its first slice.
Bytes WithMessage(const Bytes& unit, std::uint32_t frame, std::uint32_t timecode) {
    // The nibble fields are zero and the timecode goes into slot 0, so the frame number and the
    // timecode are the values that tell one message from another.
    METADATASAMPLE metadata;
    metadata.SetFrameNumber(frame);
    metadata.SetNibbleValue(0);
    metadata.SetNibbleFlag(0);
    KELIX::TIMECODEENTRY entry;
    METADATASAMPLE::InitTimecodeEntry(entry, timecode, 0, 0, 0, 0, 0, 0, 0);
    metadata.SetTimecode(0, entry);
    const void* packet = nullptr;
    std::uint64_t length = 0;
    // Here and below EXPECT stands in for ASSERT, which cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(metadata.EncodeUserData(packet, length));
    Bytes normal, message, out;
    // Start codes are normalised before the insertion, so a marked unit differs from
    // Normalised(unit) by the message alone.
    H264SUPPORT::NormaliseStartCodes(unit.data(), static_cast<std::uint32_t>(unit.size()), &normal);
    H264SUPPORT::BuildSei(static_cast<const std::uint8_t*>(packet),
                          static_cast<std::uint32_t>(length), &message);
    EXPECT_TRUE(H264SUPPORT::InsertSei(normal.data(), static_cast<std::uint32_t>(normal.size()),
                                       nullptr, message, &out));
    return out;
}

// The form a unit takes when the handler adds or replaces no message; tests compare emitted video
// with it, as start codes may change length even then.
Bytes Normalised(const Bytes& unit) {
    Bytes normal;
    H264SUPPORT::NormaliseStartCodes(unit.data(), static_cast<std::uint32_t>(unit.size()), &normal);
    return normal;
}

// Returns false when the video has no user-data message or the message holds no frame number; the
// caller may use the number only after true.
bool FrameNumberOf(const Bytes& video, std::uint32_t* number) {
    H264SUPPORT::UserDataSei found;
    if (!H264SUPPORT::FindUserDataSei(video.data(), static_cast<std::uint32_t>(video.size()),
                                      &found))
        return false;
    KELIX::ZELMETADATA metadata;
    metadata.DecodeUserData(found.payload, found.payloadLength);
    return metadata.GetFrameNumber(*number);
}

// A CDP's 608 pairs other than 80 80; checks its frame and its 708 triples.
Bytes CaptionPairs(const Bytes& cdp, std::size_t size, std::uint8_t rateCode) {
    Bytes pairs;
    EXPECT_EQ(cdp.size(), size);
    // Stops before any index is used. 13 bytes is a CDP without triples: 9 before them and 4
    // after.
    if (cdp.size() != size || size < 13) return pairs;
    EXPECT_EQ(cdp[0], 0x96);
    EXPECT_EQ(cdp[1], 0x69);
    EXPECT_EQ(cdp[2], size);
    // The high nibble is the frame rate code and the low one is all ones, so code 3 gives 0x3F.
    EXPECT_EQ(cdp[3], rateCode * 16 + 0x0F);
    // The low five bits of byte 8 count the triples. At 25 frames per second an 85-byte CDP has 24
    // of them, as 24 * 3 + 13 = 85.
    const std::size_t triples = cdp[8] & 0x1F;
    EXPECT_EQ(triples * 3 + 13, size);
    for (std::size_t t = 0; t < triples; ++t) {
        const std::uint8_t* triple = &cdp[9 + t * 3];
        // The lowest bit of the marker names the 608 field, so masking it off accepts FC and FD
        // alike.
        if ((triple[0] & 0xFE) == 0xFC) {
            if (triple[1] != 0x80 || triple[2] != 0x80)
                pairs.insert(pairs.end(), triple + 1, triple + 3);
        } else {
            // The remaining triples must be 708 filler: marker FA or FB with two zero bytes.
            EXPECT_EQ(triple[0] & 0xFE, 0xFA);
            EXPECT_EQ(triple[1], 0);
            EXPECT_EQ(triple[2], 0);
        }
    }
    // The last byte is a checksum that brings the sum of the whole packet to 0 modulo 256, hence
    // the 8-bit accumulator.
    std::uint8_t sum = 0;
    for (std::uint8_t b : cdp) sum = static_cast<std::uint8_t>(sum + b);
    EXPECT_EQ(sum, 0);
    return pairs;
}

// The one item of a serialised extra-data list with the caption tag.
Bytes CaptionItem(const Bytes& extra) {
    // A list that is too short or has another tag gives an empty result, which callers read as no
    // captions.
    if (extra.size() < 4 || extra[0] != 0x02 || extra[1] != 0x01) return {};
    // The length is little-endian: an 85-byte CDP follows 02 01 55 00. Requiring the list to end
    // right after the item also proves that nothing else is in it.
    const std::size_t length = extra[2] | extra[3] << 8;
    EXPECT_EQ(extra.size(), length + 4);
    return Bytes(extra.begin() + 4, extra.end());
}

// GoogleTest builds a new fixture for each test, so handler and recorder are shared by the cases
// of one table but not between tests.
class VideoHandlerCasesTest : public ::testing::Test {
protected:
    VideoHandlerCasesTest() { LoadPlugins(); }

    // The stream is encoded on first use and kept in statics for the rest of the process, so the
    // returned reference stays valid. -bf 0 rules out B-frames, which keeps the units in display
    // order, and one second at 25 frames per second is the source length.
    static const std::vector<Bytes>& Units() {
        static kelix_test::TempFolder made{"kelix_videocases_src"};
        static std::vector<Bytes> units;
        if (units.empty()) {
            const std::string path = made.Join("in.264");
            Shell(
                "ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=1 -pix_fmt yuv420p "
                "-c:v libx264 -g 25 -bf 0 -f h264 " +
                kelix_test::Quote(path));
            units = AccessUnits(kelix_test::ReadFile(path));
        }
        return units;
    }

    // Units carrying messages of frame numbers from 0 and timecodes from
    // `first` at 25 frames per second.
    static std::vector<Bytes> WithMessages(int count, int firstSecond) {
        // Unit i gets frame number i and a timecode in hour 1: with firstSecond 0, unit 30 reads
        // 01:00:01:05. The hour sets these timecodes apart from counted ones, which start at zero.
        // A count beyond the encoded units starts over from the first unit.
        std::vector<Bytes> units;
        for (int i = 0; i < count; ++i) {
            const int s = firstSecond + i / 25;
            units.push_back(
                WithMessage(Units()[i % Units().size()], i, Bcd(1, s / 60, s % 60, i % 25)));
        }
        return units;
    }

    Outcome Run(const std::vector<Entry>& entries, const JobOptions& options) {
        // Tests index frames by input position, so leftovers of the previous case would shift
        // every index.
        recorder.object->frames.clear();
        return RunJob(handler.object, recorder.object, entries, options, AnyFile());
    }

    // The job takes a file path, but its samples come from the entries, so one byte of content is
    // enough.
    std::string AnyFile() {
        const std::string path = folder.Join("any");
        kelix_test::WriteFile(path, "x");
        return path;
    }

    // Members are destroyed in reverse order, so the recorder and the handler go before the
    // folder.
    kelix_test::TempFolder folder{"kelix_videocases"};
    Held<MUDVIDEOHANDLER> handler{MUDVIDEOHANDLER::Create()};
    Held<FrameRecorder> recorder{new FrameRecorder()};
};

TEST_F(VideoHandlerCasesTest, TimecodesComeFromTheTrackOrAreCounted) {
    // 1801 samples make index 1800 exist, the first frame of minute 1 at 30 frames per second,
    // where drop-frame counting shows.
    const std::vector<Bytes> stand(1801, Bytes{1, 2, 3});
    // With a track, samples repeat in threes: a full 4-byte timecode, a 3-byte one, then none. The
    // timecode entry precedes the video entry of the same start. The start step is the same for
    // every rate, so the expected counts follow the frame's position and not its time.
    auto entries = [&](std::int64_t period, bool track) {
        std::vector<Entry> list;
        for (std::size_t i = 0; i < stand.size(); ++i) {
            const auto start = static_cast<std::int64_t>(i) * period;
            if (track && i % 3 != 2)
                list.push_back(
                    Entry{3, start, start + period,
                          i % 3 == 0 ? BigEndian(Bcd(10, 0, 0, 0) + i) : Bytes{0x10, 0, 0}});
            list.push_back(Entry{1, start, start + period, stand[i]});
        }
        return list;
    };
    // Worked rows: at 29.97 frame 1800 opens minute 1 and skips numbers 00 and 01, giving
    // 00:01:00:02. At 25 frame 1799 is 71 * 25 + 24, so 00:01:11:24. At 50 it is 35 * 50 + 49.
    // Adding 300 to a BCD value makes no real timecode; it shows that the track's bytes are passed
    // on as they are.
    const struct {
        const char* what;
        std::int32_t rate;
        bool track;
        std::size_t frame;
        std::uint32_t expected;
    } cases[] = {
        {"code 0: no rate", 0, false, 7, 0x25000000},
        {"25 counted", 1, false, 26, Bcd(0, 0, 1, 1)},
        {"29.97 drops 2 frame numbers a minute", 2, false, 1800, Bcd(0, 1, 0, 2)},
        {"30 drops nothing", 3, false, 1800, Bcd(0, 1, 0, 0)},
        {"50 counted", 6, false, 1799, Bcd(0, 0, 35, 49)},
        {"from the track", 1, true, 0, Bcd(10, 0, 0, 0)},
        {"from the track later", 1, true, 300, Bcd(10, 0, 0, 0) + 300},
        {"a 3-byte track sample is ignored", 1, true, 1, Bcd(0, 0, 0, 1)},
        {"no track sample: counted", 1, true, 1799, Bcd(0, 1, 11, 24)},
    };
    for (const auto& c : cases) {
        JobOptions options;
        // Three arbitrary bytes are no H.264, so this type lets them through as they are, which
        // the video check below relies on.
        options.codecType = kOtherVideo;
        options.frameRate = c.rate;
        const Outcome outcome = Run(entries(400000, c.track), options);
        EXPECT_EQ(outcome.open, 0) << c.what;
        EXPECT_EQ(outcome.close, 0) << c.what;
        EXPECT_EQ(outcome.sourceFinish, 0) << c.what;
        ASSERT_EQ(recorder->frames.size(), stand.size()) << c.what;
        const Frame& frame = recorder->frames[c.frame];
        EXPECT_EQ(frame.timecode, BigEndian(c.expected)) << c.what;
        EXPECT_EQ(frame.video, stand[c.frame]) << c.what;
        EXPECT_TRUE(frame.extra.empty()) << c.what;
        // The frame has a timecode in either case, but without a metadata message none is reported
        // through the side data.
        EXPECT_FALSE(frame.hasTimecode) << c.what;
    }
}

TEST_F(VideoHandlerCasesTest, MessagesAreKeptGeneratedOrLeftAlone) {
    const std::vector<Bytes>& plain = Units();
    // Marked units have hour 1 timecodes and their own index as number; the foreign number 999
    // below can never equal an index, so a message that was not replaced shows up.
    const std::vector<Bytes> marked = WithMessages(static_cast<int>(plain.size()), 0);
    // Every second frame carries a message, starting with the first or not.
    std::vector<Bytes> firstMarked, firstPlain;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        firstMarked.push_back(i % 2 == 0 ? marked[i] : plain[i]);
        firstPlain.push_back(i % 2 == 1 ? WithMessage(plain[i], 999, 0) : plain[i]);
    }
    // The first frame decides for the whole job: if it carries a message, later frames without one
    // stay without. The last two rows share an input, so only the mode explains their different
    // output.
    const struct {
        const char* what;
        const std::vector<Bytes>* input;
        std::int32_t mode;
        bool generated;  // every frame gets a message numbered by the handler
    } cases[] = {
        {"first frame carries one: kept, none added", &firstMarked, 3, false},
        {"first frame carries none: generated and replaced", &firstPlain, 1, true},
        {"disabled: start codes only", &firstPlain, MUDVIDEOHANDLER::kModeDisabled, false},
    };
    for (const auto& c : cases) {
        JobOptions options;
        options.mode = c.mode;
        const Outcome outcome = Run(VideoEntries(*c.input), options);
        EXPECT_EQ(outcome.close, 0) << c.what;
        EXPECT_EQ(outcome.latched, 0) << c.what;
        ASSERT_EQ(recorder->frames.size(), c.input->size()) << c.what;
        for (std::size_t i = 0; i < c.input->size(); ++i) {
            const Frame& frame = recorder->frames[i];
            if (!c.generated) {
                // Equality with the normalised input proves both halves: existing messages survive
                // and frames without one gain none.
                EXPECT_EQ(frame.video, Normalised((*c.input)[i])) << c.what << " " << i;
                continue;
            }
            std::uint32_t number = 0;
            ASSERT_TRUE(FrameNumberOf(frame.video, &number)) << c.what << " " << i;
            // Odd frames came in with 999, so reading i here shows that the message was replaced
            // and not merely kept.
            EXPECT_EQ(number, i) << c.what;
            EXPECT_TRUE(frame.hasStatistics) << c.what << " " << i;
        }
        if (c.mode == MUDVIDEOHANDLER::kModeDisabled) {
            // Frame 2 is an even one, which has no message in this input, so any user data would
            // have been added by the handler.
            EXPECT_TRUE(recorder->frames[2].userData.empty()) << c.what;
            EXPECT_TRUE(recorder->frames[2].extra.empty()) << c.what;
        }
    }
    // Kept messages give the frames their timecodes.
    Run(VideoEntries(marked), JobOptions{});
    ASSERT_EQ(recorder->frames.size(), marked.size());
    // A counted timecode would be 00:00:00:24; hour 1 can only come from the message.
    EXPECT_EQ(recorder->frames[24].timecode, BigEndian(Bcd(1, 0, 0, 24)));
    EXPECT_EQ(recorder->frames[24].sideTimecode, Bcd(1, 0, 0, 24));
}

TEST_F(VideoHandlerCasesTest, CaptionsOfTheCaptionSourceRideInCdps) {
    const std::string scc = folder.Join("captions.scc");
    // Pairs at 01:00:00:05 and 01:00:00:20 (more than one frame carries).
    ASSERT_TRUE(kelix_test::WriteFile(
        scc,
        "Scenarist_SCC V1.0\n\n01:00:00:05\t9420 9420 94ae 94ae c1c2 c3c4 942f 942f\n\n"
        "01:00:00:20\t9420 c5c6 942c\n"));
    // The 8 pairs of the first caption line and the 3 of the second, 22 bytes in file order.
    const Bytes pairs = {0x94, 0x20, 0x94, 0x20, 0x94, 0xae, 0x94, 0xae, 0xc1, 0xc2, 0xc3,
                         0xc4, 0x94, 0x2f, 0x94, 0x2f, 0x94, 0x20, 0xc5, 0xc6, 0x94, 0x2c};
    // The timecodes start at 01:00:00:00, so frame 5 is where the first caption line is due,
    // whatever rate the job is given. The frames after 20 leave room for pairs that did not fit
    // into one frame.
    const std::vector<Bytes> units = WithMessages(50, 0);
    // Sizes are 13 + 3 * triples, and rate times triples is about 600 a second: 24 triples at 25,
    // 20 at 30, 12 at 50, 10 at 60.
    const struct {
        std::int32_t rate;
        std::size_t size;
        std::uint8_t cdpRate;
    } rates[] = {{1, 85, 3}, {2, 73, 4}, {3, 73, 5}, {4, 88, 1},
                 {5, 88, 2}, {6, 49, 6}, {7, 43, 7}, {8, 43, 8}};
    for (const auto& r : rates) {
        Held<IKelixAttributeSet> parameters{KelixParameterSet::Create()};
        // A source opened anew for each rate begins again at the first caption line.
        Held<SCCSOURCE> captions{SCCSOURCE::Create()};
        ASSERT_EQ(captions->Open(scc.c_str(), nullptr, 15, parameters.object,
                                 FabricateSccDemultiplexer(), recorder.object),
                  0);
        JobOptions options;
        options.frameRate = r.rate;
        options.captions = captions.object;
        const Outcome outcome = Run(VideoEntries(units), options);
        EXPECT_EQ(outcome.open, 0) << r.rate;
        EXPECT_EQ(outcome.close, 0) << r.rate;
        ASSERT_EQ(recorder->frames.size(), units.size()) << r.rate;
        Bytes carried;
        for (const Frame& frame : recorder->frames) {
            const Bytes cdp = CaptionItem(frame.extra);
            // The CDP goes out twice, in the extra data and as captions of the frame, and both
            // must agree.
            EXPECT_EQ(cdp, frame.captions) << r.rate;
            // Called for frames without captions too, so it also demands a full-sized CDP of
            // filler there.
            const Bytes got = CaptionPairs(cdp, r.size, r.cdpRate);
            carried.insert(carried.end(), got.begin(), got.end());
        }
        // All of them in order: none before 01:00:00:05, the frame's own count
        // of bytes at most per frame.
        EXPECT_EQ(carried, pairs) << r.rate;
        EXPECT_TRUE(
            CaptionPairs(CaptionItem(recorder->frames[4].extra), r.size, r.cdpRate).empty());
        EXPECT_FALSE(
            CaptionPairs(CaptionItem(recorder->frames[5].extra), r.size, r.cdpRate).empty());
        EXPECT_EQ(captions->Close(), 0);
    }
}

// Element data of one ST 436 line holding one 8-bit packet.
Bytes AncElement(std::uint16_t line, std::uint8_t coding, std::uint16_t samples,
                 const Bytes& packet) {
    Bytes e = {
        0, 1,      static_cast<std::uint8_t>(line >> 8),    static_cast<std::uint8_t>(line),
        1, coding, static_cast<std::uint8_t>(samples >> 8), static_cast<std::uint8_t>(samples)};
    const auto count = static_cast<std::uint32_t>(packet.size());
    const Bytes header = BigEndian(count);
    e.insert(e.end(), header.begin(), header.end());
    e.insert(e.end(), {0, 0, 0, 1});
    e.insert(e.end(), packet.begin(), packet.end());
    return e;
}

TEST_F(VideoHandlerCasesTest, CaptionPacketsOfLineNineBecomeExtraData) {
    // One triple, so 13 + 3 = 16 bytes, the 0x10 in the third byte. The packet around it adds 61
    // 01 and that length.
    const Bytes cdp = {0x96, 0x69, 0x10, 0x3F, 0x41, 0, 1, 0x72,
                       0xE1, 0xFC, 0x94, 0x20, 0x74, 0, 1, 0x00};
    Bytes caption = {0x61, 0x01, static_cast<std::uint8_t>(cdp.size())};
    caption.insert(caption.end(), cdp.begin(), cdp.end());
    // A packet of another kind whose payload holds SMPTE 291 packets (the
    // second without an SDID).
    const Bytes other = {0x41, 0x05, 0x00, 0x62, 0x02, 0x04, 0xA1,
                         0xA2, 0xA3, 0xA4, 0x85, 0x01, 0xB1};
    // In the other packet, after 41 05 00, the header 62 02 04 yields A1 to A4 and 85 01 yields
    // B1, so the data parts are joined. A claimed 200 samples is cut to the 19 bytes present,
    // while 2 samples cannot hold a packet header.
    const struct {
        const char* what;
        Bytes element;
        Bytes expected;  // the item's bytes; empty: no extra data
    } cases[] = {
        {"caption packet, line 9, coding 4",
         AncElement(9, 4, static_cast<std::uint16_t>(caption.size()), caption), cdp},
        {"line 10", AncElement(10, 4, static_cast<std::uint16_t>(caption.size()), caption), {}},
        {"coding 5", AncElement(9, 5, static_cast<std::uint16_t>(caption.size()), caption), {}},
        {"other packet: its 291 packets' data",
         AncElement(9, 4, static_cast<std::uint16_t>(other.size()), other),
         {0xA1, 0xA2, 0xA3, 0xA4, 0xB1}},
        {"samples beyond the array", AncElement(9, 4, 200, caption), cdp},
        {"fewer than 3 samples", AncElement(9, 4, 2, caption), {}},
        {"truncated", Bytes(caption.begin(), caption.begin() + 5), {}},
    };
    for (const auto& c : cases) {
        std::vector<Entry> entries;
        for (int i = 0; i < 3; ++i) {
            const std::int64_t start = i * 400000;
            // The ANC entry comes before the video entry of the same start, so its data is there
            // when the frame is made.
            entries.push_back(Entry{4, start, start + 400000, c.element});
            entries.push_back(Entry{1, start, start + 400000, Bytes{9, 9}});
        }
        JobOptions options;
        options.codecType = kOtherVideo;
        const Outcome outcome = Run(entries, options);
        // Unusable ANC data costs the frame its extra data but must not fail the job.
        EXPECT_EQ(outcome.close, 0) << c.what;
        EXPECT_EQ(outcome.sourceFinish, 0) << c.what;
        ASSERT_EQ(recorder->frames.size(), 3u) << c.what;
        for (const Frame& frame : recorder->frames) {
            if (c.expected.empty()) {
                EXPECT_TRUE(frame.extra.empty()) << c.what;
            } else {
                EXPECT_EQ(CaptionItem(frame.extra), c.expected) << c.what;
            }
        }
    }
}

TEST_F(VideoHandlerCasesTest, OpenAndPutRefuseWhatTheyCannotServe) {
    Held<IKelixAttributeSet> parameters{KelixParameterSet::Create()};
    Held<MUDSOURCE> pool{MUDSOURCE::Create()};
    Held<SCCSOURCE> captions{SCCSOURCE::Create()};
    VIDEOCONFIG input;
    // Each refused row lacks one requirement. An unknown frame rate matters only with captions,
    // whose CDP size depends on it; without them even rate 9 opens.
    const struct {
        const char* what;
        bool parameters, output, pool, captions;
        std::int32_t rate;
        std::int32_t expected;
    } cases[] = {
        {"no parameter set", false, true, true, false, 1, KelixResult::kRemuxInternal},
        {"no output", true, false, true, false, 1, KelixResult::kRemuxInternal},
        {"no pool", true, true, false, false, 1, KelixResult::kRemuxInternal},
        {"captions at an unknown rate", true, true, true, true, 0,
         KelixResult::kRemuxCaptionFrameRate},
        {"captions at 25", true, true, true, true, 1, 0},
        {"no rate, no captions", true, true, true, false, 9, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handler->Open(c.parameters ? parameters.object : nullptr,
                                c.output ? recorder.object : nullptr, kOtherVideo, c.rate, &input,
                                c.pool ? pool.object : nullptr,
                                c.captions ? captions.object : nullptr, 3, false),
                  c.expected)
            << c.what;
        // A refused Open leaves the handler closed, and Close still returns 0 then, so the next
        // row starts from the same state.
        EXPECT_EQ(handler->IsOpen(), c.expected == 0) << c.what;
        EXPECT_EQ(handler->Close(), 0) << c.what;
    }
    // The loop left the handler closed, so these calls must be turned down before the empty sample
    // is used.
    KELIX::TYPEDSAMPLE sample;
    sample.Construct();
    EXPECT_EQ(handler->PutVideo(&sample), KelixResult::kRemuxNotInitialised);
    EXPECT_EQ(handler->PutTimecode(&sample), KelixResult::kRemuxNotInitialised);
    EXPECT_EQ(handler->PutAnc(&sample), KelixResult::kRemuxNotInitialised);
    EXPECT_EQ(handler->OnSample(1, 0, 0, 0, nullptr, 0), KelixResult::kRemuxNotInitialised);
    // Held references all went with Close.
    EXPECT_EQ(parameters->AddRef(), 2);
    // Gives back the reference taken for the check: 2 was the test's own plus that one, and a
    // reference kept by the handler would have made it more.
    parameters->Release();
}

TEST_F(VideoHandlerCasesTest, TheFirstFailingEmissionIsLatchedAndTheRestGoesBack) {
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back(Entry{1, i * 400000, (i + 1) * 400000, Bytes{1, 2}});
    // Set before Run, which clears the recorded frames but not this. The recorder still records
    // the frame it fails on, so frames 0 to 3 make 4.
    recorder->failAt = 3;
    recorder->failure = KelixResult::kRemuxOutOfMemory;
    JobOptions options;
    options.codecType = kOtherVideo;
    const Outcome outcome = Run(entries, options);
    recorder->failAt = -1;
    // Frame 3's call returned 0; every later one the code.
    EXPECT_EQ(outcome.puts.size(), 36u);
    // puts holds the results that were not 0: 40 calls less the first 4 leave 36, all with the
    // first failure's code.
    for (std::int32_t result : outcome.puts) EXPECT_EQ(result, KelixResult::kRemuxOutOfMemory);
    EXPECT_EQ(outcome.latched, KelixResult::kRemuxOutOfMemory);
    EXPECT_EQ(recorder->frames.size(), 4u);
    // The source finishes with 0 only if the records of the unsent frames went back to it as well.
    EXPECT_EQ(outcome.sourceFinish, 0);
}

}  // namespace
