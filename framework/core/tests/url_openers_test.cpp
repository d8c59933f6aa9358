/*
 * Checks how a URL's scheme and direction choose the socket object that is opened, and which
 * result code comes back when none can be made. The fixture's plug-in list maps object ids to
 * fabricators; here those are small functions that hand out addresses of marker bytes, so a test
 * can tell from the pointer which id was asked for. The opener functions take no list argument and
 * use the one set through KelixDLL::SetPluginList, so tests that swap it put the fixture's list
 * back. The last test loads a real module and opens its objects by URL.
 */
#include "framework/core/url_openers.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/core/plugin_list.h"
#include "framework/core/result_codes.h"
#include "framework/core/stringbuffer.h"
#include "framework/core/tests/plugin_test_support.h"

namespace {

using kelix_test::PluginListTest;

// One distinct marker object per id; the fabricator records the id it made.
char markers[KelixDLL::kObjectIdCount];
// Holds -1 until a fabricator has run. It keeps its value from one test to the next, so a test
// that wants to prove that nothing was made sets it back to -1 first.
std::int32_t lastMade = -1;
// The id is used as an index without a check, so it must be below KelixDLL::kObjectIdCount.
bool MakeMarker(std::uint32_t id, void** object) {
    lastMade = static_cast<std::int32_t>(id);
    *object = &markers[id];
    return true;
}
// Reports success yet stores null, so an opener that looked at the return value alone would take
// it for a made object.
bool MakeNull(std::uint32_t, void** object) {
    *object = nullptr;
    return true;
}

// Gives the bare address for comparison with a marker. A marker is one char and no socket, so no
// method may be called through such a pointer.
void* AsVoid(IKelixSocket* socket) {
    return static_cast<void*>(socket);
}

class UrlOpenersTest : public PluginListTest {
protected:
    // Registers both ends of the range 54 to 70, which covers the ids the tables below expect. The
    // ASSERT leaves just this helper when it fails; the calling test runs on.
    void ServeAllSockets() {
        for (std::int32_t id = 54; id <= 70; ++id)
            ASSERT_TRUE(list_.SetFabricator(id, &MakeMarker));
    }
};

// The scheme is returned with its "://" included. Letters and digits are accepted, while '+', an
// empty scheme and a single slash after the colon are refused, so a drive path such as C:\x is no
// URL.
TEST(UrlScheme, SplitTable) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
    } cases[] = {
        {"file:///x/out.mxf", true, "file://"},
        {"qndci://host/a", true, "qndci://"},
        // In any case the same scheme (RFC 3986), given in lower case.
        {"HTTP://h/", true, "http://"},
        {"s3x9://h", true, "s3x9://"},
        {"C:\\x\\out.mxf", false, ""},
        {"/x/out.mxf", false, ""},
        {"a+b://h", false, ""},
        {"://h", false, ""},
        {"file:/x", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        // A new buffer for each case, so a count of 0 after a refusal shows that nothing was
        // written to it.
        STRINGBUFFER scheme;
        EXPECT_EQ(SplitUrlScheme(c.url, &scheme), c.ok) << c.url;
        if (c.ok) {
            EXPECT_STREQ(scheme.CStr(), c.scheme) << c.url;
        } else {
            EXPECT_EQ(scheme.Count(), 0u) << c.url;
        }
    }
    // With a null URL the answer must be false before the buffer, null here too, is used.
    EXPECT_FALSE(SplitUrlScheme(nullptr, nullptr));
}

TEST(UrlScheme, DefaultSchemeIsFile) {
    STRINGBUFFER buffer;
    const char* url = "ftp://h/x";
    // EXPECT_EQ on two char pointers compares addresses: a URL that has a scheme comes back as the
    // very pointer passed in, not as a copy in the buffer.
    EXPECT_EQ(UrlWithDefaultScheme(url, &buffer), url);
    EXPECT_STREQ(UrlWithDefaultScheme("/x/y z", &buffer), "file:///x/y z");
    EXPECT_STREQ(UrlWithDefaultScheme("a+b://h", &buffer), "file://a+b://h");
    EXPECT_EQ(UrlWithDefaultScheme(nullptr, &buffer), nullptr);
}

