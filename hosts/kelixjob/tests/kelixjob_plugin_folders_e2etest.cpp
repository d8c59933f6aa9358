// README's MXF job run with one of README's plug-in folders wrong: missing, misspelt
// (`lavf.plugin`), a folder that holds neither a plugins.xml nor a module, a file, a folder that
// holds no "*.plugins" folder. Each stops the job before it runs (no report, no output, an
// earlier output kept), naming the folder and why, with status 1; README's own folders run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hosts/kelixjob/tests/readme_jobs.h"
#include "jobengine/tests/mud/mud_test_support.h"

namespace {

using namespace mudtest;

// kelixjob as README.md runs it, its lavf folder given as `lavf`.
int KelixjobWithLavf(const std::string& lavf, const std::string& job, std::string* out) {
    std::string command = "timeout 120 " + std::string(KELIXJOB_PROGRAM);
    for (const std::string& plugins : {std::string(KELIX_TEST_PLUGINS_DIR), lavf,
                                       std::string(KELIX_TEST_H264_DECODER_DIR),
                                       std::string(KELIX_PLUGIN_FOLDER)})
        command += " --plugins " + kelix_test::Quote(plugins);
    return kelix_test::RunCommand(command + " --alias 86:86 " + kelix_test::Quote(job), out, true);
}

TEST(KelixjobPluginFolders, AFolderThatGivesNoModuleStopsTheJobNamingIt) {
    kelix_test::TempFolder folder("kelix_plugin_folders");
    Shell(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 "
                 "-t 1 -c:v libx264 -bf 0 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 " +
                 kelix_test::Quote(folder.Join("in.mov"))));
    const std::string job = readmejobs::JobFileFor("mxf-h264-aac.xml", folder.Path());
    const std::string output = folder.Join("clip.mxf");
    const std::string lavf = KELIX_TEST_LAVF_DIR;
    const std::string empty = folder.MakeFolder("empty/lavf.plugins");
    const std::string unrelated = folder.MakeFolder("unrelated");
    kelix_test::WriteFile(unrelated + "/notes.txt", "no modules here\n");
    const std::string file = folder.WriteFile("file.plugins", "not a folder\n");
    struct Case {
        const char* name;
        std::string lavf;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"missing", folder.Join("gone/lavf.plugins"),
         folder.Join("gone/lavf.plugins") + ": there is no such folder\n"},
        {"misspelt", lavf.substr(0, lavf.size() - 1),
         lavf.substr(0, lavf.size() - 1) + ": there is no such folder\n"},
        {"trailing slash kept out of the name", folder.Join("gone.plugins") + "/",
         folder.Join("gone.plugins") + ": there is no such folder\n"},
        {"without plugins.xml or modules", empty,
         empty + ": it holds no plugins.xml and no module (\"*.so\")\n"},
        {"a file", file, file + ": it is not a folder\n"},
        {"holding no plug-in folder", unrelated,
         unrelated + ": it holds no plug-in folder (\"*.plugins\") and is not one itself\n"},
        {"holding only such folders", folder.Join("empty"),
         folder.Join("empty") +
             ": none of its plug-in folders (\"*.plugins\") holds a module that loads\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(KelixjobWithLavf(c.lavf, job, &out), 1) << out;
        EXPECT_NE(out.find("kelixjob: " + c.says), std::string::npos) << out;
        // Stopped before it ran: no report, no result, nothing written.
        EXPECT_EQ(out.find("result:"), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(output));
    }

    // README's own folders run it; a wrong folder after that keeps the earlier output.
    std::string out;
    ASSERT_EQ(KelixjobWithLavf(lavf, job, &out), 0) << out;
    const std::string before = kelix_test::ReadFile(output);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(KelixjobWithLavf(lavf.substr(0, lavf.size() - 1), job, &out), 1) << out;
    EXPECT_EQ(kelix_test::ReadFile(output), before);
    // A folder scanned for "*.plugins" folders is taken as it was: lavf's parent holds it.
    const std::string parent = std::filesystem::path(lavf).parent_path().string();
    EXPECT_EQ(KelixjobWithLavf(parent, job, &out), 0) << out;
}

}  // namespace
