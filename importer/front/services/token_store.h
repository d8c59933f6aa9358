#pragma once
// Keeps the sign-in manager's refresh token for the next run of the host: one file per
// user in the user's local application-data folder, under "WK_Importer". The folder is
// kept 0700 and the file 0600; the file's name never carries the token.

#include <string>

namespace TLOG {
class BaseLogging;
}

namespace HLS {

class RefreshTokenStore {
public:
    // log: the manager's log (lines never hold the token itself); object: the
    // address its lines carry.
    RefreshTokenStore(TLOG::BaseLogging* log, const void* object);

    // Fills both from the persisted state; true when a refresh token was restored.
    bool Load(std::u16string& tokenServer, std::string& refreshToken);
    // Persists both; false when that failed.
    bool Save(const std::u16string& tokenServer, const std::string& refreshToken);
    // Removes the persisted token; true when a file was removed.
    bool Erase();

    // "" when no local application-data folder is known.
    const std::string& FilePath() const { return path_; }

private:
    void Log(const std::string& text);

    TLOG::BaseLogging* log_;
    const void* object_;
    std::string folder_;
    std::string path_;
};

}  // namespace HLS
