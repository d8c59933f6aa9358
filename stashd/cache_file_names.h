#pragma once
// Where the files of one segment cache lie: <disk folder>/SC_<hi>/SC_<hi>_<lo>.{id,ndx,dat}.
// The files are reached by name through the held cache folder; the paths are for texts.

#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "stashd/cache_id.h"

namespace platform {
class HeldFolder;
}

namespace KRVD {

struct CacheFileNames {
    CacheFileNames(const boost::filesystem::path& disk_folder, CacheID id);

    boost::filesystem::path folder;
    boost::filesystem::path id_file;
    boost::filesystem::path data_file;
    boost::filesystem::path index_file;
    CacheID number;
    // The same as names: of the folder in the cache folder, and of the files in it.
    std::string folder_name;
    std::string id_name;
    std::string data_name;
    std::string index_name;
};

// Deletes the index file, the room held for its next save, then the ".dat" and ".id"
// files of the same name in `folder`; errors ignored.
void RemoveCacheFiles(const platform::HeldFolder& folder, const std::string& index_name);
// The same for a folder given by path.
void RemoveCacheFiles(const boost::filesystem::path& index_file);

// Restricts a file that holds stream keys to its owner (keys may carry credentials).
void RestrictToOwner(int descriptor);

}  // namespace KRVD
