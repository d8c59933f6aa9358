// exporthost given a module that is no file (a FIFO, which the loader would wait on
// for ever) or an output name the system cannot have: each is refused at once with a
// text that says why (a run that hangs is ended by `timeout`), and nothing is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/support/test_support.h"

namespace {

TEST(ExportHostInputs, AFifoModuleAndAnOutputNameTooLongAreRefused) {
    kelix_test::TempFolder folder("export_host_inputs");
    const std::string fifo = folder.Join("module.so");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = folder.Join("out");
    std::filesystem::create_directory(out);
    const std::string longPath = out + "/" + std::string(100 * 1024, 'a') + ".m3u8";
    const std::string longPart = out + "/" + std::string(300, 'b') + ".m3u8";
    struct Case {
        std::string args;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {"--module " + fifo + " --export " + out + "/clip.m3u8", 1,
         "exporthost: cannot load " + fifo + ": " + fifo + ": not a regular file"},
        {"--export " + longPath, 2,
         "exporthost: --export " + longPath.substr(0, 64) +
             "...: the name is longer than the system allows (" + std::to_string(longPath.size()) +
             " bytes; at most 4095 in all and 255 between "
             "two '/')"},
        {"--export " + longPart, 2,
         "exporthost: --export " + longPart.substr(0, 64) +
             "...: the name is longer than the system allows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 120));
        std::string output;
        const int status = kelix_test::RunCommand(
            "timeout 60 " + std::string(EXPORTHOST_PROGRAM) +
                " --size 320x180 --rate 25/1 --length 10 --format 1 " + c.args,
            &output, true);
        EXPECT_EQ(status, c.status) << output.substr(0, 2000);
        EXPECT_NE(output.find(c.said), std::string::npos) << output.substr(0, 2000);
        EXPECT_EQ(output.find("export: 0x"), std::string::npos) << output.substr(0, 2000);
        EXPECT_TRUE(std::filesystem::is_empty(out));
    }
}

}  // namespace
