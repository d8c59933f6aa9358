// The importer entry and the importer object's selectors through the import
// host's suites: the answers of every selector, initialisation and shutdown,
// error reports, alerts, file identities and the balance of suite references.

#include <gtest/gtest.h>

#include <cstring>

#include "importer/front/ingestor.h"
#include "importer/front/tests/front_test_source.h"
#include "importer/hls/playlist_growth.h"
#include "importer/hls/stream_manager.h"
#include "platform/hostsdk/import_host.h"
#include "platform/hostsdk/importer_os.h"
#include "testing/support/test_support.h"

namespace {

using hostsdk::ImportHost;
using PRIM::ImportEntry;

// Selectors 14 and 27 take a table index in their first pointer parameter; the value is a plain
// number and must not be dereferenced.
void* Index(intptr_t i) {
    return reinterpret_cast<void*>(i);
}

// Unlike a fixture that starts the importer itself, this one leaves selector 0 to each test, so
// that the state before initialisation and a failing initialisation can be tested too.
class ImporterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DPIPEL::RegisterSourceMaker(DPIPEL::SourceKind::Hls, &fronttest::FrontTestSource::Make);
    }
    void SetUp() override {
        setenv("XDG_CACHE_HOME", folder_.Path().c_str(), 1);
        host_ = &ImportHost::Reset();
        // The member is static and outlives a test, so the error set by the warm-up test would
        // otherwise fail every later initialisation.
        fronttest::FrontTestSource::warmUpResult = DPIPEL::Result::kSuccess;
    }
    void TearDown() override {
        // Some tests shut the importer down themselves or never get one, so selector 1 is sent
        // only while an importer exists.
        if (PRIM::ProcessImporter() != nullptr) ImportEntry(1, host_->Standard(), nullptr, nullptr);
        // The hook holds references to a test's local variables and must not stay installed for
        // the next test.
        hostsdk::SetAlertHook(nullptr);
    }
    hostsdk::Result Init(hostsdk::ImporterInfoRecord* info = nullptr) {
        return ImportEntry(0, host_->Standard(), info, nullptr);
    }
    hostsdk::Result Call(int32_t selector, void* p1, void* p2) {
        return ImportEntry(selector, host_->Standard(), p1, p2);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = folder_.Join(name);
        kelix_test::WriteFile(path, bytes);
        return path;
    }

    kelix_test::TempFolder folder_{"front_selectors"};
    ImportHost* host_ = nullptr;
};

TEST_F(ImporterTest, WithoutAnImporterOnlyShutdownAnswersZero) {
    EXPECT_EQ(Call(2, nullptr, nullptr), 3);
    EXPECT_EQ(Call(14, Index(0), nullptr), 3);
    EXPECT_EQ(Call(1, nullptr, nullptr), 0);
    EXPECT_EQ(PRIM::ProcessImporter(), nullptr);
}

TEST_F(ImporterTest, InitialisationFillsTheImporterRecord) {
    hostsdk::ImporterInfoRecord info{};
    ASSERT_EQ(Init(&info), 0);
    // The record is read as consecutive 4-byte fields: six offsets must hold 1 and the others 0,
    // so a flag set by mistake is caught as well as a missing one.
    for (size_t offset = 0; offset < sizeof info; offset += 4) {
        const bool one = offset == 12 || offset == 36 || offset == 64 || offset == 68 ||
                         offset == 72 || offset == 96;
        EXPECT_EQ(info.At(offset), one ? 1 : 0) << "offset " << offset;
    }
    EXPECT_EQ(host_->fileManagerCalls, 1);
    ASSERT_FALSE(fronttest::FrontTestSource::opens.empty());
    // Initialisation opens a source of the warm-up kind, which is how a source's failure can reach
    // the answer of selector 0.
    EXPECT_EQ(fronttest::FrontTestSource::opens.back().kind, DPIPEL::KIND_WARM_UP);
    ASSERT_EQ(Call(1, nullptr, nullptr), 0);
    EXPECT_EQ(PRIM::ProcessImporter(), nullptr);
    // Every suite was acquired once and released once.
    EXPECT_TRUE(host_->SuitesBalanced());
    EXPECT_EQ(host_->acquisitions, 7);
}

