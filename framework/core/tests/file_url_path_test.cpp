#include "framework/core/file_url_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QXLibrary::FileUrlPath;

// Every form of file URL in one table: those RFC 8089 gives name a path of
// this machine; another host, "file:name" and escapes that are malformed or
// would add a folder or a NUL are refused with their cause.
TEST(FileUrlPath, TheFormsAndTheirRefusals) {
    const struct {
        const char* url;
        const char* path;  // null: refused
        const char* said;  // part of the refusal's text
    } cases[] = {
        {"file:///x/out.mxf", "/x/out.mxf", ""},
        {"file:/x/out.mxf", "/x/out.mxf", ""},
        {"file://localhost/x/out.mxf", "/x/out.mxf", ""},
        {"file://LOCALHOST/x/out.mxf", "/x/out.mxf", ""},
        {"file:///x/take%231%20%C3%A9.m3u8", "/x/take#1 \xC3\xA9.m3u8", ""},
        {"file:///x/take#1.m3u8", "/x/take#1.m3u8", ""},
        {"file:///x/50%25", "/x/50%", ""},
        // UNC names and drive letters as the sockets have taken them.
        {"file:////server/share/a.mxf", "//server/share/a.mxf", ""},
        {"file:///C:/x/a.mxf", "/C:/x/a.mxf", ""},
        {"file://C:/x/a.mxf", "C:/x/a.mxf", ""},
        {"file://server/share/a.mxf", nullptr, "another machine (\"server\")"},
        {"file://localhost", nullptr, "names no file"},
        {"file://", nullptr, "names no file"},
        {"file:x/out.mxf", nullptr, "not a form of file URL"},
        {"file:", nullptr, "not a form of file URL"},
        {"http://h/x", nullptr, "not a file URL"},
        {"file:///x/a%2Fb", nullptr, "an encoded folder separator (%2F)"},
        {"file:///x/a%2fb", nullptr, "an encoded folder separator (%2f)"},
        {"file:///x/a%5cb", nullptr, "an encoded folder separator (%5c)"},
        {"file:///x/a%00b", nullptr, "an encoded NUL (%00)"},
        {"file:///x/100%", nullptr, "a malformed %-escape"},
        {"file:///x/100%.mxf", nullptr, "'%' not followed by two hex digits"},
        {"file:///x/a%4", nullptr, "a malformed %-escape"},
        {"file:///x/a%g0", nullptr, "a malformed %-escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string path = "left";
        std::string why;
        ASSERT_EQ(FileUrlPath(c.url, &path, &why), c.path != nullptr) << why;
        if (c.path != nullptr) {
            EXPECT_EQ(path, c.path);
        } else {
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
        }
    }
}

TEST(FileUrlPath, TheSchemeIsTheSocketsOwn) {
    EXPECT_TRUE(QXLibrary::HasFileScheme("file:/x"));
    EXPECT_TRUE(QXLibrary::HasFileScheme("file:"));
    EXPECT_FALSE(QXLibrary::HasFileScheme("fil"));
    EXPECT_FALSE(QXLibrary::HasFileScheme("/x/file:/y"));
    EXPECT_FALSE(QXLibrary::HasFileScheme("files:/x"));
}

}  // namespace
