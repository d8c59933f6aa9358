/*
 * Tests the process-wide module list behind DLLENTRY. Open either finds an entry with the same
 * name and adds a reference, or loads the module and appends a slot; Close drops a reference and
 * returns true only when that unloads the module. The list is static and outlives a single test,
 * so the fixture empties it after each one. ModuleIsLoaded gives a second view, from the platform
 * layer, of whether a module is really in the process.
 */
#include "framework/core/dll_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/core/tests/plugins/test_plugin_api.h"
#include "platform/os/module_loader.h"
#include "testing/support/test_support.h"

namespace {

using QXLibrary::DLLENTRY;
using QXLibrary::ISharedLibrary;

const std::string kFolder = KELIX_TEST_PLUGIN_DIR;
// Has to stay below kFolder: objects at namespace scope in one file are initialised in the order
// of their definitions.
const std::string kModule = kFolder + "/kelix_test_complete.so";

class DllEntryTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves a test early, so modules still open do not change the counts
    // seen by the next test.
    void TearDown() override { DLLENTRY::CloseAll(); }
};

TEST_F(DllEntryTest, SamePathTwiceSharesOneModule) {
    ISharedLibrary* first = DLLENTRY::Open(kModule.c_str());
    ASSERT_NE(first, nullptr);
    ISharedLibrary* second = DLLENTRY::Open(kModule.c_str());
    EXPECT_EQ(first, second);
    EXPECT_EQ(DLLENTRY::LoadedCount(), 1u);
    // False here means that the module is still in use, not that the call failed.
    EXPECT_FALSE(DLLENTRY::Close(first));  // one reference left
    EXPECT_TRUE(platform::ModuleIsLoaded(kModule.c_str()));
    EXPECT_TRUE(DLLENTRY::Close(second));
    EXPECT_FALSE(platform::ModuleIsLoaded(kModule.c_str()));
    // The freed slot stays null; a new open appends another slot.
    EXPECT_EQ(DLLENTRY::ListedSlots(), 1u);
    EXPECT_EQ(DLLENTRY::LoadedCount(), 0u);
    ISharedLibrary* again = DLLENTRY::Open(kModule.c_str());
    ASSERT_NE(again, nullptr);
    // ListedSlots counts the null slot too, so it gives 2 while only one module is loaded.
    EXPECT_EQ(DLLENTRY::ListedSlots(), 2u);
    EXPECT_TRUE(DLLENTRY::Close(again));
}

TEST_F(DllEntryTest, NameWithAFolderTriesThatPathAndTheModuleSuffixOnly) {
    std::string withoutSuffix = kFolder + "/kelix_test_complete";
    ISharedLibrary* module = DLLENTRY::Open(withoutSuffix.c_str());
    ASSERT_NE(module, nullptr);
    // The entry keeps the name that actually loaded, with the suffix added, so the shorter name
    // used for Open does not match it.
    EXPECT_TRUE(module->MatchesName(kModule.c_str()));
    EXPECT_FALSE(module->MatchesName(withoutSuffix.c_str()));
    EXPECT_TRUE(DLLENTRY::Close(module));
    EXPECT_EQ(DLLENTRY::Open((kFolder + "/missing").c_str()), nullptr);
    EXPECT_EQ(DLLENTRY::Open(nullptr), nullptr);
}

TEST_F(DllEntryTest, BareNameIsNotLookedForInTheCurrentFolder) {
    std::string saved = std::filesystem::current_path().string();
    // The current folder belongs to the whole process, so it is changed only around the three Open
    // calls.
    ASSERT_EQ(chdir(kFolder.c_str()), 0);
    ISharedLibrary* bare = DLLENTRY::Open("kelix_test_complete");
    ISharedLibrary* bareWithSuffix = DLLENTRY::Open("kelix_test_complete.so");
    // A relative path names the file itself.
    ISharedLibrary* relative = DLLENTRY::Open("./kelix_test_complete");
    // Restored before the results are checked; a failed ASSERT on them would otherwise leave later
    // tests running in the plugin folder.
    ASSERT_EQ(chdir(saved.c_str()), 0);
    EXPECT_EQ(bare, nullptr);
    EXPECT_EQ(bareWithSuffix, nullptr);
    ASSERT_NE(relative, nullptr);
    // The stored name stays relative and is not turned into a full path.
    EXPECT_TRUE(relative->MatchesName("./kelix_test_complete.so"));
    DLLENTRY::Close(relative);
}

TEST_F(DllEntryTest, BareSystemNameGoesThroughTheSystemSearch) {
    // The C maths library on Linux, given without a folder, so the system loader has to find it.
    ISharedLibrary* module = DLLENTRY::Open("libm.so.6");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module->GetProcAddress("cos"), nullptr);
    DLLENTRY::Close(module);
}