// Paths without a usable scheme take the file ids 54 and 55. For qndci the pair is 66 and 68, not
// neighbours as for the other schemes, so the write id cannot be worked out as the read id plus
// one.
TEST_F(UrlOpenersTest, EverySchemeAndDirectionPicksItsObject) {
    ServeAllSockets();
    struct Case {
        const char* url;
        std::int32_t readId;
        std::int32_t writeId;
    } cases[] = {
        {"file:///x/out.mxf", 54, 55}, {"/x/out.mxf", 54, 55},
        {"C:\\x\\out.mxf", 54, 55},    {"a+b://h/x", 54, 55},
        {"http://h/x", 60, 61},        {"https://h/x", 62, 63},
        {"ftp://u:p@h/x", 56, 57},     {"sftp://h/x", 64, 65},
        {"ftps://h/x", 58, 59},        {"qndci://h/x?mediatype=MXF+AVC+AAC", 66, 68},
    };
    for (const auto& c : cases) {
        IKelixSocket* socket = nullptr;
        EXPECT_EQ(OpenSocketForReading(c.url, &socket), 0) << c.url;
        // Must be checked before the next open call, which overwrites lastMade.
        EXPECT_EQ(lastMade, c.readId) << c.url;
        EXPECT_EQ(AsVoid(socket), &markers[c.readId]) << c.url;
        EXPECT_EQ(OpenSocketForWriting(c.url, &socket), 0) << c.url;
        EXPECT_EQ(lastMade, c.writeId) << c.url;
        EXPECT_EQ(AsVoid(socket), &markers[c.writeId]) << c.url;
        EXPECT_EQ(AsVoid(OpenUrlForReading(c.url)), &markers[c.readId]) << c.url;
        EXPECT_EQ(AsVoid(OpenUrlForWriting(c.url)), &markers[c.writeId]) << c.url;
    }
}

// No fabricator is registered at the start, so each open fails with a code that depends on scheme
// and direction. An unknown scheme such as gopher has its own pair of codes.
TEST_F(UrlOpenersTest, AbsentModulesGiveTheSchemesFactoryCodes) {
    struct Case {
        const char* url;
        std::int32_t readCode;
        std::int32_t writeCode;
    } cases[] = {
        {"file:///x", KelixResult::Code(0xB0030024), KelixResult::Code(0xB0030027)},
        {"http://h/x", KelixResult::Code(0xB003005F), KelixResult::Code(0xB0030061)},
        {"https://h/x", KelixResult::Code(0xB0030060), KelixResult::Code(0xB0030062)},
        {"ftp://h/x", KelixResult::Code(0xB0030025), KelixResult::Code(0xB0030028)},
        {"sftp://h/x", KelixResult::Code(0xB0030063), KelixResult::Code(0xB0030065)},
        {"ftps://h/x", KelixResult::Code(0xB0030064), KelixResult::Code(0xB0030066)},
        {"qndci://h/x", KelixResult::Code(0xB0030026), KelixResult::Code(0xB0030029)},
        {"FILE:///x", KelixResult::Code(0xB0030024), KelixResult::Code(0xB0030027)},
        {"gopher://h/x", KelixResult::Code(0xB003002A), KelixResult::Code(0xB003002B)},
    };
    for (const auto& c : cases) {
        // Starts as a non-null address, so an opener that cleared the pointer on failure would be
        // noticed as well as one that stored something.
        IKelixSocket* socket = reinterpret_cast<IKelixSocket*>(&markers[0]);
        EXPECT_EQ(OpenSocketForReading(c.url, &socket), c.readCode) << c.url;
        EXPECT_EQ(OpenSocketForWriting(c.url, &socket), c.writeCode) << c.url;
        EXPECT_EQ(AsVoid(socket), &markers[0]) << c.url;  // nothing stored
        EXPECT_EQ(OpenUrlForReading(c.url), nullptr);
    }
    // Only the file sockets present: SFTP writing still fails with its code.
    ASSERT_TRUE(list_.SetFabricator(54, &MakeMarker));
    ASSERT_TRUE(list_.SetFabricator(55, &MakeMarker));
    IKelixSocket* socket = nullptr;
    EXPECT_EQ(OpenSocketForWriting("/x/y", &socket), 0);
    EXPECT_EQ(OpenSocketForWriting("sftp://h/x", &socket), KelixResult::kFactorySftpOutput);
    // A fabricator that yields no object counts as a failure.
    ASSERT_TRUE(list_.SetFabricator(60, &MakeNull));
    // MakeNull returned true for id 60, and still the caller gets the same code as for an absent
    // module.
    EXPECT_EQ(OpenSocketForReading("http://h/x", &socket), KelixResult::kFactoryHttpInput);
}