TEST_F(ImporterTest, ASelectorTable) {
    ASSERT_EQ(Init(), 0);
    hostsdk::FileTypeRecord type;
    // A pattern other than zero shows a write of zeros too, so the comparison below proves that an
    // index past the table leaves the record alone.
    std::memset(&type, 0x5A, sizeof type);
    const hostsdk::FileTypeRecord untouched = type;
    // There is one file type, so index 1 ends the host's enumeration with 301. Selector 27 below
    // ends its list of pixel formats in the same way.
    EXPECT_EQ(Call(14, Index(1), &type), 301);
    EXPECT_EQ(std::memcmp(&type, &untouched, sizeof type), 0);
    EXPECT_EQ(Call(14, Index(0), &type), 0);
    EXPECT_EQ(type.fileType, hostsdk::FourCC('Z', 'L', 'S', 'U'));
    EXPECT_EQ(type.flags, 0xD008u);
    EXPECT_EQ(type.third, 1);
    EXPECT_STREQ(type.formatName, "ZEL Server URL");
    EXPECT_STREQ(type.shortName, "ZELSRC");
    EXPECT_STREQ(type.extension, "zsu");

    hostsdk::PixelFormatRecord pixels{};
    EXPECT_EQ(Call(27, Index(1), &pixels), 301);
    EXPECT_EQ(pixels.pixelFormat, 0u);
    EXPECT_EQ(Call(27, Index(0), &pixels), 0);
    EXPECT_EQ(std::memcmp(&pixels.pixelFormat, "bgra", 4), 0);

    // The host asks twice: with no buffer it only learns the size, 8 bytes, and with a buffer of
    // that size it gets the content.
    hostsdk::PrivateSettingsRecord settings{};
    EXPECT_EQ(Call(38, nullptr, &settings), 0);
    EXPECT_EQ(settings.size, 8);
    uint8_t data[8] = {};
    settings.data = data;
    EXPECT_EQ(Call(38, nullptr, &settings), 0);
    uint32_t mark = 0;
    // The mark is copied out because a byte array need not be aligned for a 32-bit read.
    std::memcpy(&mark, data, 4);
    EXPECT_EQ(mark, 0x12345678u);
    EXPECT_EQ(data[4], 1);

    struct Answer {
        int32_t selector;
        hostsdk::Result result;
    };
    for (const Answer& a : {Answer{2, 3}, Answer{28, 100}, Answer{36, 101}, Answer{58, 3},
                            Answer{-1, 3}, Answer{1000, 3}}) {
        EXPECT_EQ(Call(a.selector, nullptr, nullptr), a.result) << a.selector;
    }
    // Clips that are not open: 45 and 46 and 25 fail, 47 and 49 do nothing,
    // 52 answers 12 and 5 answers 0.
    hostsdk::FrameSizeRecord size{};
    // The casts compare error codes by their bits, as values such as 0xB2490001 have the top bit
    // set and would be negative in a signed 32-bit result.
    EXPECT_EQ(uint32_t(Call(45, &size, nullptr)), DPIPEL::Result::kUnknownSession);
    hostsdk::AsyncSourceRecord async{};
    EXPECT_EQ(uint32_t(Call(46, &async, nullptr)), DPIPEL::Result::kUnknownSession);
    hostsdk::AudioRecord audio{};
    EXPECT_EQ(uint32_t(Call(25, nullptr, &audio)), DPIPEL::Result::kUnknownSession);
    hostsdk::FrameRecord frame{};
    EXPECT_EQ(Call(47, nullptr, &frame), 0);
    EXPECT_EQ(host_->LiveHandles(), 1);  // the per-open data made for it
    // No close follows for this record, so the test gives the handle back itself.
    host_->Standard()->suites->memory->DisposeHandle(frame.privateData);
    hostsdk::PeaksRecord peaks{};
    EXPECT_EQ(Call(49, nullptr, &peaks), 0);
    hostsdk::TimecodeRecord timecode{};
    EXPECT_EQ(Call(52, nullptr, &timecode), 12);
    hostsdk::StillImageRecord still{};
    EXPECT_EQ(Call(5, nullptr, &still), 0);
}

