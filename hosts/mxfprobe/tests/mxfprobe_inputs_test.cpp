// mxfprobe given what is not an MXF file it can read: a folder, an endless
// device, a FIFO, a missing path, an empty file, a JPEG named ".mxf". Each is refused with a
// text that says why and exit status 1, at once (a run that hangs is ended by `timeout` and
// fails the status check); a cut MXF file fails after its model, a misspelled option is
// named, and a real file still reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/support/picture_file.h"
#include "testing/support/test_support.h"

namespace {

struct ProbeRun {
    int status = -1;
    std::string output;
};

ProbeRun Probe(const std::string& path, const std::string& options = "") {
    ProbeRun run;
    run.status = kelix_test::RunCommand(
        "timeout 60 " + std::string(MXFPROBE_PROGRAM) + " " + kelix_test::Quote(path) + options,
        &run.output, true);
    return run;
}

std::string Seed() {
    return std::string(KELIX_SOURCE_ROOT) + "/fuzz/corpus/mxf_stream_parser/seed_op1a.mxf";
}

TEST(MxfprobeInputs, WhatIsNotARegularFileIsRefusedWithTheReason) {
    kelix_test::TempFolder folder("kelix_mxfprobe");
    const std::string missing = folder.Join("missing.mxf");
    const std::string empty = folder.Join("empty.mxf");
    { std::ofstream touch(empty); }
    const std::string fifo = folder.Join("fifo.mxf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A picture in another format under an MXF name, and an MXF file cut short.
    const std::string jpeg = folder.Join("picture.mxf");
    ASSERT_TRUE(kelix_test::MakePicture(jpeg));
    const std::string cut = folder.Join("cut.mxf");
    const std::string whole = kelix_test::ReadFile(Seed());
    ASSERT_GT(whole.size(), 20000u);
    ASSERT_TRUE(kelix_test::WriteFile(cut, whole.substr(0, 20000)));
    struct Case {
        std::string path;
        std::string says;
        std::string options = "";
        int status = 1;
    };
    const std::vector<Case> cases = {
        {folder.Path(), "mxfprobe: " + folder.Path() + " is not a regular file"},
        {"/dev/zero", "mxfprobe: /dev/zero is not a regular file"},
        {missing, "mxfprobe: cannot open " + missing + ": No such file or directory"},
        {empty, "mxfprobe: " + empty + " is empty: an empty file is not an MXF file"},
        {fifo, "mxfprobe: " + fifo + " is not a regular file"},
        {jpeg, "mxfprobe: " + jpeg + " is not an MXF file"},
        {cut, "mxfprobe: " + cut + " is cut short: its KLV packet at byte "},
        {Seed(), "mxfprobe: unknown option '--evnets'", " --evnets", 2},
        {Seed(), "mxfprobe: option '--chunk' cannot take 'x'", " --chunk x", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + c.options);
        const ProbeRun run = Probe(c.path, c.options);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    // The cut file's model is printed before the failure; its partition and header are there.
    EXPECT_NE(Probe(cut).output.find("identification company="), std::string::npos);
    // Asked for, the usage is the answer (not a file named "--help").
    const ProbeRun help = Probe("--help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("usage: mxfprobe FILE"), std::string::npos) << help.output;
    const ProbeRun real = Probe(Seed());
    EXPECT_EQ(real.status, 0) << real.output;
    EXPECT_NE(real.output.find("resolved 1"), std::string::npos) << real.output;
}

}  // namespace
