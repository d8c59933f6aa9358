#pragma once

// Reaching a test plug-in module's entries and probes from the test host.

#include <gtest/gtest.h>

#include <string>

#include "framework/core/plugin_interface.h"
#include "platform/os/module_loader.h"

namespace probe {

using FabricateThroughCurrent = bool (*)(std::int32_t id, void** object);
using CurrentIsOwn = bool (*)();
using OwnModuleInfo = bool (*)(char* path, std::uint64_t pathSize, char* folders,
                               std::uint64_t foldersSize);
using WriteThroughOwnList = std::int32_t (*)(std::int32_t id, const char* url, const void* data,
                                             std::uint64_t length);
using CanUnloadNow = std::int64_t (*)();
using ModuleMain = int (*)(void* module, std::uint32_t reason, void* reserved);

inline std::string ModulePath(const char* name) {
    return std::string(KELIX_TEST_PLUGINS_DIR) + "/" + name + ".so";
}

// One test module opened by this test (a second open shares the module the
// host's list loaded).
class Module {
public:
    explicit Module(const char* name) : handle_(platform::LoadModule(ModulePath(name).c_str())) {
        EXPECT_NE(handle_, nullptr) << platform::LastModuleError();
    }
    ~Module() {
        if (handle_ != nullptr) platform::FreeModule(handle_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    template <typename F>
    F Entry(const char* name) const {
        auto entry = reinterpret_cast<F>(platform::ModuleSymbol(handle_, name));
        EXPECT_NE(entry, nullptr) << name;
        return entry;
    }

private:
    platform::ModuleHandle handle_;
};

}  // namespace probe
