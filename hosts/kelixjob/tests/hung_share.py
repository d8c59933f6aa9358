#!/usr/bin/python3
"""A FUSE file system that shows a folder as it is, and whose writes to a file stop answering
once the file has taken LIMIT bytes: a network share that stops answering while a job writes
its output.

    hung_share.py FOLDER MOUNTPOINT LIMIT

Every call reaches FOLDER. A write that would take a file past LIMIT bytes never returns; the
first such write is said on stdout ("held: PATH"). Runs in the foreground until killed; a held
write is left hanging (only an abort of the mount, the process killed or the mount lazily
unmounted, ends it).
"""
import errno
import os
import sys
import threading

try:
    from fuse import FUSE, FuseOSError, Operations
except ImportError:  # Debian's python3-fusepy names the module fusepy
    from fusepy import FUSE, FuseOSError, Operations

NEVER = threading.Event()


class HungShare(Operations):
    def __init__(self, folder, limit):
        self.folder = os.path.realpath(folder)
        self.limit = limit
        self.told = False

    def _path(self, path):
        return os.path.join(self.folder, path.lstrip("/"))

    def _call(self, call, *args):
        try:
            return call(*args)
        except OSError as error:
            raise FuseOSError(error.errno)

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def chmod(self, path, mode):
        return self._call(os.chmod, self._path(path), mode)

    def chown(self, path, uid, gid):
        return self._call(os.chown, self._path(path), uid, gid)

    def create(self, path, mode, fi=None):
        return self._call(os.open, self._path(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def getattr(self, path, fh=None):
        st = self._call(os.lstat, self._path(path))
        return {key: getattr(st, key) for key in
                ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size",
                 "st_uid", "st_ino")}

    def mkdir(self, path, mode):
        return self._call(os.mkdir, self._path(path), mode)

    def open(self, path, flags):
        return self._call(os.open, self._path(path), flags & ~(os.O_CREAT | os.O_EXCL))

    def read(self, path, size, offset, fh):
        return self._call(os.pread, fh, size, offset)

    def readdir(self, path, fh):
        return [".", ".."] + self._call(os.listdir, self._path(path))

    def readlink(self, path):
        return self._call(os.readlink, self._path(path))

    def release(self, path, fh):
        return self._call(os.close, fh)

    def rename(self, old, new):
        return self._call(os.rename, self._path(old), self._path(new))

    def rmdir(self, path):
        return self._call(os.rmdir, self._path(path))

    def statfs(self, path):
        st = self._call(os.statvfs, self._path(path))
        return {key: getattr(st, key) for key in
                ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                 "f_flag", "f_frsize", "f_namemax")}

    def symlink(self, target, source):
        return self._call(os.symlink, source, self._path(target))

    def truncate(self, path, length, fh=None):
        return self._call(os.truncate, self._path(path), length)

    def unlink(self, path):
        return self._call(os.unlink, self._path(path))

    def utimens(self, path, times=None):
        return self._call(os.utime, self._path(path), times)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        return 0

    def write(self, path, data, offset, fh):
        if offset + len(data) > self.limit:
            if not self.told:
                self.told = True
                print("held: " + path, flush=True)
            NEVER.wait()
        return self._call(os.pwrite, fh, data, offset)


def main():
    folder, mountpoint, limit = sys.argv[1:4]
    # Each call on a thread of its own, so that a held write leaves the others answered.
    FUSE(HungShare(folder, int(limit)), mountpoint, foreground=True, nothreads=False)


if __name__ == "__main__":
    main()
