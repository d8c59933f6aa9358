/*
 * Builds the names and paths of a cache's files from its number, and deletes such a set given its
 * index file's name alone.
 */
#include "stashd/cache_file_names.h"

#include <boost/filesystem/operations.hpp>

#include "platform/os/held_folder.h"

namespace KRVD {

CacheFileNames::CacheFileNames(const boost::filesystem::path& disk_folder, CacheID id)
    : number(id) {
    const std::string hi = std::to_string(id.hi());
    const std::string base = "SC_" + hi + "_" + std::to_string(id.lo());
    folder_name = "SC_" + hi;
    id_name = base + ".id";
    data_name = base + ".dat";
    index_name = base + ".ndx";
    folder = disk_folder / folder_name;
    id_file = folder / id_name;
    data_file = folder / data_name;
    index_file = folder / index_name;
}

void RemoveCacheFiles(const platform::HeldFolder& folder, const std::string& index_name) {
    // The suffix is cut at the last dot: "SC_2_7.ndx" gives "SC_2_7.dat" and "SC_2_7.id", while
    // ".new" follows the whole name, as "SC_2_7.ndx.new".
    const std::string stem = index_name.substr(0, index_name.rfind('.'));
    for (const std::string& name : {index_name, index_name + ".new", stem + ".dat", stem + ".id"})
        folder.Remove(name);
}

void RemoveCacheFiles(const boost::filesystem::path& index_file) {
    int error = 0;
    const auto folder = platform::HeldFolder::Open(index_file.parent_path().string(), &error);
    // A folder that cannot be opened ends the call with nothing deleted and the error dropped.
    if (folder) RemoveCacheFiles(*folder, index_file.filename().string());
}

void RestrictToOwner(int descriptor) {
    platform::RestrictFileToOwner(descriptor);
}

}  // namespace KRVD
