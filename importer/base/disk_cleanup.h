#pragma once
// Start-up clean-up of the importer's disk sample cache folder.

#include <cstdint>
#include <string>

namespace CACHE {

// Whether a file name has the form of a cache file: 32 hexadecimal digits,
// "_", optionally decimal digits and "_", one of C, R, X, "_", hexadecimal
// digits, "." and anything.
bool IsCacheFileName(const std::string& name);

// Checks every cache file in the folder, deletes damaged ones, then the
// oldest until the folder is within the budget; logs to "CacheLog.txt"
// there. Only regular files with cache names are touched.
void CleanupDiskCache(const char16_t* folder, uint32_t budgetMegabytes);

// The per-user default cache folder, below the user's cache folder.
std::string DefaultDiskCacheFolder();

}  // namespace CACHE
