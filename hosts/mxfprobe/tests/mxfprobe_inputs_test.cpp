// mxfprobe given what is not an MXF file it can read: a folder, an endless
// device, a FIFO, a missing path, an empty file. Each is refused with a text that says why and exit
// status 1, at once (a run that hangs is ended by `timeout` and fails the
// status check); a real file still reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

struct ProbeRun {
    int status = -1;
    std::string output;
};

ProbeRun Probe(const std::string& path) {
    ProbeRun run;
    run.status = kelix_test::RunCommand(
        "timeout 60 " + std::string(MXFPROBE_PROGRAM) + " " + kelix_test::Quote(path), &run.output,
        true);
    return run;
}

TEST(MxfprobeInputs, WhatIsNotARegularFileIsRefusedWithTheReason) {
    kelix_test::TempFolder folder("kelix_mxfprobe");
    const std::string missing = folder.Join("missing.mxf");
    const std::string empty = folder.Join("empty.mxf");
    { std::ofstream touch(empty); }
    const std::string fifo = folder.Join("fifo.mxf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string says;
    };
    const std::vector<Case> cases = {
        {folder.Path(), "mxfprobe: " + folder.Path() + " is not a regular file"},
        {"/dev/zero", "mxfprobe: /dev/zero is not a regular file"},
        {missing, "mxfprobe: cannot open " + missing + ": No such file or directory"},
        {empty, "mxfprobe: " + empty + " is empty: an empty file is not an MXF file"},
        {fifo, "mxfprobe: " + fifo + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProbeRun run = Probe(c.path);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    const ProbeRun real =
        Probe(std::string(KELIX_SOURCE_ROOT) + "/fuzz/corpus/mxf_stream_parser/seed_op1a.mxf");
    EXPECT_EQ(real.status, 0) << real.output;
    EXPECT_NE(real.output.find("resolved 1"), std::string::npos) << real.output;
}

}  // namespace
