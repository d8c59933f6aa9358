/*
 * Loads real test plug-in modules and drives their exported entries and test probes from the host
 * side. The first tests follow a module from its unbound state, through binding to the host's
 * list, to fabricating objects that another module serves. The later ones check what a module does
 * with its own list and its own build of the code. The host's list is shared by the whole process,
 * so a built-in flag set by one test is still set when the next one starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "contract/encoder_interface.h"
#include "contract/kelix_socket.h"
#include "contract/multiplexer_interface.h"
#include "framework/core/plugin_list.h"
#include "framework/pluginside/tests/plugin_probe.h"
#include "framework/transport/builtin_sockets.h"
#include "platform/os/process_paths.h"
#include "testing/plugins/configuration_texts.h"
#include "testing/support/test_support.h"

namespace {

using namespace probe;

// The tests need SetBuiltIn, AddFolder and the library accessors, which they reach through the
// concrete class; this relies on the module's own list being a KELIXPLUGINLIST.
KelixDLL::KELIXPLUGINLIST& HostList() {
    return *dynamic_cast<KelixDLL::KELIXPLUGINLIST*>(KelixDLL::ModulePluginList());
}

// Fabricates through a module's current list; the object is counted and let go.
bool MadeThrough(FabricateThroughCurrent fabricate, std::int32_t id) {
    void* object = nullptr;
    if (!fabricate(id, &object) || object == nullptr) return false;
    return true;
}

TEST(PluginRuntime, BeforeTheHostBindsItAPluginsListFabricatesNothingAndNullBindsNothing) {
    // The host serves the built-in sockets, so a bound plug-in reaches them.
    QXLibrary::RegisterBuiltInSockets();
    HostList().SetBuiltIn(true);
    Module module("kelix_test_encoders");
    auto fabricate = module.Entry<FabricateThroughCurrent>("KelixTestFabricate");
    auto isOwn = module.Entry<CurrentIsOwn>("KelixTestCurrentIsOwn");
    auto initialise = module.Entry<KelixDLL::DllInitialiseFunction>(KelixDLL::kDllInitialise);
    auto objects = module.Entry<KelixDLL::DllGetObjectListFunction>(KelixDLL::kDllGetObjectList);
    auto make = module.Entry<KelixDLL::DllFabricateObjectFunction>(KelixDLL::kDllFabricateObject);
    auto bind = module.Entry<KelixDLL::DllSetPluginListFunction>(KelixDLL::kDllSetPluginList);
    auto canUnload = module.Entry<CanUnloadNow>("DllCanUnloadNow");
    auto moduleMain = module.Entry<ModuleMain>("DllMain");
    ASSERT_TRUE(fabricate && isOwn && initialise && objects && make && bind && canUnload &&
                moduleMain);
    // Every reason a loader gives (detach, attach, thread attach and detach) succeeds.
    for (std::uint32_t reason : {0u, 1u, 2u, 3u})
        EXPECT_EQ(moduleMain(nullptr, reason, nullptr), 1);

    EXPECT_TRUE(isOwn());
    // The unbound list withholds the built-in sockets (54 to 70 here) because its flag is clear.
    // It does not know 101 and 11 either, although this very module serves them, nor 47, which
    // belongs to the other test module.
    for (std::int32_t id : {54, 55, 57, 68, 70, 101, 11, 47})
        EXPECT_FALSE(MadeThrough(fabricate, id)) << id;
    EXPECT_TRUE(initialise());
    const std::uint32_t* ids = nullptr;
    std::uint64_t count = 0;
    EXPECT_FALSE(objects(nullptr, &count));
    EXPECT_FALSE(objects(&ids, nullptr));
    ASSERT_TRUE(objects(&ids, &count));
    std::vector<std::uint32_t> served(ids, ids + count);
    // Exactly the fixed ids: KELIX_TEST_PLUGIN_IDS, which can add more, is first set in the test
    // after this one.
    EXPECT_EQ(served, (std::vector<std::uint32_t>{101, 11}));
    EXPECT_FALSE(make(101, nullptr));
    void* none = nullptr;
    EXPECT_FALSE(make(47, &none));
    // A refused id leaves the caller's pointer as it was.
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(canUnload(), 0);

    // Binding null answers false but is stored all the same, so the current list is no longer the
    // module's own and fabricating fails until a real list is bound.
    EXPECT_FALSE(bind(nullptr));
    EXPECT_FALSE(isOwn());
    EXPECT_FALSE(MadeThrough(fabricate, 54));
    EXPECT_TRUE(bind(&HostList()));
    EXPECT_TRUE(MadeThrough(fabricate, 54));  // now the host's built-in reader
}

TEST(PluginRuntime, BoundPluginsFabricateEachOthersObjectsThroughTheHostsList) {
    // Set before AddFolder, because 122 and 46 are expected in the host's list as soon as the
    // folder has been added.
    setenv("KELIX_TEST_PLUGIN_IDS", "122,46,999,x", 1);
    ASSERT_TRUE(HostList().AddFolder(KELIX_TEST_PLUGINS_DIR));
    ASSERT_EQ(HostList().LibraryCount(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(HostList().LibraryAt(i)->initialised);
    // The ids of the variable that a module has joined its fixed ones.
    for (std::int32_t id : {101, 11, 122, 47, 46, 193})
        EXPECT_NE(HostList().FabricatorOf(id), nullptr) << id;
    EXPECT_EQ(HostList().FabricatorOf(53), nullptr);

    Module encoders("kelix_test_encoders");
    Module muxers("kelix_test_muxers");
    auto fromEncoders = encoders.Entry<FabricateThroughCurrent>("KelixTestFabricate");
    auto fromMuxers = muxers.Entry<FabricateThroughCurrent>("KelixTestFabricate");
    ASSERT_TRUE(fromEncoders && fromMuxers);
    // The test makes no bind call itself: adding the folder has already moved the module off its
    // own list.
    EXPECT_FALSE(encoders.Entry<CurrentIsOwn>("KelixTestCurrentIsOwn")());

    void* object = nullptr;
    // 47 is asked of the encoder module but served by the muxer module, so the request has to
    // travel through the host's list. The request for 122 below goes the opposite way.
    ASSERT_TRUE(fromEncoders(47, &object));
    auto* mux = static_cast<IKelixMultiplexer*>(object);
    // A fabricated object starts at count 0, so the first AddRef answers 1 and the matching
    // Release answers 0.
    EXPECT_EQ(mux->AddRef(), 1);
    EXPECT_EQ(mux->GetInterface(), mux);
    EXPECT_EQ(mux->Begin(), KelixResult::kMultiplexerNotInitialised);
    EXPECT_EQ(mux->Release(), 0);
    ASSERT_TRUE(fromMuxers(122, &object));
    auto* encoder = static_cast<IKelixVideoEncoder*>(object);
    encoder->AddRef();
    EXPECT_EQ(encoder->GetInterface(), encoder);
    encoder->SetIndex(4);
    EXPECT_EQ(encoder->GetIndex(), 4);
    encoder->Release();
    // Comes after both objects are released, since their code lives in the modules being unloaded.
    HostList().UnloadAll();
}

TEST(PluginRuntime, APluginsOwnListNamesTheHostExecutableAndHasNoFolders) {
    Module module("kelix_test_muxers");
    auto info = module.Entry<OwnModuleInfo>("KelixTestOwnModuleInfo");
    ASSERT_NE(info, nullptr);
    char path[4096];
    char folders[256];
    ASSERT_TRUE(info(path, sizeof path, folders, sizeof folders));
    // The module's own list reports the running executable, not the shared library its code sits
    // in.
    EXPECT_EQ(std::string(path), platform::ExecutablePath());
    EXPECT_EQ(std::string(folders), "");
    EXPECT_EQ(std::string(path).find("kelix_test_muxers"), std::string::npos);
}

TEST(PluginRuntime, APluginsOwnListWithTheBuiltInFlagWritesAFileWithItsOwnWriter) {
    kelix_test::TempFolder folder;
    Module module("kelix_test_encoders");
    auto write = module.Entry<WriteThroughOwnList>("KelixTestWriteThroughOwnList");
    ASSERT_NE(write, nullptr);
    // The host serves nothing built in: the writer is the plug-in's own.
    HostList().SetBuiltIn(false);
    std::string bytes(300000, '\0');
    // Without i / 251 the pattern would repeat every 256 bytes and a block misplaced by 256 would
    // go unnoticed. With it, byte 0 is 0 and byte 256 is 1 (1792 + 1, modulo 256).
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    // The path runs through two folders that the test does not create.
    const std::string path = folder.Join("deep/er/out.bin");
    EXPECT_EQ(write(55, ("file://" + path).c_str(), bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(kelix_test::ReadFile(path) == bytes);
}

TEST(PluginRuntime, APluginsBuildOfTheConfigurationsAnswersAsTheHostsBuild) {
    Module module("kelix_test_muxers");
    using Texts = bool (*)(char* out, std::uint64_t size);
    auto texts = module.Entry<Texts>("KelixTestConfigurationTexts");
    ASSERT_NE(texts, nullptr);
    char out[256];
    ASSERT_TRUE(texts(out, sizeof out));
    // Same sources in both builds: the byte-array setter keeps its result too.
    EXPECT_EQ(std::string(out), "0,1,en%2dUS|1|0|0|0|1,0");
    // The literal above pins the answer itself; this check pins that the host's build and the
    // module's build agree.
    EXPECT_EQ(std::string(out), testplugins::ConfigurationTexts());
}

}  // namespace
