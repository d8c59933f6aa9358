/*
 * Gives each plug-in test a fresh list object installed as the current one, and ways to look
 * inside the modules loaded through it. SetUp points the modules' log at a file in a temporary
 * folder by way of an environment variable, which the modules read when they log. Helper methods
 * find a loaded module by its path, call its extra exports and count the lines it wrote. TearDown
 * unloads the modules before it puts the previous list back.
 */
#pragma once

// Fixture of the plug-in list tests: a list of its own made current for the
// test, the two test modules, and the modules' init/uninit log.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/core/plugin_list.h"
#include "framework/core/tests/plugins/test_plugin_api.h"
#include "testing/support/test_support.h"

namespace kelix_test {

inline std::string CompleteModule() {
    return KELIX_TEST_PLUGIN_DIR "/kelix_test_complete.so";
}
inline std::string IncompleteModule() {
    return KELIX_TEST_PLUGIN_DIR "/kelix_test_incomplete.so";
}
// Throws when the file does not exist, so the module must have been built before a test asks for
// its log lines.
inline std::string Canonical(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

class PluginListTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = KelixDLL::CurrentPluginList;
        KelixDLL::SetPluginList(&list_);
        unsetenv(kTestPluginIdsVariable);
        logPath_ = temp_.Join("plugins.log");
        setenv(kTestPluginLogVariable, logPath_.c_str(), 1);
    }
    void TearDown() override {
        // Unloading comes first, while this list is still current and the log variable still set,
        // so that whatever the modules log on their way out reaches the file.
        list_.UnloadAll();
        KelixDLL::SetPluginList(previous_);
        unsetenv(kTestPluginIdsVariable);
        unsetenv(kTestPluginLogVariable);
    }

    // The module entry of the list that was loaded from this path.
    const KelixDLL::KELIXDLLENTRY* EntryOf(const std::string& path) const {
        for (std::size_t i = 0; i < list_.LibraryCount(); ++i) {
            const KelixDLL::KELIXDLLENTRY* e = list_.LibraryAt(i);
            if (e->module != nullptr && e->module->MatchesName(path.c_str())) return e;
        }
        return nullptr;
    }
    template <typename F>
    F ExportOf(const std::string& path, const char* name) const {
        const KelixDLL::KELIXDLLENTRY* e = EntryOf(path);
        return e ? reinterpret_cast<F>(e->module->GetProcAddress(name)) : nullptr;
    }
    int LiveObjects(const std::string& path) const {
        auto live = ExportOf<TestLiveObjectsFunction>(path, kTestLiveObjects);
        // -1 means that no function was found, which a test can tell from a loaded module with 0
        // live objects.
        return live ? live() : -1;
    }
    // Lines "what <module path>" in the modules' log.
    int LogCount(const std::string& what, const std::string& module) const {
        std::ifstream in(logPath_);
        std::string line;
        int n = 0;
        // The whole line must match, so counting "init" does not pick up "uninit" lines.
        std::string wanted = what + " " + Canonical(module);
        while (std::getline(in, line))
            if (line == wanted) ++n;
        return n;
    }
    int LogLines() const {
        std::ifstream in(logPath_);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) ++n;
        return n;
    }

    TempFolder temp_;
    std::string logPath_;
    KelixDLL::KELIXPLUGINLIST list_;
    KelixDLL::IKelixPluginList* previous_ = nullptr;
};

}  // namespace kelix_test