TEST_F(ImporterTest, FailuresAreReportedAndAlertedWhenAsked) {
    ASSERT_EQ(Init(), 0);
    std::vector<std::u16string> alerts;
    hostsdk::SetAlertHook([&](const std::u16string& title, const std::u16string& text) {
        alerts.push_back(title + u"|" + text);
    });
    const std::u16string missing = TK::Utf8ToUtf16(folder_.Join("none.zsu"));
    hostsdk::OpenFileRecord open{};
    open.path = missing.c_str();
    open.fileHandle = -1;
    // Starts at 0 so that the -1 expected below must have been written by the failing selector.
    int64_t handle = 0;
    EXPECT_EQ(uint32_t(Call(39, &handle, &open)), 0xB2490001u);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(open.privateData, nullptr);
    EXPECT_EQ(host_->LiveHandles(), 0);
    // What did not open and why, then the error.
    ASSERT_EQ(host_->events.size(), 2u);
    EXPECT_EQ(host_->events[0].text, u"Failed to open ZSU file to load URL:\n'" + missing +
                                         u"': No such file or directory");
    EXPECT_EQ(host_->events[1].type, 3u);
    EXPECT_EQ(host_->events[1].title, u"ZEL Importer Error");
    EXPECT_EQ(host_->events[1].text,
              u"ZEL Importer returned an error [Failed to open ZSU file to load URL]");
    EXPECT_TRUE(alerts.empty());

    // Alerts are off by default, as the empty list above shows. After this call the same failure
    // also raises one, while the error code stays the same.
    PRIM::ProcessImporter()->Configuration().SetDebugAlertErrors(1);
    EXPECT_EQ(uint32_t(Call(39, &handle, &open)), 0xB2490001u);
    ASSERT_EQ(alerts.size(), 1u);
    // The numbers come from 0xB2490001: the low 16 bits give code 1, and the low 13 bits of the
    // upper half, 0x1249, give facility 4681.
    EXPECT_EQ(alerts[0],
              u"ingestor Alert|Selector: 39. Failed with error: 0xB2490001\n(Fac=4681,Code=1");

    // The end of stream is never reported.
    host_->events.clear();
    PRIM::ProcessImporter()->ReportError(0xB249000E);
    EXPECT_TRUE(host_->events.empty());
    // Code 0x1E is 30 and has no text of its own, so the message falls back to the numbers. It
    // also shows that the silence above belongs to code 0x0E and not to the whole facility.
    PRIM::ProcessImporter()->ReportError(0xB249001E);
    ASSERT_EQ(host_->events.size(), 1u);
    EXPECT_EQ(host_->events[0].text,
              u"ZEL Importer returned an error [Unknown category 4681 error 30]");
}

TEST_F(ImporterTest, AFailingWarmUpFailsInitialisation) {
    // The low 16 bits, 0x0194, are 404, which is where the HTTP status in the expected text comes
    // from.
    fronttest::FrontTestSource::warmUpResult = 0xB2E90194;
    EXPECT_EQ(uint32_t(Init()), 0xB2E90194u);
    EXPECT_EQ(PRIM::ProcessImporter(), nullptr);
    ASSERT_FALSE(host_->events.empty());
    EXPECT_EQ(host_->events.back().text, u"ZEL Importer returned an error [HTTP 404: Not Found]");
    // The suites must be given back on the failing path as well, because no importer is left for
    // TearDown to shut down.
    EXPECT_TRUE(host_->SuitesBalanced());
}

TEST_F(ImporterTest, AnEmptyServerUrlFileIsReadAgainOnTheNextOpen) {
    ASSERT_EQ(Init(), 0);
    // The file exists but holds only a line break, so selector 39 succeeds and the missing URL
    // comes to light in selector 37.
    const std::string path = File("empty.zsu", "\n");
    const std::u16string wide = TK::Utf8ToUtf16(path);
    hostsdk::OpenFileRecord open{};
    open.path = wide.c_str();
    open.fileHandle = -1;
    int64_t handle = -1;
    ASSERT_EQ(Call(39, &handle, &open), 0);
    EXPECT_NE(handle, -1);
    hostsdk::FileInfoRecord info{};
    info.privateData = open.privateData;
    EXPECT_EQ(uint32_t(Call(37, nullptr, &info)), 0xB2490002u);
    EXPECT_EQ(host_->events.back().text,
              u"ZEL Importer returned an error [Failed to load URL from ZSU]");
    // The record is filled with placeholder values even though the selector fails.
    EXPECT_EQ(info.width, 1);
    EXPECT_EQ(info.depth, 24);
    EXPECT_EQ(info.subType, hostsdk::FourCC('R', 'A', 'W', ' '));
    // The failed record is not kept, so the file is read again.
    EXPECT_EQ(PRIM::ProcessImporter()->ClipCount(), 0u);
    kelix_test::WriteFile(path, "qndci://server/asset\n");
    // The different error code is the proof that the new content was read: an answer kept from the
    // first attempt would be 0xB2490002 again.
    EXPECT_EQ(uint32_t(Call(37, nullptr, &info)), 0xB249000Du);  // no media-server source here
    EXPECT_EQ(PRIM::ProcessImporter()->ClipCount(), 0u);
    // Closing has to work although no clip was ever kept; it resets the handle and frees the
    // per-open data.
    EXPECT_EQ(Call(9, &handle, open.privateData), 0);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(host_->LiveHandles(), 0);
}

