/*
 * Loads the installed module as a host would and drives it purely through its exported entries. It
 * compares the export names, runs the initialise entry before the others, then checks the id list
 * and creates each listed object to test how it behaves before Initialise.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/core/plugin_interface.h"
#include "contract/multiplexer_interface.h"
#include "platform/os/module_loader.h"
#include "plugins/encoders/tests/module_exports.h"

namespace {

TEST(BraidfragModule, ExportsTheSevenEntriesAndServesItsSixObjects) {
    const std::string path = moduletest::InstalledModule("braidfrag");
    EXPECT_EQ(moduletest::ExportedNames(path), moduletest::SevenEntries());
    platform::ModuleHandle handle = platform::LoadModule(path.c_str());
    ASSERT_NE(handle, nullptr) << platform::LastModuleError();
    auto entry = [&](const char* name) { return platform::ModuleSymbol(handle, name); };
    auto initialise =
        reinterpret_cast<KelixDLL::DllInitialiseFunction>(entry(KelixDLL::kDllInitialise));
    auto list =
        reinterpret_cast<KelixDLL::DllGetObjectListFunction>(entry(KelixDLL::kDllGetObjectList));
    auto make = reinterpret_cast<KelixDLL::DllFabricateObjectFunction>(
        entry(KelixDLL::kDllFabricateObject));
    // Stops here if a symbol is absent, since the calls below go through these pointers.
    ASSERT_TRUE(initialise && list && make);
    EXPECT_TRUE(initialise());

    const std::uint32_t* ids = nullptr;
    std::uint64_t count = 0;
    EXPECT_FALSE(list(nullptr, &count));
    EXPECT_FALSE(list(&ids, nullptr));
    ASSERT_TRUE(list(&ids, &count));
    // Compares order as well as content, so reordering the module's list fails the test.
    EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + count),
              (std::vector<std::uint32_t>{35, 36, 37, 33, 32, 34}));

    // A non-null marker shows that a refused id leaves the output pointer unwritten; null could
    // not reveal a write of null.
    void* untouched = &count;
    for (std::uint32_t id : {31u, 38u, 46u}) {
        EXPECT_FALSE(make(id, &untouched)) << id;
        EXPECT_EQ(untouched, &count) << id;
    }
    for (std::uint32_t id : {35u, 36u, 37u, 33u, 32u, 34u}) {
        EXPECT_FALSE(make(id, nullptr)) << id;
        void* object = nullptr;
        ASSERT_TRUE(make(id, &object)) << id;
        auto* mux = static_cast<IKelixMultiplexer*>(object);
        EXPECT_EQ(mux->GetInterface(), mux);
        EXPECT_EQ(mux->AddRef(), 1) << id;  // handed out with a count of 0
        EXPECT_EQ(mux->Begin(), KelixResult::kMultiplexerNotInitialised) << id;
        EXPECT_EQ(mux->OnSample(1, 0, 0, 1, "x", 1), KelixResult::kMultiplexerNotInitialised);
        // Object 35 accepts a Reset before Initialise, while the other five report that the output
        // could not be opened.
        EXPECT_EQ(mux->Reset(), id == 35 ? 0 : KelixResult::kMultiplexerOpenOutputFailed) << id;
        // Gives back the one reference taken above, and must precede FreeModule because the
        // object's code lives in the module.
        mux->Release();
    }
    platform::FreeModule(handle);
}

}  // namespace
