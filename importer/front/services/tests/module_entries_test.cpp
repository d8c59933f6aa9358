// The scripting and hook entries as a host finds them in a loaded module.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "importer/front/services/manager_hook.h"
#include "platform/os/module_loader.h"
#include "platform/scripting/script_host.h"

namespace {

using platform::scripting::ScriptHost;
using platform::scripting::ScriptValue;

TEST(ModuleEntries, ScriptingClassAndFunctionThroughTheLoadedModule) {
    ScriptHost host;
    ASSERT_TRUE(host.Load(SERVICES_ENTRIES_MODULE)) << platform::LastModuleError();
    EXPECT_EQ(host.Signatures(), "ESHello_s");
    EXPECT_EQ(host.Version(), 1);
    ASSERT_TRUE(host.HasClass("HLSWebProperties"));
    ScriptHost::Object* object = nullptr;
    ASSERT_EQ(host.Create("HLSWebProperties", &object), 0);
    EXPECT_EQ(host.Get(object, "me").value->text, "ThisIsMyPropery");
    // The module's importer was never initialised: no bag, so nothing is stored or read,
    // and the script sees no error.
    const auto set = host.Call(
        object, "SetProperty",
        {ScriptValue::String("HTTP/Auth/TokenServer"), ScriptValue::String("https://127.0.0.1/")});
    EXPECT_EQ(set.code, 0);
    EXPECT_FALSE(
        host.Call(object, "GetProperty", {ScriptValue::String("HTTP/Auth/TokenServer")}).value);
    EXPECT_EQ(host.CallFunction("ESHello", {ScriptValue::String("x")})->code, 0);
    EXPECT_EQ(host.CallFunction("ESHello", {ScriptValue::Number(1)})->code, 47);
    EXPECT_EQ(host.CallFunction("ESHello_N", {})->code, 0);
    EXPECT_EQ(host.Release(object), 0);
}

TEST(ModuleEntries, HookAnswersVersionAndUnknownMessages) {
    platform::ModuleHandle module = platform::LoadModule(SERVICES_ENTRIES_MODULE);
    ASSERT_NE(module, nullptr);
    using Hook = std::int32_t (*)(std::int32_t, void*, std::size_t);
    auto hook = reinterpret_cast<Hook>(platform::ModuleSymbol(module, "ManagerMessageHook"));
    ASSERT_NE(hook, nullptr);
    char version[32] = {};
    EXPECT_EQ(hook(3, version, sizeof version), 0);
    EXPECT_STREQ(version, "1.0.0.0");  // the build's version: the module has no sidecar
    EXPECT_EQ(hook(7, nullptr, 0), 2);
    platform::FreeModule(module);
}

}  // namespace
