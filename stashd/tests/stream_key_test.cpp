#include "stashd/stream_key.h"

#include <gtest/gtest.h>

namespace {

TEST(StreamKey, KeyFromBodyStopsAtFirstNulAndNeverReadsPastTheBody) {
    const std::uint8_t with_nul[] = {'a', 'b', 0, 'c', 0};
    bool terminated = false;
    EXPECT_EQ(KRVD::KeyFromBody(with_nul, sizeof(with_nul), &terminated), "ab");
    EXPECT_TRUE(terminated);
    const std::uint8_t without[] = {'x', 'y', 'z'};
    EXPECT_EQ(KRVD::KeyFromBody(without, 3, &terminated), "xyz");
    EXPECT_FALSE(terminated);
    EXPECT_EQ(KRVD::KeyFromBody(without, 0, &terminated), "");
    EXPECT_FALSE(terminated);
}

TEST(StreamKey, RedactedKeysKeepNoCredentialsOrQuery) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://media.example/a/seg1.ts", "https://media.example/a/seg1.ts"},
        {"https://user:secret@media.example/a/seg1.ts", "https://media.example/a/seg1.ts"},
        {"https://media.example/a/seg1.ts?token=abc&x=1", "https://media.example/a/seg1.ts?..."},
        {"http://u:p@h:8080/p?q#f", "http://h:8080/p?..."},
        {"http://a@b@host/x", "http://host/x"},
        {"http://host", "http://host"},
        {"plainkey", "plainkey"},
        {"key?secret", "key?..."},
        {"line\nbreak", "line\\x0Abreak"},
    };
    for (const auto& [key, logged] : cases) EXPECT_EQ(KRVD::RedactKey(key), logged) << key;
}

}  // namespace
