#include "testing/goldens/golden_sums.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "testing/support/test_support.h"

namespace goldens {

namespace {

bool IsMd5(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

std::string FormatSums(const Sums& sums) {
    std::string text;
    for (const FileSum& sum : sums) text += sum.md5 + "  " + sum.name + "\n";
    return text;
}

bool ParseSums(const std::string& text, Sums* sums, std::string* bad) {
    sums->clear();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // md5sum marks a name it had to escape with a leading backslash: none of ours.
        const std::string md5 = line.substr(0, 32);
        if (line.size() < 35 || !IsMd5(md5) || line.compare(32, 2, "  ") != 0) {
            if (bad != nullptr) *bad = line;
            return false;
        }
        sums->push_back({line.substr(34), md5});
    }
    std::sort(sums->begin(), sums->end(),
              [](const FileSum& a, const FileSum& b) { return a.name < b.name; });
    return true;
}

std::vector<std::string> CompareSums(const Sums& golden, const Sums& written) {
    std::map<std::string, std::pair<std::string, std::string>> byName;
    for (const FileSum& sum : golden) byName[sum.name].first = sum.md5;
    for (const FileSum& sum : written) byName[sum.name].second = sum.md5;
    std::vector<std::string> lines;
    for (const auto& [name, pair] : byName) {
        const auto& [was, now] = pair;
        if (was == now) continue;
        if (now.empty())
            lines.push_back(name + ": in the golden, not written");
        else if (was.empty())
            lines.push_back(name + ": written, not in the golden");
        else
            lines.push_back(name + ": golden " + was + ", written " + now);
    }
    return lines;
}

bool ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    bool opened = false;
    std::string bytes = kelix_test::ReadFile(path, &opened);
    if (!opened || from.empty()) return false;
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = bytes.find(from, at)) != std::string::npos; at = hit + from.size())
        out.append(bytes, at, hit - at).append(to);
    if (at == 0) return true;  // nothing to replace: the file stays as it is
    out.append(bytes, at, std::string::npos);
    return kelix_test::WriteFile(path, out);
}

bool SumFolder(const std::string& folder, Sums* sums, std::string* error) {
    sums->clear();
    std::vector<std::string> names;
    std::error_code failed;
    for (std::filesystem::recursive_directory_iterator it(folder, failed), end;
         !failed && it != end; it.increment(failed))
        if (it->is_regular_file())
            names.push_back(std::filesystem::relative(it->path(), folder).generic_string());
    if (failed || names.empty()) {
        *error = failed ? failed.message() : "no file in " + folder;
        return false;
    }
    std::sort(names.begin(), names.end());
    std::string command = "cd " + kelix_test::Quote(folder) + " && md5sum --";
    for (const std::string& name : names) command += " " + kelix_test::Quote(name);
    std::string out;
    std::string bad;
    if (kelix_test::RunCommand(command, &out, true) != 0 || !ParseSums(out, sums, &bad) ||
        sums->size() != names.size()) {
        *error = "md5sum: " + out;
        return false;
    }
    return true;
}

}  // namespace goldens
