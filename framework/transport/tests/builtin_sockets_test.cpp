/*
 * Checks which socket ids a plugin list serves from the built-in set and which still need a
 * fabricator. The creators are process-wide state that the fixture registers before each test and
 * removes after it, while the list and its flag are new for each test. FabricateObject turns to
 * those creators only while the flag is set; otherwise aliases and fabricators decide.
 */
#include "framework/transport/builtin_sockets.h"

#include <gtest/gtest.h>

#include "contract/kelix_socket.h"
#include "framework/core/builtin_objects.h"
#include "framework/core/plugin_list.h"

namespace {

int fabricatorCalls = 0;
// Makes nothing and reports failure, so a test can tell from the counter alone whether the list
// consulted it.
bool CountingFabricator(std::uint32_t, void** object) {
    ++fabricatorCalls;
    *object = nullptr;
    return false;
}

class BuiltInSocketsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QXLibrary::RegisterBuiltInSockets()); }
    void TearDown() override { QXLibrary::UnregisterBuiltInSockets(); }

    // The socket the list makes for the id, or null; its answers to the
    // receiver and sender questions.
    IKelixSocket* Make(std::int32_t id) {
        void* object = nullptr;
        if (!list_.FabricateObject(id, &object)) return nullptr;
        auto* socket = static_cast<IKelixSocket*>(object);
        // Takes the reference that the tests give back with Release. The cast before it relies on
        // the void pointer being exactly an IKelixSocket pointer.
        socket->AddRef();
        return socket;
    }

    KelixDLL::KELIXPLUGINLIST list_;
};

TEST_F(BuiltInSocketsTest, WithTheFlagSetTheListServesTheSetItself) {
    struct {
        std::int32_t id;
        std::uint32_t kind;  // the query only this group of sockets answers
        // False for 54 and 55, whose receiver value is therefore not compared.
        bool directional;    // answers the receiver and sender questions
        bool receiver;
    } cases[] = {
        {54, kSocketQueryFile, false, true},     {55, kSocketQueryFile, false, false},
        {56, kSocketQueryFtp, true, true},       {57, kSocketQueryFtp, true, false},
        {66, kSocketQueryQxServer, true, true},  {67, kSocketQueryQxServer, true, true},
        {68, kSocketQueryQxServer, true, false}, {69, kSocketQueryQxServer, true, false},
        {70, kSocketQueryQxServer, true, false},
    };
    ASSERT_TRUE(list_.SetBuiltIn(true));
    for (const auto& k : cases) {
        IKelixSocket* socket = Make(k.id);
        ASSERT_NE(socket, nullptr) << k.id;
        EXPECT_TRUE(socket->Query(k.kind)) << k.id;
        if (k.directional) {
            EXPECT_EQ(socket->Query(kSocketQueryReceiver), k.receiver) << k.id;
            EXPECT_EQ(socket->Query(kSocketQuerySender), !k.receiver) << k.id;
        }
        socket->Release();
    }
}

TEST_F(BuiltInSocketsTest, WithTheFlagClearNothingIsServedWithoutAModule) {
    for (std::int32_t id : {54, 55, 56, 57, 66, 67, 68, 69, 70}) {
        void* object = nullptr;
        EXPECT_FALSE(list_.FabricateObject(id, &object)) << id;
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(BuiltInSocketsTest, OtherSocketIdsStillNeedAFabricator) {
    ASSERT_TRUE(list_.SetBuiltIn(true));
    // Ids 58 to 65 lie between the built-in ones, and a set flag must not make the list claim
    // them.
    for (std::int32_t id = 58; id <= 65; ++id) {
        void* object = nullptr;
        EXPECT_FALSE(list_.FabricateObject(id, &object)) << id;
    }
    ASSERT_TRUE(list_.SetFabricator(60, &CountingFabricator));
    fabricatorCalls = 0;
    void* object = nullptr;
    list_.FabricateObject(60, &object);
    EXPECT_EQ(fabricatorCalls, 1);
}

TEST_F(BuiltInSocketsTest, AnAliasFromABuiltInIdIsNotConsultedWhileTheFlagIsSet) {
    // 68 is a built-in id and the alias sends it to 60. With the flag set, the built-in creator
    // wins and the counter stays at 0; once it is cleared, the same request follows the alias to
    // the fabricator.
    ASSERT_TRUE(list_.AddAlias(68, 60));
    ASSERT_TRUE(list_.SetFabricator(60, &CountingFabricator));
    ASSERT_TRUE(list_.SetBuiltIn(true));
    fabricatorCalls = 0;
    IKelixSocket* socket = Make(68);
    ASSERT_NE(socket, nullptr);
    EXPECT_TRUE(socket->Query(kSocketQueryQxServer));
    EXPECT_EQ(fabricatorCalls, 0);
    socket->Release();

    ASSERT_TRUE(list_.SetBuiltIn(false));
    void* object = nullptr;
    list_.FabricateObject(68, &object);
    EXPECT_EQ(fabricatorCalls, 1);  // now the alias leads to the fabricator
}

TEST_F(BuiltInSocketsTest, UnregisteredTheSetIsEmptyAgain) {
    // TearDown unregisters once more, so the call has to tolerate being repeated.
    QXLibrary::UnregisterBuiltInSockets();
    ASSERT_TRUE(list_.SetBuiltIn(true));
    void* object = nullptr;
    bool created = false;
    EXPECT_FALSE(KelixDLL::CreateBuiltInObject(66, &object, &created));
    EXPECT_FALSE(list_.FabricateObject(54, &object));
}

}  // namespace
