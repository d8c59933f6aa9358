// importhost's script options and hook command against a module that carries the
// scripting and hook entries.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hosts/importhost/web_script.h"
#include "platform/os/process_paths.h"

namespace {

namespace fs = std::filesystem;

// The pointers lead into the strings of args, so that vector must outlive the result and must not
// be changed meanwhile.
std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return argv;
}

// Takes every option of the list; the first error, or "".
std::string TakeAll(importhost::WebScript& script, std::vector<std::string> args) {
    // args is a copy, which gives the option reader writable text that lives until the loop ends.
    std::vector<char*> argv = Argv(args);
    for (int i = 0; i < static_cast<int>(argv.size()); ++i) {
        std::string error;
        // A false return means that the option is not one of the script's. A known option with a
        // bad value returns true and fills error, so both have to be checked. TakeOption also
        // moves i onto the option's value, and the loop then steps to the next option.
        if (!script.TakeOption(static_cast<int>(argv.size()), argv.data(), i, error)) {
            return "not an option: " + args[i];
        }
        if (!error.empty()) return error;
    }
    return "";
}

TEST(ImporthostScript, MalformedOptionsAreRefused) {
    // The last row must be accepted: it has an empty value, a fractional delay and a value that
    // itself contains "=".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--set", "NAME"}, "--set needs NAME=VALUE"},
        {{"--set", "=x"}, "--set needs NAME=VALUE"},
        {{"--set"}, "--set needs a value"},
        {{"--after", "soon"}, "--after needs a number of seconds"},
        {{"--after", "-1"}, "--after needs a number of seconds"},
        {{"--frames", "3"}, "not an option: --frames"},
        {{"--set", "A=", "--clear", "B", "--after", "2.5", "--set", "C=x=y"}, ""},
    };
    for (const auto& [args, error] : cases) {
        importhost::WebScript script;
        EXPECT_EQ(TakeAll(script, args), error) << args[0];
    }
}

TEST(ImporthostScript, ActionsRunAtTheStartAndAfterTheirDelayAndNeverShowValues) {
    importhost::WebScript script;
    // An --after applies to the actions that follow it. Here two sets run at 0 s, the clear at 0.3
    // s, and the last set is due at 60 s.
    ASSERT_EQ(TakeAll(script, {"--set", "HTTP/Auth/TokenServer=https://127.0.0.1:1/", "--set",
                               "HTTP/Auth/AccessToken=secret-value", "--after", "0.3", "--clear",
                               "HTTP/Auth/AccessToken", "--after", "60", "--set", "Never=x"}),
              "");
    std::string error;
    ASSERT_TRUE(script.Attach(SERVICES_ENTRIES_MODULE, error)) << error;
    // Capturing must begin before Start, since the actions due at 0 s may print at once.
    testing::internal::CaptureStdout();
    script.Start();
    // Until the action due at 0.3 s has run (generous, for a loaded machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    // Three actions are due before the one at 60 s. The 50 s limit lies below that, so even a wait
    // that runs out cannot let the fourth action in.
    while (script.Applied() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    script.Stop();  // the action due at 60 s is dropped
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared, so a line for the dropped action would fail the test too.
    EXPECT_EQ(out,
              "script at=0s set HTTP/Auth/TokenServer\n"
              "script at=0s set HTTP/Auth/AccessToken\n"
              "script at=0.3s clear HTTP/Auth/AccessToken\n");
    EXPECT_EQ(out.find("secret-value"), std::string::npos);
}

TEST(ImporthostScript, HookCommandWritesTheDefaultFileBesideTheModule) {
    const std::string file =
        platform::FolderOf(fs::absolute(SERVICES_ENTRIES_MODULE).string()) + "/ingestor.xml";
    // A file left by an earlier run would turn the first status from 2 into 1.
    fs::remove(file);
    testing::internal::CaptureStdout();
    // The first setup writes the file and reports status 2. The second finds it and reports status
    // 1.
    EXPECT_EQ(importhost::RunHook(SERVICES_ENTRIES_MODULE, "setup"), 0);
    EXPECT_EQ(importhost::RunHook(SERVICES_ENTRIES_MODULE, "setup"), 0);
    EXPECT_EQ(importhost::RunHook(SERVICES_ENTRIES_MODULE, "version"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(file));
    fs::remove(file);
    // As in the size the hook reports, the closing NUL is counted.
    const std::string size = std::to_string(file.size() + 1);
    EXPECT_EQ(out, "hook setup result=0 status=2 error=0 size=" + size +
                       "\n"
                       "hook setup result=0 status=2 error=0 path=" +
                       file +
                       "\n"
                       "hook setup result=0 status=1 error=0 size=" +
                       size +
                       "\n"
                       "hook setup result=0 status=1 error=0 path=" +
                       file +
                       "\n"
                       "hook version result=0 text=1.0.0.0\n");
    // An unknown hook word gives 2, unlike the 0 of the calls above.
    EXPECT_EQ(importhost::RunHook(SERVICES_ENTRIES_MODULE, "other"), 2);
}

}  // namespace
