/*
 * Tests the installed encoder modules stampgen and sparegen from outside, through their exported
 * entries. One test compares the exported names, one checks the id table and how the entries treat
 * null arguments, and the last creates an encoder from both ids of a module and compares what the
 * callback recorded. LoadedModule keeps the library loaded for the length of a scope, and Drive
 * runs the fixed sequence of calls on one object.
 */
#include <gtest/gtest.h>

#include <vector>

#include "contract/encoder_interface.h"
#include "framework/core/plugin_interface.h"
#include "framework/media/parameter_set.h"
#include "contract/smpte_config.h"
#include "platform/os/module_loader.h"
#include "plugins/encoders/tests/module_exports.h"
#include "plugins/encoders/tests/recording_output.h"

namespace {

using encodertest::RecordingOutput;

// Owns the module handle. Entries and objects obtained from the module must not be used after this
// object is gone, because its destructor frees the module.
class LoadedModule {
public:
    explicit LoadedModule(const std::string& name)
        : handle_(platform::LoadModule(moduletest::InstalledModule(name).c_str())) {
        // A fatal assertion cannot be used in a constructor, so a failed load is recorded here and
        // the handle stays null.
        EXPECT_NE(handle_, nullptr) << platform::LastModuleError();
    }
    ~LoadedModule() {
        if (handle_ != nullptr) platform::FreeModule(handle_);
    }
    // Gives null when the module did not load, so callers assert on the result before calling it.
    // F has to match the entry's real signature, as the cast checks nothing.
    template <typename F>
    F Entry(const char* name) const {
        return handle_ == nullptr ? nullptr
                                  : reinterpret_cast<F>(platform::ModuleSymbol(handle_, name));
    }

private:
    platform::ModuleHandle handle_;
};

struct ModuleCase {
    const char* name;
    // In the order the module lists them, since the comparison is between vectors.
    std::vector<std::uint32_t> ids;
};

const ModuleCase kModules[] = {{"stampgen", {53, 52}}, {"sparegen", {24, 23}}};

// Compares whole sets, so an extra exported name fails just like a missing one. A failed listing
// gives an empty set and fails too.
TEST(EncoderModules, EachExportsExactlyTheSevenEntries) {
    for (const ModuleCase& module : kModules) {
        SCOPED_TRACE(module.name);
        EXPECT_EQ(moduletest::ExportedNames(moduletest::InstalledModule(module.name)),
                  moduletest::SevenEntries());
    }
}

TEST(EncoderModules, TheTablesAndTheFabricateEntry) {
    for (const ModuleCase& module : kModules) {
        SCOPED_TRACE(module.name);
        LoadedModule loaded(module.name);
        auto initialise = loaded.Entry<KelixDLL::DllInitialiseFunction>(KelixDLL::kDllInitialise);
        auto list = loaded.Entry<KelixDLL::DllGetObjectListFunction>(KelixDLL::kDllGetObjectList);
        auto make =
            loaded.Entry<KelixDLL::DllFabricateObjectFunction>(KelixDLL::kDllFabricateObject);
        auto bind = loaded.Entry<KelixDLL::DllSetPluginListFunction>(KelixDLL::kDllSetPluginList);
        ASSERT_TRUE(initialise && list && make && bind);
        EXPECT_TRUE(initialise());
        const std::uint32_t* ids = nullptr;
        std::uint64_t count = 0;
        // Both outputs are required: leaving out either the ids or the count makes the entry
        // return false.
        EXPECT_FALSE(list(nullptr, &count));
        EXPECT_FALSE(list(&ids, nullptr));
        ASSERT_TRUE(list(&ids, &count));
        EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + count), module.ids);
        EXPECT_FALSE(make(module.ids[0], nullptr));
        EXPECT_FALSE(bind(nullptr));  // kept: stores null and says so
    }
}

// The object each id gives, driven through the same calls: both ids of a
// module give encoders that behave alike.
std::vector<encodertest::Call> Drive(KelixDLL::DllFabricateObjectFunction make, std::uint32_t id,
                                     std::uint32_t type) {
    // This function returns a value, so it cannot use fatal assertions. If no object is made it
    // returns an empty list, which the caller's size check catches.
    void* object = nullptr;
    EXPECT_TRUE(make(id, &object));
    if (object == nullptr) return {};
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    auto* output = new RecordingOutput();
    output->AddRef();
    IKelixEncoder* encoder = nullptr;
    SMPTECONFIG::SMPTECONFIG rate;
    rate.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(1));
    std::int32_t format = -1;
    if (type == 3) {
        // The void pointer must be cast to the interface the module stored in it, which is why the
        // caller passes the type. The GetInterface check confirms that the address is right.
        auto* smpte = static_cast<IKelixSmpteEncoder*>(object);
        EXPECT_EQ(smpte->GetInterface(), smpte);
        encoder = smpte;
        EXPECT_EQ(smpte->Configure(2, &rate), 0);
        // Reads back into the same rate object; only the format is compared afterwards.
        EXPECT_EQ(smpte->GetConfig(&format, &rate), 0);
    } else {
        auto* extra = static_cast<IKelixExtraEncoder*>(object);
        EXPECT_EQ(extra->GetInterface(), extra);
        encoder = extra;
        EXPECT_EQ(extra->Configure(2), 0);
        EXPECT_EQ(extra->GetValue(&format), 0);
    }
    EXPECT_EQ(format, 2);
    EXPECT_EQ(encoder->AddRef(), 1);  // handed out with a count of 0
    encoder->SetIndex(1);
    EXPECT_EQ(encoder->Initialise(parameters, output), 0);
    EXPECT_EQ(encoder->Initialise(parameters, output), KelixResult::kEncoderAlreadyInitialised);
    // The length of 4 leaves out the literal's terminating zero.
    EXPECT_EQ(encoder->PutSample(100, 200, "\x10\x00\x00\x00", 4), 0);
    encoder->Flush();
    encoder->Release();
    EXPECT_EQ(encodertest::CountOf(output), 1);  // the encoder let go when it went
    // Calls returns a copy, so the list stays valid after the recorder is released.
    auto calls = output->Calls();
    output->Release();
    parameters->Release();
    return calls;
}

TEST(EncoderModules, BothIdsOfAModuleMakeTheSameEncoder) {
    for (const ModuleCase& module : kModules) {
        SCOPED_TRACE(module.name);
        LoadedModule loaded(module.name);
        auto make =
            loaded.Entry<KelixDLL::DllFabricateObjectFunction>(KelixDLL::kDllFabricateObject);
        ASSERT_NE(make, nullptr);
        // Id 53 comes first in stampgen's table and means type 3; sparegen starts with 24 and gets
        // type 4.
        const std::uint32_t type = module.ids[0] == 53 ? 3 : 4;
        auto first = Drive(make, module.ids[0], type);
        auto second = Drive(make, module.ids[1], type);
        // One OnSample from PutSample and one OnEndOfStream from Flush; an OnError would make it
        // three.
        ASSERT_EQ(first.size(), 2u);
        ASSERT_EQ(second.size(), first.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(first[i].name, second[i].name);
            EXPECT_EQ(first[i].type, type);
            EXPECT_EQ(second[i].type, type);
            EXPECT_EQ(second[i].index, 1u);
            EXPECT_EQ(second[i].start, first[i].start);
            EXPECT_EQ(second[i].length, first[i].length);
        }
        EXPECT_EQ(second[1].name, "OnEndOfStream");
    }
}

}  // namespace
