/*
 * Drives a multiplexer through its callback slots and checks its queues, its return codes and the
 * calls that reach the output. Samples and side data go in by stream type and number and wait in
 * queues, while bytes written through the data sink are staged and leave in whole blocks.
 * Initialise has to come before samples, Begin and End, and Reset takes the object back to the
 * state before it. A refusal by the output is kept by the multiplexer, so it also shows in later
 * calls that send nothing themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "contract/sample_config.h"
#include "plugins/mxf/mux/mux_results.h"
#include "plugins/mxf/mux/tests/mux_fixture.h"

namespace {

using namespace muxtest;
using namespace KelixResult;

// A caption side-data configuration of n bytes.
SAMPLECONFIG::SAMPLECONFIG Captions(size_t n) {
    SAMPLECONFIG::SAMPLECONFIG config;
    std::vector<std::uint8_t> bytes(n, 0x5a);
    // With n = 0 the vector is empty, so the size is 0 and the pointer may be null; the caption
    // test relies on this case.
    config.SetSampleData2(bytes.data(), bytes.size());
    return config;
}

void H264WithAac(TrackLists& lists, bool alpha = false) {
    lists.AddVideo(CODEC::VIDEOTYPE_H264, CODEC::VIDEOFRAMERATE_25, VideoConfig(640, 360));
    if (alpha) {
        VIDEOCONFIG matte = VideoConfig(640, 360);
        matte.SetAlpha(true);
        // The matte is the second video track added, so the tests address it as type 1, number 1,
        // next to the main picture at number 0.
        lists.AddVideo(CODEC::VIDEOTYPE_H264, CODEC::VIDEOFRAMERATE_25, matte);
    }
    lists.AddAudio(CODEC::AUDIOTYPE_AAC, AudioConfig(48000, 2));
}

// A new object starts with a count of zero, so the first AddRef answers 1. The references taken
// through the two interfaces share one count: the 2 from the callback pointer also proves that
// GetInterface added nothing. The object deletes itself at zero, so no pointer to it may be used
// after the last Release.
TEST(MxfMultiplexer, ReferenceCountThroughEveryInterface) {
    auto* mux = new MXFMULTIPLEXER();
    IKelixMultiplexer* face = mux->GetInterface();
    EXPECT_EQ(face, static_cast<IKelixMultiplexer*>(mux));
    EXPECT_EQ(face->AddRef(), 1);
    EXPECT_EQ(face->GetInterface(), face);  // no reference added
    ICodecSampleCallback* callback = face;
    EXPECT_EQ(callback->AddRef(), 2);
    EXPECT_EQ(static_cast<MXFDataSinkI*>(mux) != nullptr, true);
    EXPECT_EQ(callback->Release(), 1);
    EXPECT_EQ(face->Release(), 0);  // destroyed here
}

// Before Initialise the slots differ: samples, side data, Begin and End are refused with a code,
// while OnRawSample and Reset answer 0. Captions are valid here, so the refusal can't come from
// the configuration.
TEST(MxfMultiplexer, SlotsBeforeInitialise) {
    MuxRun run;
    const std::uint8_t byte = 1;
    SAMPLECONFIG::SAMPLECONFIG captions = Captions(4);
    EXPECT_EQ(run.mux->OnSample(1, 0, 0, 400000, &byte, 1), kMultiplexerNotInitialised);
    EXPECT_EQ(run.mux->OnSideData(1, 0, 0, 400000, &captions), kMultiplexerNotInitialised);
    EXPECT_EQ(run.mux->Begin(), kMultiplexerNotInitialised);
    EXPECT_EQ(run.mux->End(), kMultiplexerNotInitialised);
    EXPECT_EQ(run.mux->OnRawSample(1, 0, 0, 1, &byte, 1, 0), 0);
    EXPECT_TRUE(run.mux->VideoQueue().Empty());
    EXPECT_TRUE(run.mux->AncQueue().Empty());
    run.mux->OnEndOfStream(2, 0);  // counted all the same
    EXPECT_EQ(run.mux->EndedStreams(), 1);
    EXPECT_EQ(run.mux->Reset(), 0);
    run.mux->OnError(-5);  // no output: nothing to pass it to
    EXPECT_TRUE(run.output->Calls().empty());
}

// A result of 0 does not mean that a sample was queued, since samples for absent tracks are
// accepted too. That is why the queues are inspected after the calls.
TEST(MxfMultiplexer, WhatEachSampleTypeQueues) {
    TrackLists lists;
    H264WithAac(lists, true);
    MuxRun run;
    ASSERT_EQ(run.Initialise(lists), 0);
    std::vector<std::uint8_t> picture(20000);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(run.mux->OnSample(1, 0, 0, 400000, picture.data(), picture.size()), 0);
    EXPECT_EQ(run.mux->OnSample(1, 1, 0, 400000, bytes, 4), 0);  // the alpha picture
    EXPECT_EQ(run.mux->OnSample(2, 0, 0, 213333, bytes, 4), 0);
    // Audio number 31 gets a queue although the lists hold a single audio track: the limit on the
    // number is 32, not the count of tracks.
    EXPECT_EQ(run.mux->OnSample(2, 31, 0, 213333, bytes, 4), 0);
    EXPECT_EQ(run.mux->OnSample(2, 32, 0, 213333, bytes, 4), 0);  // no such track
    EXPECT_EQ(run.mux->OnSample(3, 0, 0, 400000, bytes, 4), 0);   // no timecode track
    EXPECT_EQ(run.mux->OnSample(4, 0, 0, 400000, bytes, 4), 0);
    EXPECT_EQ(run.mux->VideoQueue().Size(), 1u);
    // The alpha picture is neither queued here nor counted, so one of the two type 1 samples
    // remains.
    EXPECT_EQ(run.mux->VideoSamples(), 1);
    EXPECT_EQ(run.mux->AudioQueue(0).Size(), 1u);
    EXPECT_EQ(run.mux->AudioQueue(31).Size(), 1u);
    EXPECT_TRUE(run.mux->TimecodeQueue(0).Empty());
    MXFMux::QueuedSample& queued = run.mux->VideoQueue().Front();
    EXPECT_EQ(queued.duration, 400000);
    // 20,000 bytes fill two buffers of 8,192 and leave 3,616 for a third; Bytes() must join them
    // again in order.
    EXPECT_EQ(queued.chain.size(), 3u);  // 8,192-byte buffers
    EXPECT_EQ(queued.Bytes(), picture);
}

// Six calls all answer 0, but just two packets are queued. The alpha track's captions, an empty
// configuration, 256 bytes and a null configuration are dropped without an error; 255 bytes is the
// largest size that passes.
TEST(MxfMultiplexer, CaptionSideDataBecomesAncPackets) {
    TrackLists lists;
    H264WithAac(lists, true);
    MuxRun run;
    ASSERT_EQ(run.Initialise(lists), 0);
    SAMPLECONFIG::SAMPLECONFIG twenty = Captions(20), none = Captions(0), big = Captions(256),
                               most = Captions(255);
    EXPECT_EQ(run.mux->OnSideData(1, 0, 10, 20, &twenty), 0);
    EXPECT_EQ(run.mux->OnSideData(1, 1, 10, 20, &twenty), 0);  // the alpha track's
    EXPECT_EQ(run.mux->OnSideData(1, 0, 10, 20, &none), 0);
    EXPECT_EQ(run.mux->OnSideData(1, 0, 10, 20, &big), 0);
    EXPECT_EQ(run.mux->OnSideData(1, 0, 10, 20, nullptr), 0);
    EXPECT_EQ(run.mux->OnSideData(1, 0, 30, 40, &most), 0);
    ASSERT_EQ(run.mux->AncQueue().Size(), 2u);
    const std::vector<std::uint8_t> first = run.mux->AncQueue().Front().Bytes();
    const std::vector<std::uint8_t> header = {0x00, 0x01, 0x00, 0x09, 0x01, 0x04, 0x00,
                                              0x17, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00,
                                              0x00, 0x01, 0x61, 0x01, 0x14};
    // Each packet is a 19-byte header followed by the captions: 39 bytes for the first and 274 for
    // the second.
    ASSERT_EQ(first.size(), 19u + 20u);
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 19), header);
    EXPECT_EQ(first.back(), 0x5a);
    EXPECT_EQ(run.mux->AncQueue().Front().start, 10);
    // OnSideData takes a start and an end, while the queue keeps a duration: 20 - 10 = 10.
    EXPECT_EQ(run.mux->AncQueue().Front().duration, 10);
    run.mux->AncQueue().PopFront();
    EXPECT_EQ(run.mux->AncQueue().Front().byteCount, 19u + 255u);
}

// Reset does more than empty the queues: it also undoes Initialise, so a sample is refused until
// the same object is initialised again.
TEST(MxfMultiplexer, ResetEmptiesTheQueuesAndAllowsANewRun) {
    TrackLists lists;
    H264WithAac(lists);
    MuxRun run;
    ASSERT_EQ(run.Initialise(lists), 0);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    SAMPLECONFIG::SAMPLECONFIG captions = Captions(3);
    run.mux->OnSample(1, 0, 0, 1, bytes, 4);
    run.mux->OnSample(2, 0, 0, 1, bytes, 4);
    run.mux->OnSideData(1, 0, 0, 1, &captions);
    EXPECT_EQ(run.mux->Reset(), 0);
    EXPECT_TRUE(run.mux->VideoQueue().Empty());
    EXPECT_TRUE(run.mux->AudioQueue(0).Empty());
    EXPECT_TRUE(run.mux->AncQueue().Empty());
    EXPECT_FALSE(run.mux->HasImage());
    EXPECT_EQ(run.mux->OnSample(1, 0, 0, 1, bytes, 4), kMultiplexerNotInitialised);
    EXPECT_EQ(run.Initialise(lists), 0);
    EXPECT_EQ(run.mux->OnSample(1, 0, 0, 1, bytes, 4), 0);
}

TEST(MxfMultiplexer, EndsOfStreamStartDrainingAtTheLastExpectedTrack) {
    TrackLists lists;
    H264WithAac(lists, true);
    lists.AddExtra();
    MuxRun run;
    ASSERT_EQ(run.Initialise(lists), 0);
    EXPECT_EQ(run.mux->ExpectedEnds(), 3);  // video, audio, extra; not the alpha picture
    run.mux->OnEndOfStream(1, 1);           // the alpha picture ends first
    run.mux->OnEndOfStream(1, 0);
    run.mux->OnEndOfStream(4, 0);
    // Three ends have arrived by now, as many as are expected. Draining would already have begun
    // if the alpha picture's end were counted.
    EXPECT_FALSE(run.mux->IsDraining());  // the audio track may still deliver
    run.mux->OnEndOfStream(2, 0);
    EXPECT_TRUE(run.mux->IsDraining());
}

TEST(MxfMultiplexer, OnErrorReachesTheOutput) {
    TrackLists lists;
    H264WithAac(lists);
    MuxRun run;
    ASSERT_EQ(run.Initialise(lists), 0);
    run.mux->OnError(kMultiplexerInternal);
    const auto errors = run.output->Named("OnError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, kMultiplexerInternal);
}

// Sink and multiplexer are the same object, which is why a refusal met in Write comes back from
// OnSample at the end.
TEST(MxfMultiplexer, TheDataSinkSendsWholeBlocksAndLatchesARefusal) {
    TrackLists lists;
    H264WithAac(lists);
    MuxRun run;
    ASSERT_EQ(run.Initialise(lists), 0);
    MXFDataSinkI& sink = *run.mux;
    std::vector<std::uint8_t> bytes(40000);
    // The period of 251 does not divide the block size, so the second block starts with 69 rather
    // than 0 and swapped or repeated blocks would fail the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    EXPECT_TRUE(sink.Write(bytes.data(), 10000));
    EXPECT_TRUE(run.output->Named("OnSample").empty());  // still staged
    EXPECT_TRUE(sink.Write(bytes.data() + 10000, 30000));
    // Position counts staged bytes as well: 40,000 written is two blocks of 16,384 sent and 7,232
    // still waiting.
    EXPECT_EQ(sink.Position(), 40000);
    auto blocks = run.output->Named("OnSample");
    ASSERT_EQ(blocks.size(), 2u);
    for (const auto& block : blocks) {
        EXPECT_EQ(block.type, 13u);
        EXPECT_EQ(block.length, 16384u);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(run.Written()),
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 32768));
    std::int32_t status = -1;
    sink.Status(status);
    EXPECT_EQ(status, 0);

    run.output->sampleAnswer = kSocketSendFailed;
    // The 7,232 staged bytes and these 16,384 complete a third block, and the output refuses it.
    EXPECT_FALSE(sink.Write(bytes.data(), 16384));
    sink.Status(status);
    EXPECT_EQ(status, 5);
    EXPECT_FALSE(sink.Write(bytes.data(), 1));  // refused at once
    // The refused block is the third recorded call. The one-byte write after it added none, as the
    // sink no longer tries the output.
    EXPECT_EQ(run.output->Named("OnSample").size(), 3u);
    const std::uint8_t byte = 0;
    EXPECT_EQ(run.mux->OnSample(1, 0, 0, 1, &byte, 1), kSocketSendFailed);
}

// A fixed clock makes the dates in the file predictable: 2024 is 07 e8, and month, day, hour,
// minute and second follow as one byte each.
std::int64_t March5() {
    return 1709622489;  // 2024-03-05 07:08:09 UTC
}

// The search resumes one byte after each match, so overlapping matches count: 1 1 1 holds 1 1
// twice.
size_t Occurrences(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& what) {
    size_t n = 0;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), what.begin(), what.end())) != bytes.end(); ++at)
        ++n;
    return n;
}

// Begin stages less than a block, so nothing goes out until End flushes it, which leaves one data
// call and the end of stream. The twelve dates are six in each of two metadata copies: two for the
// file and two for each of two packages.
TEST(MxfMultiplexer, BeginAndEndFrameTheFile) {
    TrackLists lists;
    H264WithAac(lists);
    MuxRun run;
    run.mux->SetClock(&March5);
    ASSERT_EQ(run.Initialise(lists), 0);
    EXPECT_EQ(run.mux->EssenceIndexer(), nullptr);
    EXPECT_EQ(run.mux->Begin(), 0);
    EXPECT_NE(run.mux->EssenceIndexer(), nullptr);
    EXPECT_TRUE(run.output->Calls().empty());  // less than one block so far
    EXPECT_EQ(run.mux->End(), 0);
    const auto calls = run.output->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].name, "OnEndOfStream");
    EXPECT_EQ(calls[1].type, 13u);
    const std::vector<std::uint8_t> file = run.Written();
    ASSERT_EQ(static_cast<std::int64_t>(file.size()), run.mux->Position());
    // LastModifiedDate, ModificationDate and the two dates of each package,
    // in the header and again in the footer's copy of the metadata.
    EXPECT_EQ(Occurrences(file, {0x07, 0xe8, 0x03, 0x05, 0x07, 0x08, 0x09, 0x00}), 12u);
    // The random index pack: the header at 0, the first body partition, the
    // footer, and its own length.
    const size_t n = file.size();
    // The pack's last four bytes give its whole size, big-endian, so it can be found from the end
    // of the file. Here that is 57: key, one length byte, three entries of 12 bytes and the size
    // itself.
    const std::uint32_t ripLength = static_cast<std::uint32_t>(
        file[n - 4] << 24 | file[n - 3] << 16 | file[n - 2] << 8 | file[n - 1]);
    ASSERT_EQ(ripLength, 16u + 1u + 36u + 4u);
    const size_t rip = n - ripLength;
    EXPECT_EQ(file[rip + 13], 0x11);
    std::uint64_t footer = 0;
    // Skips key and length (17), two entries (24) and the third entry's four leading bytes, then
    // reads its eight-byte offset.
    for (int i = 0; i < 8; ++i) footer = footer << 8 | file[rip + 17 + 24 + 4 + i];
    EXPECT_EQ(file[footer + 13], 0x04);  // footer partition key
    EXPECT_EQ(file[0 + 13], 0x02);       // header partition key
    EXPECT_EQ(run.mux->Reset(), 0);
    EXPECT_EQ(run.mux->EssenceIndexer(), nullptr);
}

// The refusal is set after Begin, which has sent nothing yet, so End's flush is the first to meet
// it. End has to return that code and still announce the end once.
TEST(MxfMultiplexer, ARefusedLastBlockIsEndsResult) {
    TrackLists lists;
    H264WithAac(lists);
    MuxRun run;
    ASSERT_EQ(run.Initialise(lists), 0);
    EXPECT_EQ(run.mux->Begin(), 0);
    run.output->sampleAnswer = kSocketSendFailed;
    EXPECT_EQ(run.mux->End(), kSocketSendFailed);
    // The output hears the end also after a failure.
    EXPECT_EQ(run.output->Named("OnEndOfStream").size(), 1u);
    const std::uint8_t byte = 0;
    EXPECT_EQ(run.mux->OnSample(1, 0, 0, 1, &byte, 1), kSocketSendFailed);
}

TEST(MxfMultiplexer, WithoutIndexingNoIndexerIsMade) {
    TrackLists lists;
    H264WithAac(lists);
    MuxRun run;
    // The value 5 sets two switch bits, 1 and 4, and is stored before Initialise runs.
    run.parameters->SetNumeric("MUXCONTROLSWITCHES", 5);  // noindexing, norddcompliance
    ASSERT_EQ(run.Initialise(lists), 0);
    EXPECT_EQ(run.mux->Begin(), 0);
    // Begin still succeeds; with default switches the same sequence leaves a non-null indexer, as
    // BeginAndEndFrameTheFile checks.
    EXPECT_EQ(run.mux->EssenceIndexer(), nullptr);
}

}  // namespace
