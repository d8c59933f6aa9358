// The refresh token file read back: its end ends its last line, as a line end would.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "importer/front/services/token_store.h"
#include "testing/support/test_support.h"

namespace {

class TokenStoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* value = std::getenv("LOCALAPPDATA")) saved_ = std::string(value);
        setenv("LOCALAPPDATA", folder_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            setenv("LOCALAPPDATA", saved_->c_str(), 1);
        } else {
            unsetenv("LOCALAPPDATA");
        }
    }
    // The store's file holding these bytes, the folder 0700 and the file 0600.
    void Write(const std::string& bytes) {
        const std::string folder = folder_.MakeFolder("WK_Importer");
        ::chmod(folder.c_str(), 0700);
        const std::string file = folder + "/signin.dat";
        ASSERT_TRUE(kelix_test::WriteFile(file, bytes));
        ::chmod(file.c_str(), 0600);
    }

    kelix_test::TempFolder folder_{"token_store"};
    std::optional<std::string> saved_;
};

TEST_F(TokenStoreFile, TheFilesEndEndsItsLastLine) {
    struct Row {
        const char* bytes;
        bool loaded;
        const char* token;
    };
    const Row rows[] = {
        {"https://auth.example\nr-token-1\n", true, "r-token-1"},
        // Edited by hand: no line end after the token.
        {"https://auth.example\nr-token-2", true, "r-token-2"},
        {"https://auth.example\nr-token-3\nmore\n", true, "r-token-3"},
        // No token at all.
        {"https://auth.example\n", false, ""},
        {"https://auth.example\n\n", false, ""},
        {"https://auth.example", false, ""},
    };
    for (const Row& row : rows) {
        Write(row.bytes);
        HLS::RefreshTokenStore store(nullptr, nullptr);
        std::u16string server;
        std::string token;
        EXPECT_EQ(store.Load(server, token), row.loaded) << row.bytes;
        if (!row.loaded) continue;
        EXPECT_EQ(server, u"https://auth.example") << row.bytes;
        EXPECT_EQ(token, row.token) << row.bytes;
    }
}

}  // namespace
