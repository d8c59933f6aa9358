/*
 * Holds a folder open by descriptor and works on its entries relative to that descriptor, so
 * renaming or replacing the path meanwhile does not redirect the work. Entry names must be single
 * components, which PlainName checks. A HeldFolder comes from Open, which lets the system resolve
 * the path, from OpenOwnFolder for a subfolder, or from OpenTrustedFolder, which walks the path
 * name by name and checks owners and write bits on the way. The object owns its descriptor and
 * closes it when destroyed.
 */
#include "platform/os/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>

#include "platform/os/file_io.h"
#include "platform/os/file_range.h"

namespace platform {

namespace {

// Keeps a name to one component: "a/b" or ".." would let the calls relative to the descriptor
// leave the held folder.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The error arrives by value, so Closed(fd, errno) reads errno before close can change it.
int Closed(int descriptor, int error) {
    ::close(descriptor);
    return error;
}

}  // namespace

std::shared_ptr<HeldFolder> HeldFolder::Open(const std::string& path, int* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    *error = 0;
    return std::make_shared<HeldFolder>(fd, path);
}

HeldFolder::HeldFolder(int descriptor, std::string path)
    : descriptor_(descriptor), path_(std::move(path)) {}

HeldFolder::~HeldFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::string HeldFolder::Join(const std::string& name) const {
    if (!path_.empty() && path_.back() == '/') return path_ + name;
    return path_ + "/" + name;
}

// Serves calls that take only a path: descriptor 7 gives "/proc/self/fd/7". The result is empty
// when that path does not lead back to the same device and inode, and it holds only while this
// object lives.
std::string HeldFolder::DescriptorPath() const {
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor_);
    struct stat by_path {
    }, held{};
    // Only when the path reaches this very folder.
    if (::stat(path.c_str(), &by_path) != 0 || ::fstat(descriptor_, &held) != 0 ||
        by_path.st_dev != held.st_dev || by_path.st_ino != held.st_ino)
        return {};
    return path;
}

