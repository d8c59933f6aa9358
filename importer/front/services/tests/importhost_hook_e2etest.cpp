// importhost's hook command against the importer module: the default configuration file
// beside the module, read back by xmllint, and the module's version.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the command through the shell with stderr merged into the text. The status is the raw value
// from pclose, which is 0 only for a normal exit with code 0. If the pipe cannot be opened, the
// status is left as the caller set it, hence the -1 below.
std::string Output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char block[512];
    while (fgets(block, sizeof block, pipe)) out += block;
    const int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

TEST(ImporthostHook, SetupWritesTheDefaultFileOnceAndVersionReadsTheModule) {
    char pattern[] = "/tmp/kelix-hook-e2e-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string module = folder + "/ingestor.so";
    // The test works on its own copy, because both the default file and the version sidecar are
    // placed beside the module.
    fs::copy_file(INGESTOR_MODULE, module);
    const std::string host = std::string(IMPORTHOST) + " --plugin " + module + " hook ";
    const std::string file = folder + "/ingestor.xml";
    // The reported size counts the path and its closing NUL.
    const std::string size = std::to_string(file.size() + 1);

    int status = -1;
    EXPECT_EQ(Output(host + "setup", &status),
              "hook setup result=0 status=2 error=0 size=" + size +
                  "\nhook setup result=0 status=2 error=0 path=" + file + "\n");
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(Output("xmllint --noout " + file), "");
    EXPECT_EQ(Output("xmllint --xpath 'count(//Parameter)' " + file), "50\n");
    // Accepts the setting either as an element of its own or as a named Parameter under Web.
    EXPECT_EQ(
        Output("xmllint --xpath "
               "'string(//TLSMinLevel/@value|//Web/Parameter[@name=\"TLSMinLevel\"]/@value)' " +
               file),
        "1.2\n");
    // The second setup must report status 1 and leave this time unchanged, so the file was not
    // rewritten.
    const auto written = fs::last_write_time(file);
    EXPECT_EQ(Output(host + "setup"), "hook setup result=0 status=1 error=0 size=" + size +
                                          "\nhook setup result=0 status=1 error=0 path=" + file +
                                          "\n");
    EXPECT_EQ(fs::last_write_time(file), written);

    EXPECT_EQ(Output(host + "version"), "hook version result=0 text=1.0.0.0\n");
    // Once the sidecar exists, its text replaces the built-in 1.0.0.0.
    std::ofstream(module + ".version") << "4.1.1.30";
    EXPECT_EQ(Output(host + "version"), "hook version result=0 text=4.1.1.30\n");
    Output(host + "other", &status);
    EXPECT_NE(status, 0);
    fs::remove_all(folder);
}

}  // namespace
