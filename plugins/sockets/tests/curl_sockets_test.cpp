#include "plugins/sockets/curl_sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/core/plugin_list.h"
#include "framework/core/result_codes.h"
#include "framework/core/url_openers.h"

namespace {

using QXLibrary::CURLSOCKET;

std::unique_ptr<CURLSOCKET> Make(std::int32_t id) {
    switch (id) {
        case 58:
            return std::make_unique<QXLibrary::FTPSSOCKET_RECV>();
        case 59:
            return std::make_unique<QXLibrary::FTPSSOCKET_SEND>();
        case 60:
            return std::make_unique<QXLibrary::HTTPSOCKET_RECV>();
        case 61:
            return std::make_unique<QXLibrary::HTTPSOCKET_SEND>();
        case 62:
            return std::make_unique<QXLibrary::HTTPSSOCKET_RECV>();
        case 63:
            return std::make_unique<QXLibrary::HTTPSSOCKET_SEND>();
        case 64:
            return std::make_unique<QXLibrary::SFTPSOCKET_RECV>();
        default:
            return std::make_unique<QXLibrary::SFTPSOCKET_SEND>();
    }
}

struct UrlCase {
    std::int32_t id;
    const char* url;
    bool ok;
    const char* transfer;  // the URL libcurl is handed
};

class CurlUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(CurlUrlTest, ParseAndTransferUrl) {
    const UrlCase& c = GetParam();
    auto socket = Make(c.id);
    EXPECT_EQ(socket->ParseUrl(c.url), c.ok) << c.id << " " << c.url;
    if (c.ok) {
        EXPECT_EQ(socket->TransferUrl(), c.transfer) << c.url;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CurlUrlTest,
    ::testing::Values(
        UrlCase{60, "http://h:8080/a/b%20c?x=1&y=2", true, "http://h:8080/a/b%20c?x=1&y=2"},
        UrlCase{61, "http://h/put/f.mxf", true, "http://h/put/f.mxf"},
        UrlCase{62, "https://u:p@h/seg.ts?token=abc", true, "https://u:p@h/seg.ts?token=abc"},
        UrlCase{60, "https://h/x", false, ""}, UrlCase{62, "http://h/x", false, ""},
        UrlCase{60, "http://h/bad%zz", false, ""},
        // Without a scheme the socket's own one goes out, never a guessed one.
        UrlCase{62, "h/x", true, "https://h/x"},
        UrlCase{58, "ftps://tester:secret@h:21/d/f.mxf", true, "ftp://tester:secret@h:21/d/f.mxf"},
        UrlCase{59, "ftps://h/d/f?createmissingdirs=no&securedata=yes&verbose=true", true,
                "ftp://h/d/f"},
        UrlCase{58, "ftps://h/f?cafile=/tmp/ca.pem&tlsmax=1.2", true, "ftp://h/f"},
        UrlCase{58, "ftps://h/f?createmissingdirs=yes", false, ""},
        UrlCase{58, "ftps://h/f?publickeyfile=/k.pub", false, ""},
        UrlCase{58, "ftps://h/f?knownhostsfile=/k", false, ""},
        UrlCase{58, "ftps://h/f?tlsmax=1.1", false, ""},
        UrlCase{58, "ftps://h/f?cafile", false, ""}, UrlCase{58, "ftp://h/f", false, ""},
        UrlCase{64, "sftp://u@h:2222/home/u/f?privatekeyfile=/k&publickeyfile=/k.pub", true,
                "sftp://u@h:2222/home/u/f"},
        UrlCase{65, "sftp://h/f?knownhostsfile=/kh&createmissingdirs=false", true, "sftp://h/f"},
        UrlCase{64, "sftp://h/f?securedata=no", false, ""},
        UrlCase{64, "sftp://h/f?cafile=/ca", false, ""},
        UrlCase{64, "sftp://h/f?verbose=1", false, ""},
        UrlCase{64, "sftp://h/f?verbose", false, ""},
        UrlCase{64, "sftp://h/f?privatekeyfile", false, ""},
        UrlCase{64, "sftp://h/f?unknown=1", false, ""}));

TEST(CurlUrlParts, AccessorsTellWhatGoesToLibcurl) {
    struct Case {
        std::int32_t id;
        const char* url;
        const char* scheme;
        const char* rawPath;
        const char* path;
        const char* query;  // null: none
        int options;
        const char* firstName;
        const char* firstValue;
    } cases[] = {
        {60, "http://h/a%20b/c?x=1&y=%41", "http://", "h/a%20b/c", "h/a b/c", "?x=1&y=%41", 0,
         nullptr, nullptr},
        {63, "https://h/put", "https://", "h/put", "h/put", nullptr, 0, nullptr, nullptr},
        {58, "ftps://u:p@h/d%20e/f?verbose=no&securedata=yes", "ftp://", "u:p@h/d%20e/f",
         "u:p@h/d e/f", nullptr, 2, "verbose", "no"},
        {65, "sftp://h/x?createmissingdirs=true", "sftp://", "h/x", "h/x", nullptr, 1,
         "createmissingdirs", "true"},
    };
    for (const Case& c : cases) {
        auto socket = Make(c.id);
        ASSERT_TRUE(socket->ParseUrl(c.url)) << c.url;
        EXPECT_STREQ(socket->GetScheme(), c.scheme) << c.url;
        EXPECT_STREQ(socket->GetRawPath(), c.rawPath) << c.url;
        EXPECT_STREQ(socket->GetPath(), c.path) << c.url;
        if (c.query == nullptr) {
            EXPECT_EQ(socket->GetQuery(), nullptr) << c.url;
        } else {
            EXPECT_STREQ(socket->GetQuery(), c.query) << c.url;
        }
        EXPECT_EQ(socket->GetOptionCount(), c.options) << c.url;
        const char* name = nullptr;
        const char* value = nullptr;
        EXPECT_EQ(socket->GetOption(0, &name, &value), c.options > 0) << c.url;
        if (c.options > 0) {
            EXPECT_STREQ(name, c.firstName) << c.url;
            EXPECT_STREQ(value, c.firstValue) << c.url;
        }
        EXPECT_FALSE(socket->GetOption(c.options, &name, &value)) << c.url;
    }
}

TEST(CurlOptions, ValuesStayForLaterTransfers) {
    QXLibrary::SFTPSOCKET_SEND sftp;
    ASSERT_TRUE(
        sftp.ParseUrl("sftp://h/f?verbose=yes&createmissingdirs=no&privatekeyfile=/a&"
                      "privatekeyfile=/b&knownhostsfile=/kh"));
    EXPECT_TRUE(sftp.Verbose());
    EXPECT_FALSE(sftp.CreateMissingDirs());
    EXPECT_STREQ(sftp.PrivateKeyFile(), "/b");  // the later value wins
    EXPECT_EQ(sftp.PublicKeyFile(), nullptr);
    EXPECT_STREQ(sftp.KnownHostsFile(), "/kh");
    ASSERT_TRUE(sftp.ParseUrl("sftp://h/g"));
    EXPECT_TRUE(sftp.Verbose());
    EXPECT_STREQ(sftp.PrivateKeyFile(), "/b");

    QXLibrary::FTPSSOCKET_RECV ftps;
    EXPECT_TRUE(ftps.SecureData());
    ASSERT_TRUE(ftps.ParseUrl("ftps://h/f?securedata=false&tlsmax=1.3"));
    EXPECT_FALSE(ftps.SecureData());
    EXPECT_EQ(ftps.TlsMax(), static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    EXPECT_EQ(ftps.GetOptionCount(), 2);
}

TEST(CurlSockets, PredicatesAndQueries) {
    struct Case {
        std::int32_t id;
        bool receiver, secure, http, https, sftp, ftps;
    } cases[] = {
        {58, true, true, false, false, false, true},  {59, false, true, false, false, false, true},
        {60, true, false, true, false, false, false}, {61, false, false, true, false, false, false},
        {62, true, true, false, true, false, false},  {63, false, true, false, true, false, false},
        {64, true, true, false, false, true, false},  {65, false, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        auto socket = Make(c.id);
        EXPECT_EQ(socket->IsReceiver(), c.receiver) << c.id;
        EXPECT_EQ(socket->IsSender(), !c.receiver) << c.id;
        EXPECT_EQ(socket->IsSecure(), c.secure) << c.id;
        EXPECT_EQ(socket->IsHttp(), c.http) << c.id;
        EXPECT_EQ(socket->IsHttps(), c.https) << c.id;
        EXPECT_EQ(socket->IsSftp(), c.sftp) << c.id;
        EXPECT_EQ(socket->IsFtps(), c.ftps) << c.id;
        EXPECT_FALSE(socket->IsFile());

        void* object = nullptr;
        ASSERT_TRUE(QXLibrary::FabricateCurlSocket(static_cast<std::uint32_t>(c.id), &object));
        auto* wrapped = static_cast<IKelixSocket*>(object);
        wrapped->AddRef();
        EXPECT_EQ(wrapped->Query(kSocketQueryReceiver), c.receiver);
        EXPECT_EQ(wrapped->Query(kSocketQuerySender), !c.receiver);
        EXPECT_EQ(wrapped->Query(kSocketQueryHttp), c.http);
        EXPECT_EQ(wrapped->Query(kSocketQueryHttps), c.https);
        EXPECT_FALSE(wrapped->Query(kSocketQueryRewindable));
        EXPECT_EQ(wrapped->Seek(0), KelixResult::kSocketSeekFailed);
        EXPECT_EQ(wrapped->Release(), 0);
    }
    void* none = nullptr;
    EXPECT_FALSE(QXLibrary::FabricateCurlSocket(57, &none));
    EXPECT_FALSE(QXLibrary::FabricateCurlSocket(66, &none));
}

TEST(CurlSockets, ServedByUrlOnceRegistered) {
    KelixDLL::KELIXPLUGINLIST list;
    KelixDLL::IKelixPluginList* previous = KelixDLL::CurrentPluginList;
    KelixDLL::SetPluginList(&list);
    IKelixSocket* socket = nullptr;
    EXPECT_EQ(OpenSocketForReading("https://h/x", &socket), KelixResult::kFactoryHttpsInput);
    ASSERT_TRUE(QXLibrary::RegisterCurlSocketFabricators(&list));
    struct Case {
        const char* url;
        bool writing;
        std::uint32_t kind;
    } cases[] = {
        {"http://h/x", false, kSocketQueryHttp},     {"http://h/x", true, kSocketQueryHttp},
        {"https://h/x", false, kSocketQueryHttps},   {"https://h/x", true, kSocketQueryHttps},
        {"ftps://h/x", false, kSocketQueryReceiver}, {"ftps://h/x", true, kSocketQuerySender},
        {"sftp://h/x", false, kSocketQueryReceiver}, {"sftp://h/x", true, kSocketQuerySender}};
    for (const auto& c : cases) {
        socket = nullptr;
        ASSERT_EQ(
            c.writing ? OpenSocketForWriting(c.url, &socket) : OpenSocketForReading(c.url, &socket),
            0)
            << c.url;
        socket->AddRef();
        EXPECT_TRUE(socket->Query(c.kind)) << c.url;
        EXPECT_EQ(socket->Query(kSocketQueryReceiver), !c.writing) << c.url;
        socket->Release();
    }
    KelixDLL::SetPluginList(previous);
}

}  // namespace