TEST_F(DllEntryTest, NamesMatchExactlyAndCaseSensitively) {
    ISharedLibrary* module = DLLENTRY::Open(kModule.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(module->MatchesName(nullptr));
    std::string upper = kModule;
    // The path ends in "e.so", so this changes just the case of the last letter before the suffix.
    upper[upper.size() - 4] = 'E';
    EXPECT_FALSE(module->MatchesName(upper.c_str()));
    EXPECT_FALSE(module->MatchesName((kModule + "x").c_str()));
    EXPECT_FALSE(module->MatchesName(kModule.substr(0, kModule.size() - 1).c_str()));
    // Another spelling of the same file is another entry.
    std::string dotted = kFolder + "/./kelix_test_complete.so";
    // Names are compared as text, so the extra "/./" makes a second entry for the same file.
    ISharedLibrary* other = DLLENTRY::Open(dotted.c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, module);
    EXPECT_EQ(DLLENTRY::LoadedCount(), 2u);
    EXPECT_TRUE(DLLENTRY::Close(other));
    // Closing one entry must not unload the file while the other entry still holds it.
    EXPECT_TRUE(platform::ModuleIsLoaded(kModule.c_str()));
    EXPECT_TRUE(DLLENTRY::Close(module));
}

TEST_F(DllEntryTest, ProcAddressesAndClosingWhatIsNotListed) {
    ISharedLibrary* module = DLLENTRY::Open(kModule.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetProcAddress(nullptr), nullptr);
    EXPECT_NE(module->GetProcAddress("DllInitialise"), nullptr);
    EXPECT_NE(module->GetProcAddress(kTestLiveObjects), nullptr);
    EXPECT_EQ(module->GetProcAddress("NoSuchEntry"), nullptr);
    // Internal functions are not exported.
    EXPECT_EQ(module->GetProcAddress("_ZN8KelixDLL13SetPluginListEPNS_16IKelixPluginListE"),
              nullptr);
    EXPECT_FALSE(DLLENTRY::Close(nullptr));
    EXPECT_TRUE(DLLENTRY::IsInListedModule(module->GetProcAddress("DllInitialise")));
    // This function is part of the test program, not of a module opened through the list, so its
    // address must not be claimed.
    EXPECT_FALSE(DLLENTRY::IsInListedModule(reinterpret_cast<const void*>(&DLLENTRY::CloseAll)));
    EXPECT_TRUE(DLLENTRY::Close(module));
    EXPECT_FALSE(DLLENTRY::Close(module));  // freed and no longer listed
}

TEST_F(DllEntryTest, CloseAllFreesEveryModuleWhateverItsCount) {
    ISharedLibrary* module = DLLENTRY::Open(kModule.c_str());
    // Raises the count to 2, so a single Close would not unload the module, but CloseAll does.
    DLLENTRY::Open(kModule.c_str());
    ASSERT_NE(module, nullptr);
    ASSERT_NE(DLLENTRY::Open((kFolder + "/kelix_test_incomplete.so").c_str()), nullptr);
    EXPECT_EQ(DLLENTRY::LoadedCount(), 2u);
    DLLENTRY::CloseAll();
    // CloseAll empties the list itself, whereas Close leaves a null slot behind.
    EXPECT_EQ(DLLENTRY::ListedSlots(), 0u);
    EXPECT_FALSE(platform::ModuleIsLoaded(kModule.c_str()));
    EXPECT_FALSE(platform::ModuleIsLoaded((kFolder + "/kelix_test_incomplete.so").c_str()));
}

TEST_F(DllEntryTest, ManyModulesGrowTheListPastItsInlineSlots) {
    kelix_test::TempFolder temp;
    std::vector<ISharedLibrary*> modules;
    for (int i = 0; i < 10; ++i) {
        // Each copy has its own path and so its own entry; opening one path ten times would only
        // raise a single count.
        std::string path = temp.CopyFile(kModule, "m" + std::to_string(i) + ".so");
        modules.push_back(DLLENTRY::Open(path.c_str()));
        ASSERT_NE(modules.back(), nullptr);
    }
    EXPECT_EQ(DLLENTRY::LoadedCount(), 10u);
    // Pointers handed out before the list grew must still lead to the right entries.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(modules[i]->MatchesName(temp.Join("m" + std::to_string(i) + ".so").c_str()));
    for (ISharedLibrary* m : modules) EXPECT_TRUE(DLLENTRY::Close(m));
    EXPECT_EQ(DLLENTRY::LoadedCount(), 0u);
}

}  // namespace