TEST_F(UrlOpenersTest, NullArgumentsAndNoCurrentList) {
    ServeAllSockets();
    IKelixSocket* socket = nullptr;
    // A null URL and a null result pointer have different codes, 0xB0030001 and 0xB0030003.
    EXPECT_EQ(OpenSocketForReading(nullptr, &socket), KelixResult::Code(0xB0030001));
    EXPECT_EQ(OpenSocketForWriting(nullptr, &socket), KelixResult::Code(0xB0030001));
    EXPECT_EQ(OpenSocketForReading("file:///x", nullptr), KelixResult::Code(0xB0030003));
    EXPECT_EQ(OpenSocketForWritingAs(nullptr, kExporterApplicationId, &socket),
              KelixResult::kFactoryBadUrl);
    EXPECT_EQ(OpenSocketForWritingAs("qndci://h", kExporterApplicationId, nullptr),
              KelixResult::kFactoryNullPointer);
    // Having no current list at all gives the same code as a list without the file sockets.
    KelixDLL::SetPluginList(nullptr);
    EXPECT_EQ(OpenSocketForWriting("file:///x", &socket), KelixResult::kFactoryFileOutput);
    KelixDLL::SetPluginList(&list_);
}

// Application 65550 with a qndci URL gets id 70, where plain OpenSocketForWriting takes 68.
// Another application or another scheme is refused as an unknown sink.
TEST_F(UrlOpenersTest, WritingAsServesOnlyTheExportersMediaServerSender) {
    ServeAllSockets();
    IKelixSocket* socket = nullptr;
    EXPECT_EQ(OpenSocketForWritingAs("qndci://h/x", 65550, &socket), 0);
    EXPECT_EQ(AsVoid(socket), &markers[70]);
    // The scheme in capitals is the same scheme (RFC 3986).
    socket = nullptr;
    EXPECT_EQ(OpenSocketForWritingAs("QNDCI://h", 65550, &socket), 0);
    EXPECT_EQ(AsVoid(socket), &markers[70]);
    // Cleared so that the check after the loop covers the refused calls alone.
    lastMade = -1;
    struct Case {
        const char* url;
        std::uint32_t application;
    } refused[] = {{"qndci://h/x", 65551},
                   {"qndci://h/x", 0},
                   {"file:///x", 65550},
                   {"/x/y", 65550}};
    for (const auto& c : refused) {
        EXPECT_EQ(OpenSocketForWritingAs(c.url, c.application, &socket),
                  KelixResult::kFactoryUnknownSink)
            << c.url;
    }
    EXPECT_EQ(lastMade, -1);  // nothing fabricated
    // Scheme and application are accepted now, but nothing can make id 70, so the code changes
    // from unknown sink to the qndci output failure.
    list_.UnloadAll();
    KelixDLL::KELIXPLUGINLIST empty;
    KelixDLL::SetPluginList(&empty);
    EXPECT_EQ(OpenSocketForWritingAs("qndci://h/x", 65550, &socket),
              KelixResult::kFactoryQndciOutput);
    // Must come before the local list goes out of scope, or the current list would point to a
    // destroyed object.
    KelixDLL::SetPluginList(&list_);
}

TEST_F(UrlOpenersTest, SocketsFromAPlugInModule) {
    // The complete test module serving the file ids stands in for the socket
    // plug-in: its objects are opened by URL through the host's list.
    setenv(kTestPluginIdsVariable, "54,55", 1);
    ASSERT_TRUE(list_.AddLibrary(kelix_test::CompleteModule().c_str()));
    IKelixSocket* socket = nullptr;
    EXPECT_EQ(OpenSocketForWriting("/x/out.mxf", &socket), 0);
    EXPECT_NE(socket, nullptr);
    EXPECT_EQ(LiveObjects(kelix_test::CompleteModule()), 1);
    // The stand-in objects are test objects, released as such.
    ITestObject* made = static_cast<ITestObject*>(static_cast<void*>(socket));
    // Id 55 is the file writer, so the URL was led to the write side of the module.
    EXPECT_EQ(made->ObjectId(), 55u);
    made->AddRef();
    made->Release();
    EXPECT_EQ(OpenSocketForReading("http://h/x", &socket), KelixResult::kFactoryHttpInput);
}

}  // namespace
