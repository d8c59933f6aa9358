#include "stashd/cache_file_names.h"

#include <string>

#include <boost/filesystem/operations.hpp>

namespace KRVD {

CacheFileNames::CacheFileNames(const boost::filesystem::path& disk_folder, CacheID id)
    : number(id) {
    const std::string hi = std::to_string(id.hi());
    const std::string base = "SC_" + hi + "_" + std::to_string(id.lo());
    folder = disk_folder / ("SC_" + hi);
    id_file = folder / (base + ".id");
    data_file = folder / (base + ".dat");
    index_file = folder / (base + ".ndx");
}

void RemoveCacheFiles(const boost::filesystem::path& index_file) {
    boost::system::error_code ec;
    boost::filesystem::remove(index_file, ec);
    boost::filesystem::path held = index_file;
    boost::filesystem::remove(held += ".new", ec);  // the room held for its next save
    boost::filesystem::path other = index_file;
    boost::filesystem::remove(other.replace_extension(".dat"), ec);
    boost::filesystem::remove(other.replace_extension(".id"), ec);
}

void RestrictToOwner(const boost::filesystem::path& file) {
    boost::system::error_code ec;
    boost::filesystem::permissions(
        file, boost::filesystem::owner_read | boost::filesystem::owner_write, ec);
}

}  // namespace KRVD
