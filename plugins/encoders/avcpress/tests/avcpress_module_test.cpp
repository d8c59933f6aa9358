/*
 * Checks the built module from outside, the way a host meets it: by exported names, id table and
 * fabricate entry. One test reads the export lists of the module and of the codec libraries in the
 * folder beside it; the other loads the module and calls its entries through function pointers.
 * Objects made this way start without a reference, so AddRef comes first, and Release must come
 * before the module is freed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "contract/encoder_interface.h"
#include "framework/core/plugin_interface.h"
#include "platform/os/module_loader.h"
#include "plugins/encoders/tests/module_exports.h"

namespace {

TEST(AvcpressModule, ExportsTheSevenEntriesAndHasItsCodecsBesideIt) {
    const std::string path = moduletest::InstalledModule("avcpress");
    EXPECT_EQ(moduletest::ExportedNames(path), moduletest::SevenEntries());
    const std::string codecs = std::string(KELIX_PLUGIN_FOLDER) + "/codecs/";
    const std::set<std::string> avc = moduletest::ExportedNames(codecs + "mc_enc_avc.so");
    for (const char* name : {"h264OutVideoNew", "h264OutVideoInit", "h264OutVideoFree",
                             "h264OutVideoDefaultSettings", "h264OutVideoChkSettings",
                             "h264OutVideoPutFrame", "h264OutVideoFlush", "h264OutVideoDone"})
        EXPECT_EQ(avc.count(name), 1u) << name;
    const std::set<std::string> aac = moduletest::ExportedNames(codecs + "mc_enc_aac.so");
    for (const char* name :
         {"aacOutAudioDefaults", "aacOutAudioChkSettings", "aacOutAudioNew", "aacOutAudioInit",
          "aacOutAudioPutBytes", "aacOutAudioDone", "aacOutAudioFree"})
        EXPECT_EQ(aac.count(name), 1u) << name;
}

TEST(AvcpressModule, TheIdTableAndTheFabricateEntry) {
    platform::ModuleHandle module =
        platform::LoadModule(moduletest::InstalledModule("avcpress").c_str());
    ASSERT_NE(module, nullptr) << platform::LastModuleError();
    auto list = reinterpret_cast<KelixDLL::DllGetObjectListFunction>(
        platform::ModuleSymbol(module, KelixDLL::kDllGetObjectList));
    auto make = reinterpret_cast<KelixDLL::DllFabricateObjectFunction>(
        platform::ModuleSymbol(module, KelixDLL::kDllFabricateObject));
    ASSERT_TRUE(list && make);
    const std::uint32_t* ids = nullptr;
    std::uint64_t count = 0;
    ASSERT_TRUE(list(&ids, &count));
    // The order is compared too: 122 first, then 119.
    EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + count), (std::vector<std::uint32_t>{122, 119}));
    EXPECT_FALSE(make(122, nullptr));
    // A marker address that is never followed; a refused id must leave the caller's pointer as it
    // was.
    void* object = reinterpret_cast<void*>(0x1234);
    EXPECT_FALSE(make(120, &object));
    EXPECT_EQ(object, reinterpret_cast<void*>(0x1234));

    ASSERT_TRUE(make(122, &object));
    auto* video = static_cast<IKelixVideoEncoder*>(object);
    EXPECT_EQ(video->GetInterface(), video);
    EXPECT_EQ(video->AddRef(), 1);
    // Its codec library comes from the folder beside the module.
    EXPECT_EQ(video->Initialise(nullptr, nullptr), KelixResult::kEncoderBadParameterSet);
    // Initialise refused the null parameter set, yet the library is loaded by now: it is opened
    // before the arguments are judged.
    EXPECT_TRUE(platform::ModuleIsLoaded(
        (std::string(KELIX_PLUGIN_FOLDER) + "/codecs/mc_enc_avc.so").c_str()));
    video->Release();

    ASSERT_TRUE(make(119, &object));
    auto* audio = static_cast<IKelixAudioEncoder*>(object);
    EXPECT_EQ(audio->GetInterface(), audio);
    EXPECT_EQ(audio->AddRef(), 1);
    audio->Release();
    // Both objects are gone by this point; their code lies in the module, so a later Release would
    // run unmapped code.
    platform::FreeModule(module);
}

}  // namespace
