#pragma once
// A user profile of its own for a sign-in test: HOME/USERPROFILE and the local
// application-data folder point into a fresh temporary folder, with or without the
// sign-in log folder, and are put back afterwards.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace signintest {

class Profile {
public:
    explicit Profile(bool withLogFolder) {
        char pattern[] = "/tmp/kelix-signin-XXXXXX";
        home_ = mkdtemp(pattern);
        for (const char* name : {"USERPROFILE", "HOME", "LOCALAPPDATA"}) {
            const char* old = getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        }
        setenv("USERPROFILE", home_.c_str(), 1);
        setenv("HOME", home_.c_str(), 1);
        setenv("LOCALAPPDATA", (home_ + "/AppData/Local").c_str(), 1);
        if (withLogFolder) std::filesystem::create_directories(LogFolder());
    }
    ~Profile() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        if (getenv("KELIX_KEEP_PEERS") == nullptr) std::filesystem::remove_all(home_, ec);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    const std::string& Home() const { return home_; }
    std::string LogFolder() const { return home_ + "/Documents/HLSLogs/AuthManager"; }
    std::string StoreFolder() const { return home_ + "/AppData/Local/WK_Importer"; }

    // Every file below the profile, concatenated (to look for secrets in all of them).
    std::string AllFiles() const {
        std::string all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home_)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path());
            std::stringstream s;
            s << in.rdbuf();
            all += e.path().string() + "\n" + s.str();
        }
        return all;
    }

private:
    std::string home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace signintest
