#pragma once

// Module-side helpers of the test plug-ins (each module compiles its own copy).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/core/plugin_clients.h"
#include "framework/core/tests/plugins/test_plugin_api.h"
#include "platform/os/process_paths.h"

namespace test_plugin {

inline std::atomic<int> liveObjects{0};
inline int marker = 0;

inline const std::string& ThisModulePath() {
    static const std::string path = platform::ModulePathOf(&marker);
    return path;
}

inline void Log(const char* what) {
    const char* file = std::getenv(kTestPluginLogVariable);
    if (file == nullptr) return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s %s\n", what, ThisModulePath().c_str());
        std::fclose(f);
    }
}

// Counts itself among the module's live objects; deletes itself (in this
// module) at its last Release.
class TestObject : public ITestObject, public QXLibrary::USECOUNT {
public:
    explicit TestObject(std::uint32_t id) : id_(id) { ++liveObjects; }
    ~TestObject() override { --liveObjects; }
    std::uint32_t ObjectId() const override { return id_; }
    const char* ModulePath() const override { return ThisModulePath().c_str(); }
    bool FabricateThroughList(std::int32_t id, void** object) override {
        return KelixDLL::FabricateObject(id, object);
    }

private:
    std::uint32_t id_;
};

inline bool Fabricate(std::uint32_t id, void** object) {
    if (object == nullptr) return false;
    auto* made = new TestObject(id);
    *object = static_cast<ITestObject*>(made);
    return true;
}

}  // namespace test_plugin
