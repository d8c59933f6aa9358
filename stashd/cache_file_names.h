#pragma once
// Where the files of one segment cache lie: <disk folder>/SC_<hi>/SC_<hi>_<lo>.{id,ndx,dat}.

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "stashd/cache_id.h"

namespace KRVD {

struct CacheFileNames {
    CacheFileNames(const boost::filesystem::path& disk_folder, CacheID id);

    boost::filesystem::path folder;
    boost::filesystem::path id_file;
    boost::filesystem::path data_file;
    boost::filesystem::path index_file;
    CacheID number;
};

// Deletes the index file, then the ".dat" and ".id" files of the same name; errors ignored.
void RemoveCacheFiles(const boost::filesystem::path& index_file);

// Restricts a file that holds stream keys to its owner (keys may carry credentials).
void RestrictToOwner(const boost::filesystem::path& file);

}  // namespace KRVD
