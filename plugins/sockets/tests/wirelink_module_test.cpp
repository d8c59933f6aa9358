#include <gtest/gtest.h>

#include <vector>

#include "contract/kelix_socket.h"
#include "framework/core/plugin_list.h"
#include "framework/transport/builtin_sockets.h"
#include "platform/os/module_loader.h"
#include "plugins/encoders/tests/module_exports.h"
#include "plugins/sockets/curl_sockets.h"

namespace {

const std::vector<std::uint32_t> kSocketIds = {54, 55, 60, 61, 62, 63, 56, 57, 64,
                                               65, 58, 59, 66, 68, 67, 69, 70};

class Wirelink : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = platform::LoadModule(moduletest::InstalledModule("wirelink").c_str());
        ASSERT_NE(handle_, nullptr) << platform::LastModuleError();
        list_ = Entry<KelixDLL::DllGetObjectListFunction>(KelixDLL::kDllGetObjectList);
        make_ = Entry<KelixDLL::DllFabricateObjectFunction>(KelixDLL::kDllFabricateObject);
        ASSERT_TRUE(list_ && make_);
    }
    void TearDown() override {
        if (handle_ != nullptr) platform::FreeModule(handle_);
    }
    template <typename F>
    F Entry(const char* name) {
        return reinterpret_cast<F>(platform::ModuleSymbol(handle_, name));
    }
    // A socket the module makes, with one reference (null when refused).
    IKelixSocket* Make(std::uint32_t id) {
        void* object = nullptr;
        if (!make_(id, &object) || object == nullptr) return nullptr;
        auto* socket = static_cast<IKelixSocket*>(object);
        EXPECT_EQ(socket->AddRef(), 1) << id;  // handed out with a count of 0
        return socket;
    }

    platform::ModuleHandle handle_ = nullptr;
    KelixDLL::DllGetObjectListFunction list_ = nullptr;
    KelixDLL::DllFabricateObjectFunction make_ = nullptr;
};

TEST_F(Wirelink, ListsTheSeventeenSocketIdsInItsOrderAndExportsTheSevenEntries) {
    const std::uint32_t* ids = nullptr;
    std::uint64_t count = 0;
    EXPECT_FALSE(list_(nullptr, &count));
    EXPECT_FALSE(list_(&ids, nullptr));
    ASSERT_TRUE(list_(&ids, &count));
    EXPECT_EQ(std::vector<std::uint32_t>(ids, ids + count), kSocketIds);
    EXPECT_EQ(moduletest::ExportedNames(moduletest::InstalledModule("wirelink")),
              moduletest::SevenEntries());
}

TEST_F(Wirelink, RefusesIdsOutsideItsTableAndANullOut) {
    void* untouched = reinterpret_cast<void*>(0x1234);
    for (std::uint32_t id : {0u, 53u, 24u, 46u, 71u, 193u}) {
        EXPECT_FALSE(make_(id, &untouched)) << id;
        EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234)) << id;
    }
    EXPECT_FALSE(make_(70, nullptr));
}

TEST_F(Wirelink, EveryIdMakesANewSocketThatAnswersAsTheHostsBuild) {
    for (std::uint32_t id : kSocketIds) {
        SCOPED_TRACE(id);
        IKelixSocket* first = Make(id);
        IKelixSocket* second = Make(id);
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second);
        EXPECT_EQ(first->GetInterface(), first);
        // The host's own build of the same id.
        void* object = nullptr;
        const bool curl = id >= 58 && id <= 65;
        ASSERT_TRUE(curl ? QXLibrary::FabricateCurlSocket(id, &object)
                         : QXLibrary::CreateBuiltInSocket(id, &object));
        auto* host = static_cast<IKelixSocket*>(object);
        host->AddRef();
        for (std::uint32_t kind = 0; kind <= 13; ++kind)
            EXPECT_EQ(first->Query(kind), host->Query(kind)) << "query " << kind;
        host->Release();
        second->Release();
        first->Release();
    }
}

TEST_F(Wirelink, SecureAndPlainHttpSocketsTellWhatTheyAre) {
    struct Case {
        std::uint32_t id;
        bool http, https, receiver, sender;
    } cases[] = {
        {60, true, false, true, false},
        {61, true, false, false, true},
        {62, false, true, true, false},
        {63, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        IKelixSocket* socket = Make(c.id);
        ASSERT_NE(socket, nullptr);
        EXPECT_EQ(socket->Query(kSocketQueryHttp), c.http);
        EXPECT_EQ(socket->Query(kSocketQueryHttps), c.https);
        EXPECT_EQ(socket->Query(kSocketQueryReceiver), c.receiver);
        EXPECT_EQ(socket->Query(kSocketQuerySender), c.sender);
        socket->Release();
    }
}

KelixDLL::KELIXPLUGINLIST& HostList() {
    return *dynamic_cast<KelixDLL::KELIXPLUGINLIST*>(KelixDLL::ModulePluginList());
}

TEST(InstalledPlugins, AHostScanningThePlugInFolderRegistersEveryIdOfTheThreeModules) {
    ASSERT_TRUE(HostList().AddFolder(KELIX_PLUGIN_FOLDER));
    std::vector<std::uint32_t> encoders = {53, 52, 24, 23};
    for (std::uint32_t id : encoders)
        EXPECT_NE(HostList().FabricatorOf(static_cast<std::int32_t>(id)), nullptr) << id;
    const KelixDLL::KELIXDLLENTRY* sockets = nullptr;
    for (std::size_t i = 0; i < HostList().LibraryCount(); ++i) {
        const KelixDLL::KELIXDLLENTRY* entry = HostList().LibraryAt(i);
        EXPECT_TRUE(entry->initialised) << i;
        if (entry->idCount > 0 && entry->ids[0] == 54) sockets = entry;
    }
    ASSERT_NE(sockets, nullptr);
    EXPECT_EQ(std::vector<std::uint32_t>(sockets->ids, sockets->ids + sockets->idCount),
              kSocketIds);
    for (std::uint32_t id : kSocketIds)
        EXPECT_EQ(HostList().FabricatorOf(static_cast<std::int32_t>(id)), sockets->fabricate) << id;
    for (const char* name : {"stampgen", "sparegen", "wirelink"})
        EXPECT_EQ(moduletest::ExportedNames(moduletest::InstalledModule(name)),
                  moduletest::SevenEntries())
            << name;
    HostList().UnloadAll();
}

}  // namespace
