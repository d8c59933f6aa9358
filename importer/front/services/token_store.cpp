/*
 * Keeps one refresh token, together with the token server it belongs to, in a two-line file under
 * the user's local application data. Save writes a temporary file and renames it over the old one,
 * Load reads it back only if its mode shuts out other users, and Erase removes it. The three share
 * the path set by the constructor and return false when there is none. Failures are reported
 * through the return value, and tokens reach the log only through RedactedToken.
 */
#include "importer/front/services/token_store.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "importer/front/services/auth_instrumentation.h"
#include "platform/os/file_io.h"
#include "platform/os/folder_access.h"
#include "platform/os/known_folders.h"
#include "toolkit/utf.h"

namespace HLS {

namespace {

// Reading stops once this much is held. Load takes a text that has reached the limit as possibly
// cut off.
constexpr std::int64_t kMaxFileBytes = 64 * 1024;

// A write may take only part of the bytes, so the rest is offered again from where it stopped. A
// result of 0 counts as failure, or the loop could run forever.
bool WriteAll(int descriptor, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t n =
            platform::file::Write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Without a local application data folder both paths stay empty, which the other methods test for
// first.
RefreshTokenStore::RefreshTokenStore(TLOG::BaseLogging* log, const void* object)
    : log_(log), object_(object) {
    const std::string local = platform::KnownFolderPath(platform::KnownFolder::LocalAppData);
    if (local.empty()) return;
    folder_ = local + "/WK_Importer";
    path_ = folder_ + "/signin.dat";
}

void RefreshTokenStore::Log(const std::string& text) {
    if (log_ != nullptr) log_->WriteLine(object_, text);
}

// The two outputs are assigned only once both lines have been found; on false they keep what they
// held.
bool RefreshTokenStore::Load(std::u16string& tokenServer, std::string& refreshToken) {
    if (path_.empty()) return false;
    const auto access = platform::GetAccess(path_);
    if (!access || access->folder) return false;
    // The mask covers the group and other bits: 0600 passes, while 0640 leaves 040 and is refused.
    if ((access->mode & 077) != 0) {
        // Someone else could have read or planted it: do not trust it.
        Log("TokenStore ignores a token file that others may read or change.");
        return false;
    }
    int descriptor = -1;
    if (platform::file::Open(path_, platform::file::OpenMode{}, &descriptor) != 0) return false;
    std::string bytes;
    char block[4096];
    std::int64_t n = 0;
    while ((n = platform::file::Read(descriptor, block, sizeof block)) > 0 &&
           static_cast<std::int64_t>(bytes.size()) < kMaxFileBytes) {
        bytes.append(block, static_cast<std::size_t>(n));
    }
    platform::file::Close(descriptor);
    // Line 1: the token server; line 2: the refresh token. The file's end ends its last
    // line (one edited by hand may have no line end there); a file read only in part
    // has no end there.
    const std::size_t first = bytes.find('\n');
    if (first == std::string::npos) return false;
    std::size_t second = bytes.find('\n', first + 1);
    if (second == std::string::npos && static_cast<std::int64_t>(bytes.size()) < kMaxFileBytes)
        second = bytes.size();
    // The second test catches an empty token line, where the two line ends stand side by side.
    if (second == std::string::npos || second == first + 1) return false;
    tokenServer = TK::Utf8ToUtf16(bytes.substr(0, first));
    refreshToken = bytes.substr(first + 1, second - first - 1);
    Log("TokenStore loaded refresh token " + TLOG::RedactedToken(refreshToken));
    return true;
}

bool RefreshTokenStore::Save(const std::u16string& tokenServer, const std::string& refreshToken) {
    if (path_.empty() || refreshToken.empty()) return false;
    if (platform::CreateFoldersWithAccess(folder_, platform::OthersAccess::None) != 0) return false;
    // A folder made earlier with a wider access is narrowed again.
    if (platform::SetAccess(folder_, platform::OthersAccess::None) != 0) return false;
    // In the same folder as the final file, so that the rename stays within one file system and
    // replaces the old file in one step.
    const std::string temporary = path_ + ".new";
    std::error_code ignored;
    // A leftover file would keep its old mode when opened, since the permission below applies only
    // to a file being created.
    std::filesystem::remove(temporary, ignored);
    platform::file::OpenMode mode;
    mode.write = mode.create = mode.truncate = true;
    mode.permission = 0600;
    int descriptor = -1;
    if (platform::file::Open(temporary, mode, &descriptor) != 0) return false;
    const bool written =
        WriteAll(descriptor, TK::Utf16ToUtf8(tokenServer) + "\n" + refreshToken + "\n");
    // Close can report a write error that came late, so the old file is replaced only after it
    // succeeds.
    const bool closed = platform::file::Close(descriptor) == 0;
    std::error_code renamed;
    if (written && closed) std::filesystem::rename(temporary, path_, renamed);
    if (!written || !closed || renamed) {
        // Leaves no copy of the token behind in the temporary file; the file saved earlier is
        // still in place.
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    platform::SetAccess(path_, platform::OthersAccess::None);
    Log("TokenStore saved refresh token " + TLOG::RedactedToken(refreshToken));
    return true;
}

bool RefreshTokenStore::Erase() {
    if (path_.empty()) return false;
    std::error_code error;
    // False both when there was no file and when it could not be removed; the error_code overload
    // reports a failure without throwing.
    const bool removed = std::filesystem::remove(path_, error);
    Log(removed ? "TokenStore erased the persisted refresh token."
                : "TokenStore had no persisted refresh token to erase.");
    return removed;
}

}  // namespace HLS
