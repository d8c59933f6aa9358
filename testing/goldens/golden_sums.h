#pragma once

// Whole-file checksums of an output folder, kept as md5sum writes them
// ("<md5>  <name>" a line, names relative to the folder, in byte order), so a
// golden file can also be checked by hand with `md5sum -c`.

#include <string>
#include <vector>

namespace goldens {

struct FileSum {
    std::string name;  // relative to the output folder, "/" between folders
    std::string md5;   // 32 lower-case hex digits
    bool operator==(const FileSum&) const = default;
};
using Sums = std::vector<FileSum>;  // sorted by name

// The lines md5sum writes for these sums.
std::string FormatSums(const Sums& sums);

// Reads md5sum's lines (an empty line is passed over); false on any other line,
// with that line in *bad.
bool ParseSums(const std::string& text, Sums* sums, std::string* bad = nullptr);

// One line per file that differs: "NAME: golden A, written B", "NAME: in the golden, not
// written", "NAME: written, not in the golden". Empty when the two agree.
std::vector<std::string> CompareSums(const Sums& golden, const Sums& written);

// Replaces every occurrence of `from` in the file by `to`; false when the file cannot be
// read or written back. The one byte string that differs between two runs of the same
// export is the output folder's own path, which playlists and the index quote.
bool ReplaceInFile(const std::string& path, const std::string& from, const std::string& to);

// md5sum's sums of every regular file under the folder; false (with md5sum's words in
// *error) when it fails or the folder holds no file.
bool SumFolder(const std::string& folder, Sums* sums, std::string* error);

}  // namespace goldens
