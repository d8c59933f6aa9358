#pragma once
// A fresh temporary folder per test, removed with everything in it afterwards.

#include <boost/filesystem.hpp>

namespace KRVD::testing {

class TempFolder {
public:
    TempFolder() {
        path_ = boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("stashd-test-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        boost::system::error_code ec;
        boost::filesystem::remove_all(path_, ec);
    }
    const boost::filesystem::path& path() const { return path_; }

private:
    boost::filesystem::path path_;
};

}  // namespace KRVD::testing
