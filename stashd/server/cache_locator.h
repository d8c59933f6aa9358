#pragma once
// Where the cache server of each kind of installation keeps its data: the all-users
// base folder (the system data folder) and the per-user one (the user's local data
// folder), each holding "ZEL/VOMB".

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace KRVD {

class Base_Paths {
public:
    virtual ~Base_Paths() = default;
    virtual boost::system::error_code LocateProgram() = 0;
};

class CacheLocator : public Base_Paths {
public:
    // The running program's full path.
    boost::system::error_code LocateProgram() override;
    // The current user's profile (USERPROFILE, else HOME); error 22 without one.
    boost::system::error_code Locate();
    // The folders for a profile: base 0 the system data folder, base 1 the profile's
    // local data folder.
    boost::system::error_code SetProfile(const boost::filesystem::path& profile);

    // The folder that holds every user's profile (the current profile's parent).
    boost::filesystem::path UsersFolder() const { return profile_.parent_path(); }
    // The local data folder of a profile.
    static boost::filesystem::path LocalDataOf(const boost::filesystem::path& profile);

    const boost::filesystem::path& program() const { return program_; }
    const boost::filesystem::path& profile() const { return profile_; }
    const boost::filesystem::path& base(int kind) const { return kind == 0 ? base0_ : base1_; }

private:
    boost::filesystem::path program_;
    boost::filesystem::path profile_;
    boost::filesystem::path base0_;
    boost::filesystem::path base1_;
};

}  // namespace KRVD