std::uint32_t HeldFolder::Mode() const {
    struct stat st {};
    if (::fstat(descriptor_, &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A link under the name is refused, and the owner is read from the opened descriptor, so the file
// judged is the file returned. *descriptor is set only on success, and the caller must close it.
int HeldFolder::OpenFile(const std::string& name, OpenFor use, bool create, int* descriptor) const {
    if (!PlainName(name)) return EINVAL;
    int flags = use == OpenFor::Reading ? O_RDONLY : use == OpenFor::Writing ? O_WRONLY : O_RDWR;
    if (create) flags |= O_CREAT;
    const int fd = ::openat(descriptor_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    // In a folder others may write (sticky), a file they put under the name is not ours.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Closed(fd, errno);
    if (st.st_uid != ::geteuid()) return Closed(fd, EPERM);
    *descriptor = fd;
    return 0;
}

// Stricter than the walk in OpenTrustedFolder: the owner must be the effective user, and group or
// other write is refused even with the sticky bit. Mode 0775 & 022 leaves 020 and gives EPERM;
// 0755 leaves 0 and passes.
std::shared_ptr<HeldFolder> HeldFolder::OpenOwnFolder(const std::string& name, int* error) const {
    if (!PlainName(name)) {
        *error = EINVAL;
        return nullptr;
    }
    const int fd =
        ::openat(descriptor_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link in the folder's place is no folder of ours.
        *error = errno == ELOOP ? ENOTDIR : errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = Closed(fd, errno);
        return nullptr;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        *error = Closed(fd, EPERM);
        return nullptr;
    }
    *error = 0;
    return std::make_shared<HeldFolder>(fd, Join(name));
}

int HeldFolder::MakeFolder(const std::string& name, int permission) const {
    if (!PlainName(name)) return EINVAL;
    return ::mkdirat(descriptor_, name.c_str(), static_cast<mode_t>(permission)) == 0 ? 0 : errno;
}

int HeldFolder::Remove(const std::string& name) const {
    if (!PlainName(name)) return EINVAL;
    return ::unlinkat(descriptor_, name.c_str(), 0) == 0 ? 0 : errno;
}

// Empties a folder depth first, then removes it. KindOf does not follow links, so a link to a
// folder is removed itself and its target stays. Failures inside are not passed on: what remains
// makes the last unlinkat fail. A folder that OpenOwnFolder refuses can go only if it is already
// empty. Each level keeps a descriptor open while it recurses.
int HeldFolder::RemoveAll(const std::string& name) const {
    if (KindOf(name) != EntryKind::Folder) return Remove(name);
    int error = 0;
    if (auto inner = OpenOwnFolder(name, &error)) {
        std::vector<std::string> names;
        inner->List(&names);
        for (const std::string& entry : names) inner->RemoveAll(entry);
    }
    return ::unlinkat(descriptor_, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int HeldFolder::RenameDurably(const std::string& from, const std::string& to) const {
    if (!PlainName(from) || !PlainName(to)) return EINVAL;
    if (::renameat(descriptor_, from.c_str(), descriptor_, to.c_str()) != 0) return errno;
    // Syncing the folder makes the new name last through a crash. An error here comes after the
    // rename has taken place.
    return ::fsync(descriptor_) == 0 ? 0 : errno;
}

// A missing entry leaves *error at 0. Other failures return Other, so only *error tells a failed
// look-up from, say, a device.
EntryKind HeldFolder::KindOf(const std::string& name, int* error) const {
    if (error != nullptr) *error = 0;
    struct stat st {};
    if (!PlainName(name) || ::fstatat(descriptor_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int e = PlainName(name) ? errno : EINVAL;
        if (e == ENOENT || e == ENOTDIR) return EntryKind::Missing;
        if (error != nullptr) *error = e;
        return EntryKind::Other;
    }
    if (S_ISREG(st.st_mode)) return EntryKind::Regular;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    return EntryKind::Other;
}

std::optional<std::uint64_t> HeldFolder::SizeOf(const std::string& name) const {
    struct stat st {};
    if (!PlainName(name) || ::fstatat(descriptor_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// The length is compared with `limit` before memory is taken. A file that shrinks meanwhile makes
// a read return 0 and the result false, with *bytes possibly part filled; bytes appended later are
// not read.
bool HeldFolder::ReadWhole(const std::string& name, std::uint64_t limit,
                           std::string* bytes) const {
    int fd = -1;
    if (OpenFile(name, OpenFor::Reading, false, &fd) != 0) return false;
    const std::int64_t length = file::Length(fd);
    bool good = length >= 0 && static_cast<std::uint64_t>(length) <= limit;
    if (good) {
        bytes->resize(static_cast<std::size_t>(length));
        std::size_t done = 0;
        while (good && done < bytes->size()) {
            const std::int64_t n = file::ReadAt(fd, bytes->data() + done, bytes->size() - done, done);
            good = n > 0;
            if (good) done += static_cast<std::size_t>(n);
        }
    }
    file::Close(fd);
    return good;
}

int HeldFolder::List(std::vector<std::string>* names) const {
    names->clear();
    // A listing reads through a descriptor of its own: the held one keeps no position.
    const int fd = ::openat(descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // On success the DIR owns fd, and closedir closes both.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) return Closed(fd, errno);
    // readdir returns null at the end and on an error alike; errno, cleared first, tells them
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    std::sort(names->begin(), names->end());
    return error;
}

int RestrictFileToOwner(int descriptor) {
    return ::fchmod(descriptor, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
}

namespace {

// The components of a path, in order; empty ones and "." left out.
void Split(const std::string& path, std::deque<std::string>& out, bool at_front) {
    // "/a//./b" gives a and b. ".." is kept, because it has to be resolved against the folder
    // actually reached once links are followed.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    if (at_front) {
        out.insert(out.begin(), parts.begin(), parts.end());
    } else {
        out.insert(out.end(), parts.begin(), parts.end());
    }
}

// A checked folder on the walk. It has no destructor, so whoever drops a step must close its
// descriptor.
struct Step {
    int descriptor;
    std::string path;
};

std::string Child(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

}  // namespace

// Walks from the root and checks each folder before looking up the next name in it. `pending`
// holds the names still to come; `steps` holds the open chain checked so far, whose first entry,
// the root, stays until the walk is over. A null result leaves the reason in *fault and no
// descriptor open.
std::shared_ptr<HeldFolder> OpenTrustedFolder(const std::string& path, std::uint32_t user,
                                              PathFault* fault) {
    *fault = PathFault{};
    const auto trusted = [user](std::uint32_t owner) { return owner == 0 || owner == user; };
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof(cwd)) == nullptr) {
            fault->kind = PathFault::Kind::Missing;
            fault->error = errno;
            fault->at = ".";
            return nullptr;
        }
        absolute = std::string(cwd) + "/" + path;
    }
    std::deque<std::string> pending;
    Split(absolute, pending, false);
    // The folders checked so far, the root first; each opened relative to the one before.
    std::vector<Step> steps;
    const auto close_all = [&steps] {
        for (const Step& s : steps) ::close(s.descriptor);
        steps.clear();
    };
    const auto fail = [&](PathFault::Kind kind, int error, std::string at, std::uint32_t owner,
                          bool itself) {
        close_all();
        fault->kind = kind;
        fault->error = error;
        fault->at = std::move(at);
        fault->owner = owner;
        fault->is_folder_itself = itself;
        return nullptr;
    };
    // Checks an opened folder and takes it as the next step.
    const auto enter = [&](int fd, std::string at, bool itself) -> bool {
        // Takes over fd: it is closed on a fault and otherwise belongs to `steps`.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            fail(PathFault::Kind::Missing, Closed(fd, errno), at, 0, itself);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(fd);
            fail(PathFault::Kind::NotFolder, ENOTDIR, at, 0, itself);
            return false;
        }
        if (!trusted(st.st_uid)) {
            ::close(fd);
            fail(PathFault::Kind::Foreign, EPERM, at, st.st_uid, itself);
            return false;
        }
        // Group or other write is accepted only with the sticky bit, which keeps users from
        // renaming or removing entries of others. So 01777 passes and 0775 fails.
        if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
            ::close(fd);
            fail(PathFault::Kind::Writable, EPERM, at, st.st_uid, itself);
            return false;
        }
        steps.push_back({fd, std::move(at)});
        return true;
    };
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail(PathFault::Kind::Missing, errno, "/", 0, pending.empty());
    if (!enter(root, "/", pending.empty())) return nullptr;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        const bool last = pending.empty();
        if (name == "..") {
            // Back to the folder checked before (the root's parent is the root).
            if (steps.size() > 1) {
                ::close(steps.back().descriptor);
                steps.pop_back();
            }
            continue;
        }
        const std::string at = Child(steps.back().path, name);
        // O_PATH with O_NOFOLLOW opens a link itself, so its owner and its text come from the same
        // descriptor.
        const int fd =
            ::openat(steps.back().descriptor, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(PathFault::Kind::Missing, errno, at, 0, last);
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return fail(PathFault::Kind::Missing, Closed(fd, errno), at, 0, last);
        if (S_ISLNK(st.st_mode)) {
            // A link counts as its owner's; its target is walked as the rest of the path.
            if (!trusted(st.st_uid)) {
                ::close(fd);
                fail(PathFault::Kind::Foreign, EPERM, at, st.st_uid, last);
                fault->link = true;
                return nullptr;
            }
            // The count spans the whole walk, which ends links that point at each other: 40 are
            // followed, the 41st fails.
            if (++links > 40) {
                ::close(fd);
                return fail(PathFault::Kind::TooManyLinks, ELOOP, at, 0, last);
            }
            char target[PATH_MAX];
            // The empty name reads the link fd stands for. The text is not terminated, so n gives
            // its length.
            const ssize_t n = ::readlinkat(fd, "", target, sizeof(target) - 1);
            const int error = errno;
            ::close(fd);
            if (n <= 0) return fail(PathFault::Kind::Missing, n < 0 ? error : ENOENT, at, 0, last);
            const std::string text(target, static_cast<std::size_t>(n));
            // An absolute target starts again from the root; a relative one goes on from the
            // folder that holds the link.
            if (text[0] == '/') {
                while (steps.size() > 1) {
                    ::close(steps.back().descriptor);
                    steps.pop_back();
                }
            }
            // With c still pending, a link to "x/y" makes the list x, y, c, so the target's
            // folders get the same checks.
            Split(text, pending, true);
            continue;
        }
        // Reopened as a folder that can be read and written through (an O_PATH
        // descriptor cannot be synced or listed), relative to the same checked step.
        ::close(fd);
        const int folder = ::openat(steps.back().descriptor, name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) {
            // No right to read a folder on the way is no fault: it is only passed through.
            if (errno == EACCES && !last) {
                // O_PATH needs no read right on the folder itself, yet still allows its checks and
                // the next look-up.
                const int passed = ::openat(steps.back().descriptor, name.c_str(),
                                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (passed >= 0) {
                    if (!enter(passed, at, false)) return nullptr;
                    continue;
                }
            }
            const int error = errno;
            return fail(error == ENOTDIR || error == ELOOP ? PathFault::Kind::NotFolder
                                                           : PathFault::Kind::Missing,
                        error, at, 0, last);
        }
        // The checks run on the reopened descriptor, since the entry may have been replaced
        // between the two opens.
        if (!enter(folder, at, last)) return nullptr;
    }
    // The last step is the folder asked for.
    Step held = steps.back();
    // Taken off the list first, so that close_all leaves this descriptor open for the HeldFolder.
    steps.pop_back();
    close_all();
    if (held.descriptor == root || held.path == "/") {
        // The root was opened for passing through only: open it for use.
        ::close(held.descriptor);
        const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(PathFault::Kind::Missing, errno, "/", 0, true);
        return std::make_shared<HeldFolder>(fd, path);
    }
    // The object keeps the path as the caller gave it, not the one reached through links.
    return std::make_shared<HeldFolder>(held.descriptor, path);
}

}  // namespace platform
