#include "platform/hostsdk/export_stop.h"

#include <gtest/gtest.h>

#include "platform/hostsdk/export_host.h"

namespace {

using hostsdk::ExportHost;
using hostsdk::Result;

// Either the stop or the exporter's word that its work is done comes first,
// never both; a repeated stop is still in time.
TEST(ExportStop, AStopAndTheWorkDoneExcludeEachOther) {
    hostsdk::ExportStop first;
    EXPECT_TRUE(first.Request());
    EXPECT_TRUE(first.Request());
    EXPECT_TRUE(first.Requested());
    EXPECT_FALSE(first.ClaimDone());
    EXPECT_FALSE(first.Done());

    hostsdk::ExportStop late;
    EXPECT_TRUE(late.ClaimDone());
    EXPECT_FALSE(late.Request());
    EXPECT_FALSE(late.Requested());
    EXPECT_TRUE(late.Done());
}

template <class Suite>
const Suite* Acquire(ExportHost& host, const char* name, std::int32_t version) {
    const void* suite = nullptr;
    EXPECT_EQ(host.Standard()->GetBasicSuite()->AcquireSuite(name, version, &suite),
              hostsdk::kSuccess);
    return static_cast<const Suite*>(suite);
}

struct Loop {
    int frames = 0;
    int stopAt = -1;  // the user cancels while this frame is with the exporter
};

Result CountFrame(std::uint32_t, std::uint32_t, std::uint32_t, const void*, void* data) {
    Loop& loop = *static_cast<Loop*>(data);
    if (loop.frames++ == loop.stopAt) ExportHost::Get().stop.Request();
    return hostsdk::kSuccess;
}

// The host tells the exporter of a cancel through its export loop (no frame
// after it) and through its answer to a progress report; a report of the
// whole work done before the cancel makes the cancel too late.
TEST(ExportStop, TheHostTellsTheExporterThroughItsLoopAndItsProgressAnswer) {
    struct Case {
        const char* name;
        int stopAt;      // -1: no cancel in the loop
        bool stopAfter;  // cancel after the loop, before the report of the whole
        Result loop;     // the loop's result
        int frames;      // frames the exporter was handed
        Result done;     // the answer to the report of the whole
        bool inTime;     // a cancel after that report is in time
    } cases[] = {
        {"no cancel", -1, false, hostsdk::kSuccess, 10, hostsdk::kSuccess, false},
        {"cancel at the fourth frame", 3, false, hostsdk::kExportAborted, 4,
         hostsdk::kExportAborted, true},
        {"cancel after the last frame", -1, true, hostsdk::kSuccess, 10, hostsdk::kExportAborted,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportHost& host = ExportHost::Reset();
        host.exportSide.printProgress = false;
        host.source.width = 16;
        host.source.height = 16;
        const auto* utility =
            Acquire<hostsdk::ExporterUtilitySuite>(host, "MediaCore Exporter Utility Suite", 1);
        const auto* progress =
            Acquire<hostsdk::ExportProgressSuite>(host, "MediaCore Export Progress Suite", 2);
        ASSERT_NE(utility, nullptr);
        ASSERT_NE(progress, nullptr);
        hostsdk::ExportLoopRecord record{};
        record.pixelFormat = hostsdk::kPixelFormatBgra;
        record.endTime = 10 * host.source.frameTicks;
        Loop loop;
        loop.stopAt = c.stopAt;
        EXPECT_EQ(utility->RunExportLoop(1, &record, 1, &CountFrame, &loop), c.loop);
        EXPECT_EQ(loop.frames, c.frames);
        EXPECT_EQ(progress->ReportProgress(1, 0.5f),
                  c.stopAt >= 0 ? hostsdk::kExportAborted : hostsdk::kSuccess);
        if (c.stopAfter) EXPECT_TRUE(host.stop.Request());
        EXPECT_EQ(progress->ReportProgress(1, 1.0f), c.done);
        EXPECT_EQ(host.stop.Request(), c.inTime);
    }
    ExportHost::Reset();
}

}  // namespace
