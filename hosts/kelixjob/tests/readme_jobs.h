#pragma once
// The README's job files (docs/jobs) as a user runs them: the folder on their define line
// set to a test's folder, kelixjob with the plug-in folders and alias README.md names.

#include <gtest/gtest.h>

#include <string>

#include "testing/support/test_support.h"

namespace readmejobs {

// The job file of docs/jobs with its folder line naming `folder`, written into `folder`.
inline std::string JobFileFor(const std::string& name, const std::string& folder) {
    const std::string line = "<?define folder=\"/tmp/kelix-export\"?>";
    std::string text = kelix_test::ReadFile(std::string(KELIX_SOURCE_ROOT) + "/docs/jobs/" + name);
    const std::size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) return std::string();
    text.replace(at, line.size(), "<?define folder=\"" + folder + "\"?>");
    const std::string job = folder + "/" + name;
    EXPECT_TRUE(kelix_test::WriteFile(job, text));
    return job;
}

// kelixjob as README.md runs it, with `options` before the job file; a run that hangs is
// ended and fails the status check.
inline int Kelixjob(const std::string& job, std::string* report, const std::string& options = "") {
    std::string command = "timeout 120 " + std::string(KELIXJOB_PROGRAM) + options;
    for (const char* plugins : {KELIX_TEST_PLUGINS_DIR, KELIX_TEST_LAVF_DIR,
                                KELIX_TEST_H264_DECODER_DIR, KELIX_PLUGIN_FOLDER})
        command += " --plugins " + kelix_test::Quote(plugins);
    return kelix_test::RunCommand(command + " --alias 86:86 " + kelix_test::Quote(job), report,
                                  true);
}

}  // namespace readmejobs
