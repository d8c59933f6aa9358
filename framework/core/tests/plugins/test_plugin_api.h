#pragma once

// What the two test plug-in modules share with the test host.

#include <cstdint>

#include "framework/core/plugin_interface.h"
#include "framework/core/usecount.h"

// The object both modules serve.
class ITestObject : public virtual QXLibrary::IUseCount {
public:
    virtual std::uint32_t ObjectId() const = 0;
    // Full path of the module whose code made the object.
    virtual const char* ModulePath() const = 0;
    // Creates an object through the making module's current plug-in list.
    virtual bool FabricateThroughList(std::int32_t id, void** object) = 0;

protected:
    ~ITestObject() = default;
};

// Extra exports of the test modules.
using TestLiveObjectsFunction = int (*)();
using TestPluginListFunction = KelixDLL::IKelixPluginList* (*)();
constexpr const char* kTestLiveObjects = "TestLiveObjects";
// The module's CurrentPluginList now.
constexpr const char* kTestCurrentPluginList = "TestCurrentPluginList";
// The module's own list object.
constexpr const char* kTestOwnPluginList = "TestOwnPluginList";

// Environment the modules read: the ids the complete module lists ("40,41"
// when unset), and a file each module appends "init <path>" and
// "uninit <path>" lines to.
constexpr const char* kTestPluginIdsVariable = "KELIX_TEST_PLUGIN_IDS";
constexpr const char* kTestPluginLogVariable = "KELIX_TEST_PLUGIN_LOG";
