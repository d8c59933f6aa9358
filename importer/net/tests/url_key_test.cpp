// The key that tells resources apart: scheme and host in any case name one server, while
// paths, queries and user information keep their case.
#include "importer/net/url_key.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlKey, SchemeAndHostFoldEverythingElseKeepsItsCase) {
    struct Case {
        const char* url;
        const char* key;
    } cases[] = {
        {"HTTP://Host.Example:8080/Media/N00.ts", "http://host.example:8080/Media/N00.ts"},
        {"http://h/n00.ts", "http://h/n00.ts"},
        {"http://h/seg.ts?sig=AbC", "http://h/seg.ts?sig=AbC"},
        {"https://User:PassWord@Host/A", "https://User:PassWord@host/A"},
        {"http://HOST?Q=A", "http://host?Q=A"},
        {"http://HOST#Frag", "http://host#Frag"},
        {"http://[FE80::1]/X", "http://[fe80::1]/X"},
        {"FILE:///Media/Clip.TS", "file:///Media/Clip.TS"},
        {"Media/Relative.ts", "Media/Relative.ts"},
        {"/Abs/Path.ts", "/Abs/Path.ts"},
        {"Mailto:Someone", "mailto:Someone"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(HLS::UrlKey(c.url), c.key) << c.url;
}

TEST(UrlKey, UrlsThatDifferOnlyInTheCaseOfPathOrQueryHaveTwoKeys) {
    EXPECT_NE(HLS::UrlKey("http://h/p/N00.ts"), HLS::UrlKey("http://h/p/n00.ts"));
    EXPECT_NE(HLS::UrlKey("http://h/seg.ts?sig=AbC"), HLS::UrlKey("http://h/seg.ts?sig=aBc"));
    EXPECT_EQ(HLS::UrlKey("HTTP://H.Example/p/N00.ts"), HLS::UrlKey("http://h.example/p/N00.ts"));
}

}  // namespace
