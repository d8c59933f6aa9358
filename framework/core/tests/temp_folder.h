#pragma once

// A temporary folder for one test, removed with everything in it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelix_test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelix_core_XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Join(const std::string& name) const { return path_ + "/" + name; }
    std::string MakeFolder(const std::string& name) const {
        std::filesystem::create_directories(Join(name));
        return Join(name);
    }
    std::string WriteFile(const std::string& name, const std::string& content) const {
        std::ofstream(Join(name), std::ios::binary) << content;
        return Join(name);
    }
    std::string CopyFile(const std::string& from, const std::string& name) const {
        std::filesystem::copy_file(from, Join(name));
        return Join(name);
    }

private:
    std::string path_;
};

}  // namespace kelix_test
