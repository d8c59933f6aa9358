#include "framework/transport/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace QXLibrary;

namespace {

using Option = std::pair<std::string, std::optional<std::string>>;

enum class Kind { File, Ftp, Ftps, Http, Https, Sftp, Qndci, AnyScheme };

std::unique_ptr<URLBASE> Make(Kind kind) {
    switch (kind) {
        case Kind::File:
            return std::make_unique<FILEURL>();
        case Kind::Ftp:
            return std::make_unique<FTPURL>();
        case Kind::Ftps:
            return std::make_unique<FTPSURL>();
        case Kind::Http:
            return std::make_unique<HTTPURL>();
        case Kind::Https:
            return std::make_unique<HTTPSURL>();
        case Kind::Sftp:
            return std::make_unique<SFTPURL>();
        case Kind::Qndci:
            return std::make_unique<URLBASE>("qndci");
        case Kind::AnyScheme:
            return std::make_unique<URLBASE>(nullptr);
    }
    return nullptr;
}

std::vector<Option> OptionsOf(const URLBASE& url) {
    std::vector<Option> options;
    for (std::int32_t i = 0; i < url.GetOptionCount(); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        EXPECT_TRUE(url.GetOption(i, &name, &value));
        options.emplace_back(name,
                             value == nullptr ? std::nullopt : std::optional<std::string>(value));
    }
    return options;
}

struct ParseCase {
    Kind kind;
    const char* text;
    bool ok;
    const char* scheme;
    const char* rawPath;
    const char* path;
    const char* query;
    std::vector<Option> options;
};

TEST(Url, ParseTable) {
    const ParseCase cases[] = {
        // Every scheme the system uses.
        {Kind::File, "file:///x/out.mxf", true, "file://", "/x/out.mxf", "/x/out.mxf", "", {}},
        {Kind::File,
         "file:///C:/x/out%20a.mxf",
         true,
         "file://",
         "C:/x/out%20a.mxf",
         "C:/x/out a.mxf",
         "",
         {}},
        {Kind::File,
         "file:///C:\\x\\y.mxf?createmissingdirs=yes",
         true,
         "file://",
         "C:\\x\\y.mxf",
         "C:\\x\\y.mxf",
         "?createmissingdirs=yes",
         {{"createmissingdirs", "yes"}}},
        {Kind::File,
         "file:////server/share/a.mxf",
         true,
         "file://",
         "//server/share/a.mxf",
         "//server/share/a.mxf",
         "",
         {}},
        // The other forms RFC 8089 gives read as "file://" and the path.
        {Kind::File, "file:/x/out.mxf", true, "file://", "/x/out.mxf", "/x/out.mxf", "", {}},
        {Kind::File,
         "file://localhost/x/take%231.mxf?createmissingdirs=no",
         true,
         "file://",
         "/x/take%231.mxf",
         "/x/take#1.mxf",
         "?createmissingdirs=no",
         {{"createmissingdirs", "no"}}},
        {Kind::File, "file://LocalHost/x#1", true, "file://", "/x#1", "/x#1", "", {}},
        // A host names another machine; "file:name" is no form of file URL.
        {Kind::File, "file://name.mxf", false, "", "", "", "", {}},
        {Kind::File, "file://server/share/a.mxf", false, "", "", "", "", {}},
        {Kind::File, "file:x/out.mxf", false, "", "", "", "", {}},
        {Kind::File, "file://", false, "", "", "", "", {}},
        // An escape must not add a folder or a NUL to the path.
        {Kind::File, "file:///x/a%2Fb.mxf", false, "", "", "", "", {}},
        {Kind::File, "file:///x/a%2fb.mxf", false, "", "", "", "", {}},
        {Kind::File, "file:///x/a%5Cb.mxf", false, "", "", "", "", {}},
        {Kind::File, "file:///x/a%00b.mxf", false, "", "", "", "", {}},
        {Kind::File, "file:///tmp/a%25b", true, "file://", "/tmp/a%25b", "/tmp/a%b", "", {}},
        {Kind::Ftp,
         "ftp://user:pw@host:2121/a/b/c.mxf;type=i",
         true,
         "ftp://",
         "user:pw@host:2121/a/b/c.mxf;type=i",
         "user:pw@host:2121/a/b/c.mxf;type=i",
         "",
         {}},
        {Kind::Ftps,
         "ftps://u:p@h/dir/f.mxf?securedata=no&verbose=yes",
         true,
         "ftps://",
         "u:p@h/dir/f.mxf",
         "u:p@h/dir/f.mxf",
         "?securedata=no&verbose=yes",
         {{"securedata", "no"}, {"verbose", "yes"}}},
        {Kind::Http,
         "http://127.0.0.1:8080/live/a.m3u8?token=a%2Bb",
         true,
         "http://",
         "127.0.0.1:8080/live/a.m3u8",
         "127.0.0.1:8080/live/a.m3u8",
         "?token=a%2Bb",
         {{"token", "a%2Bb"}}},
        {Kind::Https,
         "https://[::1]:8443/p",
         true,
         "https://",
         "[::1]:8443/p",
         "[::1]:8443/p",
         "",
         {}},
        {Kind::Sftp,
         "sftp://me@host/home/me/x.mxf?publickeyfile=/k.pub",
         true,
         "sftp://",
         "me@host/home/me/x.mxf",
         "me@host/home/me/x.mxf",
         "?publickeyfile=/k.pub",
         {{"publickeyfile", "/k.pub"}}},
        {Kind::Qndci,
         "qndci://srv:11111/media/clip.mxf?mediatype=MXF+AVC+AAC",
         true,
         "qndci://",
         "srv:11111/media/clip.mxf",
         "srv:11111/media/clip.mxf",
         "?mediatype=MXF+AVC+AAC",
         {{"mediatype", "MXF+AVC+AAC"}}},
        // A scheme's letters in any case are the same scheme (RFC 3986), kept in lower case.
        {Kind::File, "FILE:///x", true, "file://", "/x", "/x", "", {}},
        {Kind::Http, "HTTP://h/x", true, "http://", "h/x", "h/x", "", {}},
        // Schemes that are not the object's own, or no scheme at all.
        {Kind::File, "http://h/x", false, "", "", "", "", {}},
        {Kind::Http, "https://h/x", false, "", "", "", "", {}},
        {Kind::AnyScheme, "anything://h/x", true, "anything://", "h/x", "h/x", "", {}},
        {Kind::File,
         "C:\\media\\clip.mxf",
         true,
         "",
         "C:\\media\\clip.mxf",
         "C:\\media\\clip.mxf",
         "",
         {}},
        {Kind::Http, "my-scheme://h/x", true, "", "my-scheme://h/x", "my-scheme://h/x", "", {}},
        // Escapes: kept raw, decoded in the path; malformed ones fail.
        {Kind::File, "file:///C:/a%2", false, "", "", "", "", {}},
        {Kind::File, "file:///x/100%", false, "", "", "", "", {}},
        {Kind::Http, "http://h/a%zz", false, "", "", "", "", {}},
        {Kind::Http, "http://h/a+b%2fc", true, "http://", "h/a+b%2fc", "h/a+b/c", "", {}},
        // Options.
        {Kind::Ftp,
         "ftp://h/p?x=1&y&&z=",
         true,
         "ftp://",
         "h/p",
         "h/p",
         "?x=1&y&&z=",
         {{"x", "1"}, {"y", std::nullopt}, {"", std::nullopt}, {"z", ""}}},
        {Kind::Ftp,
         "ftp://h/a?b/c?d=1",
         true,
         "ftp://",
         "h/a?b/c",
         "h/a?b/c",
         "?d=1",
         {{"d", "1"}}},
        {Kind::Http,
         "http://h/p?a=b=c&a=2",
         true,
         "http://",
         "h/p",
         "h/p",
         "?a=b=c&a=2",
         {{"a", "b=c"}, {"a", "2"}}},
        {Kind::Http, "http://h/p?", true, "http://", "h/p", "h/p", "?", {{"", std::nullopt}}},
        {Kind::Sftp, "sftp://", true, "sftp://", "", "", "", {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Make(c.kind);
        ASSERT_EQ(url->Parse(c.text), c.ok);
        // A file URL that is refused says why.
        if (c.kind == Kind::File)
            EXPECT_EQ(static_cast<FILEURL&>(*url).ParseFailure().empty(), c.ok);
        if (!c.ok) continue;
        EXPECT_STREQ(url->GetScheme(), c.scheme);
        EXPECT_STREQ(url->GetRawPath(), c.rawPath);
        EXPECT_STREQ(url->GetPath(), c.path);
        EXPECT_STREQ(url->GetQuery(), c.query);
        EXPECT_EQ(OptionsOf(*url), c.options);
    }
}

// A path without a scheme is taken from the current folder, as every program
// takes one; an absolute one and a drive-letter one are kept.
TEST(Url, ARelativePathIsTakenFromTheCurrentFolder) {
    const std::string here = std::filesystem::current_path().string();
    const std::pair<const char*, std::string> cases[] = {
        {"out.mxf", here + "/out.mxf"},
        {"sub/a%20b.mxf", here + "/sub/a b.mxf"},
        {"./x.m3u8?createmissingdirs=no", here + "/./x.m3u8"},
        {"/abs/x.mxf", "/abs/x.mxf"},
        {"C:/x.mxf", "C:/x.mxf"},
    };
    for (const auto& [text, path] : cases) {
        FILEURL url;
        ASSERT_TRUE(url.Parse(text)) << text;
        EXPECT_EQ(url.GetPath(), path) << text;
    }
}

TEST(Url, OwnSchemeOfEachClass) {
    const std::pair<Kind, const char*> cases[] = {
        {Kind::File, "file://"},   {Kind::Ftp, "ftp://"},     {Kind::Ftps, "ftps://"},
        {Kind::Http, "http://"},   {Kind::Https, "https://"}, {Kind::Sftp, "sftp://"},
        {Kind::Qndci, "qndci://"}, {Kind::AnyScheme, ""},
    };
    for (const auto& [kind, scheme] : cases) EXPECT_STREQ(Make(kind)->GetOwnScheme(), scheme);
}

TEST(Url, UnsetPartsReadEmpty) {
    HTTPURL url;
    EXPECT_STREQ(url.GetScheme(), "");
    EXPECT_STREQ(url.GetPath(), "");
    EXPECT_STREQ(url.GetRawPath(), "");
    EXPECT_STREQ(url.GetQuery(), "");
    EXPECT_EQ(url.GetOptionCount(), 0);
    EXPECT_FALSE(url.Parse(nullptr));
    EXPECT_STREQ(url.GetPath(), "");
}

TEST(Url, GetOptionOutsideTheCountLeavesOutputs) {
    HTTPURL url;
    ASSERT_TRUE(url.Parse("http://h/p?a=1&b=2"));
    ASSERT_EQ(url.GetOptionCount(), 2);
    const char* name = "untouched";
    const char* value = "untouched";
    EXPECT_FALSE(url.GetOption(2, &name, &value));
    EXPECT_FALSE(url.GetOption(-1, &name, &value));
    EXPECT_STREQ(name, "untouched");
    EXPECT_STREQ(value, "untouched");
    EXPECT_TRUE(url.GetOption(1, &name, &value));
    EXPECT_STREQ(name, "b");
    EXPECT_STREQ(value, "2");
}

TEST(Url, ParseReplacesThePreviousResult) {
    FTPURL url;
    ASSERT_TRUE(url.Parse("ftp://h/a?x=1&y=2&z=3"));
    ASSERT_EQ(url.GetOptionCount(), 3);
    ASSERT_TRUE(url.Parse("ftp://h/b"));
    EXPECT_EQ(url.GetOptionCount(), 0);
    EXPECT_STREQ(url.GetQuery(), "");
    EXPECT_STREQ(url.GetPath(), "h/b");
}

TEST(Url, ManyOptionsGrowBeyondTheInlineList) {
    std::string text = "http://h/p?";
    for (int i = 0; i < 200; ++i)
        text += (i ? "&o" : "o") + std::to_string(i) + "=" + std::to_string(i * 2);
    HTTPURL url;
    ASSERT_TRUE(url.Parse(text.c_str()));
    ASSERT_EQ(url.GetOptionCount(), 200);
    for (int i = 0; i < 200; i += 37) {
        const char* name = nullptr;
        const char* value = nullptr;
        ASSERT_TRUE(url.GetOption(i, &name, &value));
        EXPECT_EQ(std::string(name), "o" + std::to_string(i));
        EXPECT_EQ(std::string(value), std::to_string(i * 2));
    }
}

// A socket-like URL that takes its authority in the hook, as the FTP client
// and the media-server sockets do.
template <typename Base>
class AuthorityUrl : public Base {
public:
    template <typename... Args>
    explicit AuthorityUrl(bool backslashToo, Args... args)
        : Base(args...), backslashToo_(backslashToo) {}
    char* ParseOptions(char* text) override {
        ++hookCalls;
        // The options are already split when the hook runs.
        optionsSeenByHook = this->GetOptionCount();
        if (refuse) return nullptr;
        return authority.Take(text, backslashToo_);
    }
    URLAUTHORITY authority;
    int hookCalls = 0;
    int optionsSeenByHook = -1;
    bool refuse = false;

private:
    bool backslashToo_;
};

struct AuthorityCase {
    Kind kind;
    const char* text;
    bool ok;
    std::optional<std::string> user, password;
    std::string host;
    std::optional<std::string> port;
    const char* path;
};

std::unique_ptr<URLBASE> MakeWithAuthority(Kind kind, URLAUTHORITY** authority) {
    switch (kind) {
        case Kind::Ftp: {
            auto url = std::make_unique<AuthorityUrl<FTPURL>>(false);
            *authority = &url->authority;
            return url;
        }
        case Kind::Qndci: {
            auto url = std::make_unique<AuthorityUrl<URLBASE>>(true, "qndci");
            *authority = &url->authority;
            return url;
        }
        default: {
            auto url = std::make_unique<AuthorityUrl<URLBASE>>(false, nullptr);
            *authority = &url->authority;
            return url;
        }
    }
}

TEST(Url, AuthorityTakenByTheHook) {
    const AuthorityCase cases[] = {
        {Kind::Ftp, "ftp://user:pw@host:2121/a/b/c.mxf", true, "user", "pw", "host", "2121",
         "a/b/c.mxf"},
        {Kind::Ftp, "ftp://us%40er:p%3Aw@h%2Dx/a%2Fb/c", true, "us@er", "p:w", "h-x", std::nullopt,
         "a/b/c"},
        {Kind::Ftp, "ftp://anon@host/x", true, "anon", std::nullopt, "host", std::nullopt, "x"},
        {Kind::Ftp, "ftp://host/", true, std::nullopt, std::nullopt, "host", std::nullopt, ""},
        {Kind::Ftp, "ftp://host", false, {}, {}, "", {}, ""},
        {Kind::Ftp, "ftp://u%2:p@host/x", false, {}, {}, "", {}, ""},
        {Kind::Qndci, "qndci://srv:11112/m/clip.mxf?mediatype=MXF", true, std::nullopt,
         std::nullopt, "srv", "11112", "m/clip.mxf"},
        {Kind::Qndci, "qndci://srv\\clip.mxf", true, std::nullopt, std::nullopt, "srv",
         std::nullopt, "clip.mxf"},
        {Kind::Http, "http://u:p@example.org:80/index.html", true, "u", "p", "example.org", "80",
         "index.html"},
        {Kind::Https, "https://[::1]:8443/p", true, std::nullopt, std::nullopt, "[", ":1]:8443",
         "p"},
        {Kind::Sftp, "sftp://me:secret@127.0.0.1:2222/home/me/out.mxf", true, "me", "secret",
         "127.0.0.1", "2222", "home/me/out.mxf"},
        {Kind::Ftps, "ftps://u:@h:990/f", true, "u", "", "h", "990", "f"},
        {Kind::File, "file://host/x", true, std::nullopt, std::nullopt, "host", std::nullopt, "x"},
    };
    for (const AuthorityCase& c : cases) {
        SCOPED_TRACE(c.text);
        URLAUTHORITY* authority = nullptr;
        auto url = MakeWithAuthority(c.kind, &authority);
        ASSERT_EQ(url->Parse(c.text), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(authority->HasUser(), c.user.has_value());
        if (c.user) {
            EXPECT_EQ(authority->User(), *c.user);
        }
        EXPECT_EQ(authority->HasPassword(), c.password.has_value());
        if (c.password) {
            EXPECT_EQ(authority->Password(), *c.password);
        }
        EXPECT_EQ(authority->Host(), c.host);
        EXPECT_EQ(authority->HasPort(), c.port.has_value());
        if (c.port) {
            EXPECT_EQ(authority->Port(), *c.port);
        }
        EXPECT_STREQ(url->GetPath(), c.path);
    }
}

TEST(Url, HookSeesTheSplitOptionsAndCanRefuse) {
    AuthorityUrl<URLBASE> url(false, "qndci");
    ASSERT_TRUE(url.Parse("qndci://h/p?a=1&b"));
    EXPECT_EQ(url.hookCalls, 1);
    EXPECT_EQ(url.optionsSeenByHook, 2);
    url.refuse = true;
    EXPECT_FALSE(url.Parse("qndci://h/p"));
    // The plain classes hand the whole rest to the path, host included.
    SFTPURL plain;
    ASSERT_TRUE(plain.Parse("sftp://h:22/p"));
    EXPECT_STREQ(plain.GetPath(), "h:22/p");
}

}  // namespace
