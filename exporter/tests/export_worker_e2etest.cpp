// The export worker seen from the host: a failure the worker meets reaches
// the host's result and its Error Suite once, whether the host's loop is
// still running or has already rendered its last frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exporter/tests/export_host_run.h"

namespace {

using exporttest::HostRun;
using exporttest::RunHost;

TEST(ExportWorker, ARefusalEndsTheExportWhereverTheHostsLoopIs) {
    struct Case {
        int refuseAt;       // the video sample the multiplexer refuses
        bool threads;       // encoders hand blocks over one later from their own thread
        std::size_t video;  // video samples the multiplexer saw, the refused one included
        std::size_t rest;   // timecode and sound samples: those of the frames before it
    };
    // 0: the first frame; 149: the last of 150, when the host has finished
    // rendering; 148 with threaded encoders: met while the sink stops.
    const Case cases[] = {{0, false, 1, 0}, {149, false, 150, 149}, {147, true, 148, 147}};
    for (const Case& c : cases) {
        SCOPED_TRACE("refuse at " + std::to_string(c.refuseAt) + (c.threads ? " threads" : ""));
        kelix_test::TempFolder folder("export_worker_refusal");
        const HostRun run = RunHost(
            folder,
            "--format 1 --size 320x180 --length 150 --set ZELRDDScaleFactor=0 --export " +
                folder.Join("x.m3u8"),
            "KELIX_TEST_MUX_REFUSE_AT=" + std::to_string(c.refuseAt) + " KELIX_TEST_MUX_DISCARD=1" +
                (c.threads ? " KELIX_TEST_ENCODER_THREADS=1" : ""));
        EXPECT_EQ(run.Result(), "0x0000000E") << run.out;
        const std::vector<std::string> events = run.Events();
        ASSERT_EQ(events.size(), 1u) << run.out;
        EXPECT_EQ(events[0], "error event 3: [ZEL Exporter Error] Multiplexer: internal error");
        EXPECT_NE(run.out.find("renderers left 0 timecode records left 0"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.Calls("OnSample", 1, 0).size(), c.video);
        EXPECT_EQ(run.Calls("OnSample", 3, 0).size(), c.rest);
        EXPECT_EQ(run.Calls("OnSample", 2, 0).size(), c.rest);
    }
}

}  // namespace
