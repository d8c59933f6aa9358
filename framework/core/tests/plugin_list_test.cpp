/*
 * Checks the plug-in list through a module's whole life: it is loaded, bound, initialised, asked
 * for its ids, then uninitialised and freed. An object request goes to the built-in set first
 * while that flag is on, then through at most one alias, then to the fabricator registered for the
 * id. The fixture's list_ is the host's current list, so modules and the client wrappers reach the
 * same object. Host-side fabricators leave their traces in globals, which a test resets just
 * before the call it measures. The two time tests build lists of their own, because path and times
 * are fixed at construction.
 */
#include "framework/core/plugin_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "framework/core/builtin_objects.h"
#include "framework/core/dll_entry.h"
#include "framework/core/plugin_clients.h"
#include "framework/core/tests/plugin_test_support.h"
#include "framework/core/time_functions.h"
#include "platform/os/deterministic_run.h"
#include "platform/os/module_loader.h"
#include "platform/os/process_paths.h"

namespace {

using kelix_test::CompleteModule;
using kelix_test::IncompleteModule;
using kelix_test::PluginListTest;
using KelixDLL::KELIXPLUGINLIST;

// The list hands objects out as void*, and this cast is unchecked: use it only on what the test
// modules made, not on hostObject or builtInObject.
ITestObject* AsTestObject(void* object) {
    return static_cast<ITestObject*>(object);
}

// Host-side fabricators: they record the id they were called with.
std::uint32_t hostCalledWith = 0;
// Keeps counting across the tests of one process, so set it to 0 before the call to be measured.
int hostCalls = 0;
// Only its address matters: a test that gets this address back knows that HostMake served the
// request.
int hostObject = 0;
bool HostMake(std::uint32_t id, void** object) {
    hostCalledWith = id;
    ++hostCalls;
    *object = &hostObject;
    return true;
}
// Refuses each request, so a false result can show that this function was chosen where HostMake
// would have given true.
bool HostMakeOther(std::uint32_t id, void** object) {
    *object = nullptr;
    return false;
}

TEST_F(PluginListTest, ScanFindsThePluginFolderBesideTheHost) {
    std::string hostFolder = platform::FolderOf(platform::ExecutablePath());
    ASSERT_TRUE(list_.ScanFolder(hostFolder.c_str()));
    STRINGBUFFER folders;
    ASSERT_TRUE(list_.GetFolders(&folders));
    EXPECT_STREQ(folders.CStr(), (hostFolder + "/x.plugins").c_str());
    // Both modules count as libraries, although only one of them serves ids.
    ASSERT_EQ(list_.LibraryCount(), 2u);

    const KelixDLL::KELIXDLLENTRY* complete = EntryOf(CompleteModule());
    ASSERT_NE(complete, nullptr);
    EXPECT_TRUE(complete->loaded);
    EXPECT_TRUE(complete->bound);
    EXPECT_TRUE(complete->initialised);
    // The two ids are 40 and 41, each with a fabricator in the list once the module is added.
    ASSERT_EQ(complete->idCount, 2u);
    EXPECT_NE(list_.FabricatorOf(40), nullptr);
    EXPECT_NE(list_.FabricatorOf(41), nullptr);

    // The module without "DllSetPluginList" stays loaded and serves nothing.
    const KelixDLL::KELIXDLLENTRY* incomplete = EntryOf(IncompleteModule());
    ASSERT_NE(incomplete, nullptr);
    EXPECT_TRUE(incomplete->loaded);
    EXPECT_FALSE(incomplete->bound);
    EXPECT_FALSE(incomplete->initialised);
    EXPECT_TRUE(platform::ModuleIsLoaded(IncompleteModule().c_str()));
    void* object = nullptr;
    // No fabricator was registered for 90, so the request fails and leaves the pointer null.
    EXPECT_FALSE(list_.FabricateObject(90, &object));
    EXPECT_EQ(object, nullptr);
    // Not bound, so never initialised either.
    EXPECT_EQ(LogCount("init", IncompleteModule()), 0);
    EXPECT_EQ(LogCount("init", CompleteModule()), 1);
}

TEST_F(PluginListTest, ObjectsDeleteThemselvesInsideTheirModule) {
    ASSERT_TRUE(list_.AddLibrary(CompleteModule().c_str()));
    // Loading and initialising a module makes no object; the count moves only with FabricateObject
    // and the last Release.
    EXPECT_EQ(LiveObjects(CompleteModule()), 0);
    void* made = nullptr;
    ASSERT_TRUE(list_.FabricateObject(41, &made));
    ITestObject* object = AsTestObject(made);
    EXPECT_EQ(object->ObjectId(), 41u);
    EXPECT_EQ(std::string(object->ModulePath()), kelix_test::Canonical(CompleteModule()));
    EXPECT_EQ(LiveObjects(CompleteModule()), 1);
    EXPECT_EQ(object->AddRef(), 1);  // handed out with a count of 0
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(LiveObjects(CompleteModule()), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(LiveObjects(CompleteModule()), 0);
}

TEST_F(PluginListTest, EachModuleHasItsOwnListAndReceivesTheHostList) {
    ASSERT_TRUE(list_.AddLibrary(CompleteModule().c_str()));
    ASSERT_TRUE(list_.AddLibrary(IncompleteModule().c_str()));
    // One export gives the list built into the module, the other the list it uses at the moment.
    // Comparing the two shows whether the host's list was handed over.
    auto own = ExportOf<TestPluginListFunction>(CompleteModule(), kTestOwnPluginList);
    auto current = ExportOf<TestPluginListFunction>(CompleteModule(), kTestCurrentPluginList);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(current, nullptr);
    // The module's own list is another object than any list of the host...
    EXPECT_NE(own(), static_cast<KelixDLL::IKelixPluginList*>(&list_));
    EXPECT_NE(own(), KelixDLL::ModulePluginList());
    // ...but "DllSetPluginList" gave it the host's current list.
    EXPECT_EQ(current(), static_cast<KelixDLL::IKelixPluginList*>(&list_));

    // Without that entry a module keeps its own list.
    auto incompleteOwn = ExportOf<TestPluginListFunction>(IncompleteModule(), kTestOwnPluginList);
    auto incompleteCurrent =
        ExportOf<TestPluginListFunction>(IncompleteModule(), kTestCurrentPluginList);
    ASSERT_NE(incompleteCurrent, nullptr);
    EXPECT_EQ(incompleteCurrent(), incompleteOwn());
    // The two modules do not share a list with each other either.
    EXPECT_NE(incompleteCurrent(), own());

    // A module creates what it needs through the host's list.
    ASSERT_TRUE(list_.SetFabricator(150, &HostMake));
    void* made = nullptr;
    ASSERT_TRUE(list_.FabricateObject(40, &made));
    ITestObject* object = AsTestObject(made);
    object->AddRef();
    void* fromHost = nullptr;
    hostCalls = 0;
    // Id 150 is registered in list_ alone, so the call can succeed only if the module's object
    // goes back through the host's list. The count and the address below confirm that HostMake
    // answered.
    EXPECT_TRUE(object->FabricateThroughList(150, &fromHost));
    EXPECT_EQ(hostCalls, 1);
    EXPECT_EQ(fromHost, &hostObject);
    object->Release();
}

TEST_F(PluginListTest, UnloadAllUninitialisesOnceAndFreesEveryModule) {
    ASSERT_TRUE(list_.AddFolder(KELIX_TEST_PLUGIN_DIR));
    ASSERT_TRUE(list_.SetFabricator(150, &HostMake));
    // This alias leads to an id of the module, so after unloading it must fail as 40 itself does.
    ASSERT_TRUE(list_.AddAlias(23, 40));
    ASSERT_EQ(list_.LibraryCount(), 2u);
    EXPECT_EQ(QXLibrary::DLLENTRY::LoadedCount(), 2u);

    EXPECT_TRUE(list_.UnloadAll());
    EXPECT_EQ(LogCount("uninit", CompleteModule()), 1);
    // Uninitialising pairs with initialising: the module that was not bound was never initialised,
    // so it gets no such call, yet it is freed like the other.
    EXPECT_EQ(LogCount("uninit", IncompleteModule()), 0);
    EXPECT_FALSE(platform::ModuleIsLoaded(CompleteModule().c_str()));
    EXPECT_FALSE(platform::ModuleIsLoaded(IncompleteModule().c_str()));
    EXPECT_EQ(QXLibrary::DLLENTRY::LoadedCount(), 0u);
    EXPECT_EQ(list_.LibraryCount(), 0u);
    EXPECT_EQ(list_.FolderCount(), 0u);

    // No entry names freed code: ids of the unloaded module (directly or
    // through an alias) fail cleanly; the host's own fabricator stays.
    void* object = nullptr;
    EXPECT_EQ(list_.FabricatorOf(40), nullptr);
    EXPECT_FALSE(list_.FabricateObject(40, &object));
    EXPECT_FALSE(list_.FabricateObject(23, &object));
    EXPECT_EQ(object, nullptr);
    // Unloading drops only the fabricators that came from modules. Id 150 was set by the host and
    // its code stays in memory.
    EXPECT_EQ(list_.FabricatorOf(150), &HostMake);

    // A later scan registers the ids again.
    ASSERT_TRUE(list_.AddLibrary(CompleteModule().c_str()));
    ASSERT_TRUE(list_.FabricateObject(40, &object));
    AsTestObject(object)->AddRef();
    AsTestObject(object)->Release();
}

TEST_F(PluginListTest, RefusedIdRestoresEarlierEntriesAndClosesTheModule) {
    // The module reads the ids it offers from this variable. 40 and 41 are accepted, 194 is one
    // past the highest valid id, 193, and is refused, so 42 is not reached.
    setenv(kTestPluginIdsVariable, "40,41,194,42", 1);
    // Gives 40 an earlier owner, so that the rollback has something to put back.
    ASSERT_TRUE(list_.SetFabricator(40, &HostMake));
    EXPECT_FALSE(list_.AddLibrary(CompleteModule().c_str()));
    EXPECT_EQ(list_.LibraryCount(), 0u);
    // Initialising comes before the ids are registered. A refusal therefore has to uninitialise
    // the module before closing it, which gives one line of each kind in the log.
    EXPECT_EQ(LogCount("init", CompleteModule()), 1);
    EXPECT_EQ(LogCount("uninit", CompleteModule()), 1);
    EXPECT_FALSE(platform::ModuleIsLoaded(CompleteModule().c_str()));
    // 40 names the host's function again, 41 nothing, 42 was never offered.
    EXPECT_EQ(list_.FabricatorOf(40), &HostMake);
    EXPECT_EQ(list_.FabricatorOf(41), nullptr);
    EXPECT_EQ(list_.FabricatorOf(42), nullptr);
    void* object = nullptr;
    EXPECT_FALSE(list_.FabricateObject(41, &object));
    // HostMake must be called again, not merely be named in the table.
    hostCalls = 0;
    EXPECT_TRUE(list_.FabricateObject(40, &object));
    EXPECT_EQ(hostCalls, 1);
}

// Of the files made here only a.so and b.so qualify: d.so.bak has another ending, notes.txt is no
// module, and sub is not entered, so c.so stays out.
TEST_F(PluginListTest, FolderTakesOnlyModulesAndTheLaterModuleServesASharedId) {
    temp_.CopyFile(CompleteModule(), "a.so");
    temp_.CopyFile(CompleteModule(), "b.so");
    temp_.MakeFolder("sub");
    temp_.CopyFile(CompleteModule(), "sub/c.so");
    temp_.CopyFile(CompleteModule(), "d.so.bak");
    temp_.WriteFile("notes.txt", "not a module");
    ASSERT_TRUE(list_.AddFolder(temp_.Path().c_str()));
    ASSERT_EQ(list_.LibraryCount(), 2u);
    // One "init" line for each of the two modules and nothing else.
    EXPECT_EQ(LogLines(), 2);
    void* made = nullptr;
    ASSERT_TRUE(list_.FabricateObject(40, &made));
    ITestObject* object = AsTestObject(made);
    object->AddRef();
    // Both copies offer 40. b.so is added after a.so, so its fabricator replaces the one a.so
    // registered.
    EXPECT_EQ(std::string(object->ModulePath()), kelix_test::Canonical(temp_.Join("b.so")));
    object->Release();
}

TEST_F(PluginListTest, ScanAddsOnlyFoldersNamedPlugins) {
    std::string plugins = temp_.MakeFolder("p.plugins");
    temp_.CopyFile(CompleteModule(), "p.plugins/m.so");
    temp_.WriteFile("q.plugins", "a file of that name");
    temp_.MakeFolder("r.plug");
    temp_.CopyFile(CompleteModule(), "r.plug/n.so");
    temp_.MakeFolder("empty.plugins");
    ASSERT_TRUE(list_.ScanFolder(temp_.Path().c_str()));
    STRINGBUFFER folders;
    ASSERT_TRUE(list_.GetFolders(&folders));
    // p.plugins was made first, yet empty.plugins is expected first: folders are taken in the
    // order of their names, not of their creation. The file q.plugins and the folder r.plug are
    // passed over.
    EXPECT_EQ(folders.ToString(), temp_.Join("empty.plugins") + ";" + plugins);
    // Only p.plugins/m.so is loaded. The empty folder is recorded without adding a library.
    EXPECT_EQ(list_.LibraryCount(), 1u);
    // A folder that cannot be listed still gives true.
    EXPECT_TRUE(list_.ScanFolder(temp_.Join("missing").c_str()));
    EXPECT_FALSE(list_.ScanFolder(nullptr));
}

// Each addition makes an entry of its own with its own init and uninit, while both entries point
// to one shared module. The module is freed once both entries have let go of it.
TEST_F(PluginListTest, SameModuleTwiceSharesOneLoadButInitialisesTwice) {
    ASSERT_TRUE(list_.AddLibrary(CompleteModule().c_str()));
    ASSERT_TRUE(list_.AddLibrary(CompleteModule().c_str()));
    EXPECT_EQ(list_.LibraryCount(), 2u);
    EXPECT_EQ(list_.LibraryAt(0)->module, list_.LibraryAt(1)->module);
    EXPECT_EQ(QXLibrary::DLLENTRY::LoadedCount(), 1u);
    EXPECT_EQ(LogCount("init", CompleteModule()), 2);
    list_.UnloadAll();
    EXPECT_EQ(LogCount("uninit", CompleteModule()), 2);
    EXPECT_FALSE(platform::ModuleIsLoaded(CompleteModule().c_str()));
}

TEST_F(PluginListTest, AddFailures) {
    EXPECT_FALSE(list_.AddLibrary(nullptr));
    EXPECT_FALSE(list_.AddLibrary(temp_.Join("missing.so").c_str()));
    temp_.WriteFile("broken.so", "not a module");
    EXPECT_FALSE(list_.AddLibrary(temp_.Join("broken.so").c_str()));
    // A failed addition leaves no entry behind, whether the path was null, the file missing or its
    // content no module.
    EXPECT_EQ(list_.LibraryCount(), 0u);
    EXPECT_FALSE(list_.AddFolder(nullptr));
    // A folder with nothing to take is still recorded and read.
    EXPECT_TRUE(list_.AddFolder(temp_.Join("missing").c_str()));
    EXPECT_EQ(list_.FolderCount(), 1u);
}

TEST_F(PluginListTest, SetFabricatorTable) {
    // Valid ids run from 0 to 193; the rows test both ends, the first value beyond each, and a
    // null function.
    struct Case {
        std::int32_t id;
        KelixDLL::FabricateFunction function;
        bool ok;
    } cases[] = {{0, &HostMake, true},   {193, &HostMake, true}, {194, &HostMake, false},
                 {-1, &HostMake, false}, {40, nullptr, false},   {1000, &HostMake, false}};
    // Gives 40 an owner before the table runs, so the row with the null function can show that a
    // refusal keeps the earlier entry.
    ASSERT_TRUE(list_.SetFabricator(40, &HostMakeOther));
    for (const auto& c : cases) EXPECT_EQ(list_.SetFabricator(c.id, c.function), c.ok) << c.id;
    EXPECT_EQ(list_.FabricatorOf(193), &HostMake);
    EXPECT_EQ(list_.FabricatorOf(40), &HostMakeOther);  // the null function changed nothing
    // Starts as a real address, not null, so that any write by a failing request would show.
    void* object = &hostObject;
    EXPECT_FALSE(list_.FabricateObject(194, &object));
    EXPECT_FALSE(list_.FabricateObject(-5, &object));
    EXPECT_FALSE(list_.FabricateObject(12, &object));
    EXPECT_EQ(object, &hostObject);  // untouched on failure
    // 193 has a working fabricator here, so the null result pointer alone makes this fail.
    EXPECT_FALSE(list_.FabricateObject(193, nullptr));
}

// 23 leads to 24 and stops there: the fabricator of 24 is called with 24, although 24 has an alias
// to 25. The later alias from 23 to 25 is accepted but not used, because the first match wins.
TEST_F(PluginListTest, AliasesAreOneLevelAndFirstMatchWins) {
    ASSERT_TRUE(list_.SetFabricator(24, &HostMake));
    ASSERT_TRUE(list_.SetFabricator(25, &HostMakeOther));
    ASSERT_TRUE(list_.AddAlias(23, 24));
    ASSERT_TRUE(list_.AddAlias(24, 25));
    ASSERT_TRUE(list_.AddAlias(23, 25));
    void* object = nullptr;
    hostCalledWith = 0;
    EXPECT_TRUE(list_.FabricateObject(23, &object));
    EXPECT_EQ(hostCalledWith, 24u);
    // The request ends at HostMakeOther, which returns false.
    EXPECT_FALSE(list_.FabricateObject(24, &object));  // 24 itself is aliased to 25
}

bool MadeByBuiltIn = false;
int builtInObject = 0;
bool BuiltInCreate(std::uint32_t id, void** object) {
    MadeByBuiltIn = true;
    *object = &builtInObject;
    return true;
}
// Reports success without an object, to show that the list also checks the pointer and not just
// the result.
bool BuiltInCreateNothing(std::uint32_t, void** object) {
    *object = nullptr;
    return true;
}

TEST_F(PluginListTest, BuiltInSetAnswersFirstWhileTheFlagIsSet) {
    ASSERT_TRUE(KelixDLL::SetBuiltInCreator(54, &BuiltInCreate));
    ASSERT_TRUE(KelixDLL::SetBuiltInCreator(55, &BuiltInCreateNothing));
    EXPECT_FALSE(KelixDLL::SetBuiltInCreator(194, &BuiltInCreate));
    // Id 54 now has two ways to an object, the built-in creator and the alias to HostMake. The
    // flag alone decides which one answers.
    ASSERT_TRUE(list_.AddAlias(54, 24));
    ASSERT_TRUE(list_.SetFabricator(24, &HostMake));
    void* object = nullptr;

    // Flag clear: the set is not asked; 54 goes through its alias.
    hostCalls = 0;
    MadeByBuiltIn = false;
    EXPECT_TRUE(list_.FabricateObject(54, &object));
    EXPECT_FALSE(MadeByBuiltIn);
    EXPECT_EQ(hostCalls, 1);

    ASSERT_TRUE(list_.SetBuiltIn(true));
    hostCalls = 0;
    object = nullptr;
    EXPECT_TRUE(list_.FabricateObject(54, &object));
    EXPECT_TRUE(MadeByBuiltIn);
    EXPECT_EQ(object, &builtInObject);
    EXPECT_EQ(hostCalls, 0);  // the alias was never consulted
    // A creator that yields no object fails.
    EXPECT_FALSE(list_.FabricateObject(55, &object));
    // Ids outside the set still need a fabricator.
    EXPECT_FALSE(list_.FabricateObject(60, &object));
    ASSERT_TRUE(list_.SetFabricator(60, &HostMake));
    EXPECT_TRUE(list_.FabricateObject(60, &object));
    list_.SetBuiltIn(false);

    // The creators are not kept in list_, so they are cleared by hand; otherwise later tests in
    // the process would still find them.
    KelixDLL::SetBuiltInCreator(54, nullptr);
    KelixDLL::SetBuiltInCreator(55, nullptr);
    // Starts as true, and the call still has to return false now that 54 has no creator.
    bool created = true;
    EXPECT_FALSE(KelixDLL::CreateBuiltInObject(54, &object, &created));
}

TEST_F(PluginListTest, GetFoldersJoinsInOrder) {
    STRINGBUFFER folders;
    ASSERT_TRUE(list_.GetFolders(&folders));
    // An empty result still counts one character, the closing NUL.
    EXPECT_EQ(folders.Count(), 1u);
    EXPECT_STREQ(folders.CStr(), "");
    EXPECT_FALSE(list_.GetFolders(nullptr));
    // Neither folder exists. AddFolder records them all the same, which is enough to test the
    // joining.
    list_.AddFolder(temp_.Join("one").c_str());
    list_.AddFolder(temp_.Join("two").c_str());
    ASSERT_TRUE(list_.GetFolders(&folders));
    EXPECT_EQ(folders.ToString(), temp_.Join("one") + ";" + temp_.Join("two"));
}

// Checks the shape only, not the ranges: "2001-99-99@99-99-99" passes too.
bool IsDateTime(const std::string& text) {
    // YYYY-MM-DD@hh-mm-ss
    if (text.size() != 19) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Position 10 holds the '@', positions 4, 7, 13 and 16 hold a '-', and the other fourteen
        // must be digits.
        bool ok = i == 10                                    ? c == '@'
                  : (i == 4 || i == 7 || i == 13 || i == 16) ? c == '-'
                                                             : (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

TEST_F(PluginListTest, ModuleInfoAndTimes) {
    STRINGBUFFER path, version, local, utc;
    ASSERT_TRUE(list_.GetModuleInfo(&path, &version));
    EXPECT_EQ(path.ToString(), platform::ExecutablePath());
    EXPECT_EQ(version.ToString(), "1.0.0.0");
    ASSERT_TRUE(list_.GetModuleInfo(nullptr, nullptr));
    ASSERT_TRUE(list_.GetModuleTimes(&local, &utc));
    EXPECT_TRUE(IsDateTime(local.ToString())) << local.CStr();
    EXPECT_TRUE(IsDateTime(utc.ToString())) << utc.CStr();
    ASSERT_TRUE(list_.GetModuleTimes(nullptr, &utc));
}

// Reads "YYYY-MM-DD@hh-mm-ss" back into seconds since 1970.
bool DateTimeSeconds(const std::string& text, std::int64_t* seconds) {
    // Must come first: std::stoul throws on text without digits, and substr throws when the text
    // is too short.
    if (!IsDateTime(text)) return false;
    // Takes n digits from position at: in "2001-02-03@04-05-06", field(5, 2) gives 2, the month.
    auto field = [&](std::size_t at, std::size_t n) {
        return static_cast<unsigned>(std::stoul(text.substr(at, n)));
    };
    return DateTimeToSeconds(field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2),
                             field(17, 2), seconds);
}

TEST(PluginListTimes, LocalThenUtcTakenWhenTheListIsBuilt) {
    // A fixed zone without daylight saving, half an hour off the hour.
    const char* old = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string oldTz = old != nullptr ? old : "";
    // POSIX counts the offset westwards, so "-5:30" means five and a half hours ahead of UTC.
    setenv("TZ", "IST-5:30", 1);
    tzset();
    const std::int64_t before = TimeNowUtcSeconds();
    // Must be built while the zone is in force, since construction is when the local time is
    // taken. The samples before and after it bound the UTC time.
    auto* list = new KELIXPLUGINLIST();
    const std::int64_t after = TimeNowUtcSeconds();
    STRINGBUFFER local, utc;
    // Kept in a variable instead of asserted here: a failing ASSERT would leave the test before
    // the list is deleted and the zone restored.
    const bool got = list->GetModuleTimes(&local, &utc);
    delete list;
    if (old != nullptr)
        setenv("TZ", oldTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    ASSERT_TRUE(got);
    std::int64_t localSeconds = 0, utcSeconds = 0;
    ASSERT_TRUE(DateTimeSeconds(local.ToString(), &localSeconds)) << local.CStr();
    ASSERT_TRUE(DateTimeSeconds(utc.ToString(), &utcSeconds)) << utc.CStr();
    EXPECT_GE(utcSeconds, before);
    EXPECT_LE(utcSeconds, after);
    // Local is UTC plus the zone's 5:30 (the UTC sample is taken just after
    // the local one, so it may have reached the next second).
    const std::int64_t offset = localSeconds - utcSeconds;
    // 5 * 3600 + 30 * 60 = 19800; one second less when UTC has already moved on.
    EXPECT_TRUE(offset == 19800 || offset == 19799) << offset;
}

TEST(PluginListTimes, ADeterministicRunGivesTheExecutableByNameAndTheFixedTime) {
    // The flag is on only while the list is built. The values are read after it is cleared, so
    // they must have been fixed by the constructor.
    platform::SetDeterministicRun(true);
    auto* list = new KELIXPLUGINLIST();
    platform::SetDeterministicRun(false);
    STRINGBUFFER path, local, utc;
    const bool info = list->GetModuleInfo(&path, nullptr);
    const bool times = list->GetModuleTimes(&local, &utc);
    delete list;
    ASSERT_TRUE(info && times);
    const std::string executable = platform::ExecutablePath();
    // Keeps what follows the last slash: "/a/b/host" gives "host".
    EXPECT_EQ(path.ToString(), executable.substr(executable.rfind('/') + 1));
    EXPECT_EQ(local.ToString(), "2001-01-01@00-00-00");
    EXPECT_EQ(utc.ToString(), "2001-01-01@00-00-00");
}

TEST_F(PluginListTest, ClientWrappersForwardToTheCurrentList) {
    ASSERT_TRUE(KelixDLL::AddLibrary(CompleteModule().c_str()));
    void* object = nullptr;
    ASSERT_TRUE(KelixDLL::FabricateObject(40, &object));
    AsTestObject(object)->AddRef();
    AsTestObject(object)->Release();
    STRINGBUFFER text;
    EXPECT_TRUE(KelixDLL::GetFolders(&text));
    EXPECT_TRUE(KelixDLL::AddAlias(1, 40));
    EXPECT_TRUE(KelixDLL::SetBuiltIn(false));
    EXPECT_TRUE(KelixDLL::GetModuleInfo(&text, nullptr));
    EXPECT_TRUE(KelixDLL::GetModuleTimes(&text, nullptr));
    EXPECT_TRUE(KelixDLL::AddFolder(temp_.Path().c_str()));
    EXPECT_TRUE(KelixDLL::ScanFolder(temp_.Path().c_str()));
    EXPECT_TRUE(KelixDLL::UnloadAll());
    // UnloadAll went through the wrapper to list_, so 40 has no fabricator left.
    EXPECT_FALSE(KelixDLL::FabricateObject(40, &object));

    // Returns false for null but still takes the current list away, so each wrapper below fails
    // for want of a list to forward to.
    EXPECT_FALSE(KelixDLL::SetPluginList(nullptr));
    EXPECT_FALSE(KelixDLL::ScanFolder(temp_.Path().c_str()));
    EXPECT_FALSE(KelixDLL::AddFolder(temp_.Path().c_str()));
    EXPECT_FALSE(KelixDLL::AddLibrary(CompleteModule().c_str()));
    EXPECT_FALSE(KelixDLL::FabricateObject(40, &object));
    EXPECT_FALSE(KelixDLL::GetFolders(&text));
    EXPECT_FALSE(KelixDLL::SetBuiltIn(true));
    EXPECT_FALSE(KelixDLL::AddAlias(1, 2));
    EXPECT_FALSE(KelixDLL::GetModuleInfo(&text, &text));
    EXPECT_FALSE(KelixDLL::GetModuleTimes(&text, &text));
    EXPECT_FALSE(KelixDLL::UnloadAll());
    // Makes list_ the current list again, as it was when the test began.
    EXPECT_TRUE(KelixDLL::SetPluginList(&list_));
}

}  // namespace