TEST_F(ImporterTest, FileIdentities) {
    ASSERT_EQ(Init(), 0);
    const std::string path = File("id.zsu", "http://127.0.0.1:1/x.m3u8\n");
    const std::u16string wide = TK::Utf8ToUtf16(path);
    hostsdk::FileIdentityRecord record{};
    record.path = wide.c_str();
    ASSERT_EQ(Call(57, &record, nullptr), 0);
    EXPECT_STREQ(record.identity, "00010203-0405-0607-0809-0A0B0C0D0E0F");
    // A pseudo path is tracked by the selector itself.
    const std::u16string pseudo = u"D:\\x\\qndci://http://h/m.m3u8";
    record.path = pseudo.c_str();
    ASSERT_EQ(Call(57, &record, nullptr), 0);
    // A copy is taken because the record is reused and the next call writes its identity again.
    const std::string first = record.identity;
    ASSERT_EQ(Call(57, &record, nullptr), 0);
    EXPECT_EQ(first, record.identity);
    // 32 hexadecimal digits and four hyphens make 36 characters.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_NE(first, "00010203-0405-0607-0809-0A0B0C0D0E0F");
    // The same text from "qndci:" on is the same file.
    const std::u16string same = u"qndci://http://h/m.m3u8";
    record.path = same.c_str();
    ASSERT_EQ(Call(57, &record, nullptr), 0);
    EXPECT_EQ(first, record.identity);
}

TEST_F(ImporterTest, SegmentErrorsAreShownWithOneEventAndNoEmptyOne) {
    ASSERT_EQ(Init(), 0);
    // The object is counted by reference. The test takes one reference, passes the pointer as an
    // integer in the message and does not touch the object afterwards.
    auto* error = new HLS::StreamSegmentError();
    error->AddRef();
    error->message = u"HLS Segment load failed";
    error->detail = u"Video Stream 0. Segment PTS: 12.000000";
    // Send returns once the message has been handled, so the event can be checked at once without
    // waiting.
    PRIM::ProcessImporter()->Queue()->Send(251, reinterpret_cast<uint64_t>(error), 0, nullptr);
    ASSERT_EQ(host_->events.size(), 1u);
    EXPECT_EQ(host_->events[0].type, 3u);
    EXPECT_EQ(host_->events[0].title, u"ingestor Error");
    EXPECT_EQ(host_->events[0].text,
              u"HLS Segment load failed\nVideo Stream 0. Segment PTS: 12.000000");
}

// A report posted while the importer's own thread cannot come to it (busy under load;
// here stopped) still reaches the host before a close returns: the host never closes a
// clip that ended without hearing why.
TEST_F(ImporterTest, AReportNotYetShownGoesOutBeforeTheCloseReturns) {
    ASSERT_EQ(Init(), 0);
    PRIM::ingestor* importer = PRIM::ProcessImporter();
    // With the thread stopped, nothing takes messages from the queue, which makes the late report
    // certain instead of a matter of timing.
    importer->Stop();
    auto* error = new HLS::StreamSegmentError();
    error->AddRef();
    error->result = HLS::kPlaylistStalled;
    error->message = u"The growing playlist stopped";
    error->detail = u"Video Stream 0. Segment PTS: 2.000000";
    // Post only queues the message, and the empty event list on the next line confirms that nobody
    // has shown it yet.
    importer->Queue()->Post(251, reinterpret_cast<uint64_t>(error), 0);
    EXPECT_TRUE(host_->events.empty());
    // An invalid handle and no private data are enough: the close shows waiting reports even when
    // it has no clip to close.
    int64_t handle = hostsdk::kInvalidFileHandle;
    EXPECT_EQ(Call(hostsdk::kImpCloseFile, &handle, nullptr), 0);
    ASSERT_EQ(host_->events.size(), 1u);
    EXPECT_EQ(host_->events[0].type, 3u);
    EXPECT_EQ(host_->events[0].text,
              u"The growing playlist stopped\nVideo Stream 0. Segment PTS: 2.000000");
    // The shutdown needs the thread; the report is not shown twice.
    importer->Start(nullptr);
    // Shutdown could show a report still left in the queue, so the count is checked once more
    // after it and must remain one.
    ASSERT_EQ(Call(hostsdk::kImpShutdown, nullptr, nullptr), 0);
    EXPECT_EQ(host_->events.size(), 1u);
}

}  // namespace
