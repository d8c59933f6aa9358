#pragma once

// Helpers every test folder uses: a temporary folder, whole-file reads and
// writes, shell quoting and running a shell command for its output.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kelix_test {

// The whole content of a file; empty (and *opened false) when it cannot be read.
inline std::string ReadFile(const std::string& path, bool* opened = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (opened != nullptr) *opened = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file's content with these bytes; false when it cannot be written.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// The text's non-empty lines (a tool's output, a playlist).
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The text as one single-quoted word for /bin/sh.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs a shell command; its exit status (-1 when it could not run or did not
// exit normally). Its standard output, with its standard error too when
// merge_stderr is set, replaces *output.
inline int RunCommand(const std::string& command, std::string* output = nullptr,
                      bool merge_stderr = false) {
    if (output != nullptr) output->clear();
    // The group makes the redirection cover every command of a list, not only the last.
    const std::string line = merge_stderr ? "{ " + command + "\n} 2>&1" : command;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output != nullptr) output->append(buffer, n);
    }
    const int status = pclose(pipe);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A command's standard output, for callers that want the text first.
inline std::string CommandOutput(const std::string& command, int* status = nullptr) {
    std::string output;
    const int result = RunCommand(command, &output);
    if (status != nullptr) *status = result;
    return output;
}

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes. A folder that cannot be made fails the test.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "kelix_test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        else
            ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return path_; }
    std::string Join(const std::string& name) const { return path_ + "/" + name; }

    // These take names relative to the folder and return the full path.
    std::string MakeFolder(const std::string& name) const {
        std::filesystem::create_directories(Join(name));
        return Join(name);
    }
    std::string WriteFile(const std::string& name, const std::string& content) const {
        kelix_test::WriteFile(Join(name), content);
        return Join(name);
    }
    std::string CopyFile(const std::string& from, const std::string& name) const {
        std::filesystem::copy_file(from, Join(name));
        return Join(name);
    }
    std::string ReadFile(const std::string& name) const { return kelix_test::ReadFile(Join(name)); }

private:
    std::string path_;
};

}  // namespace kelix_test
