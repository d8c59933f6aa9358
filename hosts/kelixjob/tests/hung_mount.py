#!/usr/bin/python3
"""A FUSE file system of one file whose calls, where asked, never answer.

    hung_mount.py SOURCE MOUNTPOINT open|read|close

The mount shows SOURCE's bytes as MOUNTPOINT/<SOURCE's name>. With "open" its open never
returns; with "read" a read from the second half of the file never returns (the first half
reads as it should); with "close" every read answers but the close (FUSE's flush) never
returns. Runs in the foreground until killed; a call that hangs is left hanging (only an
abort of the mount, the process killed or the mount lazily unmounted, ends it).
"""
import errno
import os
import stat
import sys
import threading

try:
    from fuse import FUSE, FuseOSError, Operations
except ImportError:  # Debian's python3-fusepy names the module fusepy
    from fusepy import FUSE, FuseOSError, Operations

NEVER = threading.Event()


class HungMount(Operations):
    def __init__(self, source, where):
        self.source = source
        self.name = os.path.basename(source)
        self.size = os.path.getsize(source)
        self.where = where

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path != "/" + self.name:
            raise FuseOSError(errno.ENOENT)
        return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": self.size}

    def readdir(self, path, fh):
        return [".", "..", self.name]

    def open(self, path, flags):
        if path != "/" + self.name:
            raise FuseOSError(errno.ENOENT)
        if self.where == "open":
            NEVER.wait()
        return os.open(self.source, os.O_RDONLY)

    def read(self, path, size, offset, fh):
        if self.where == "read" and offset + size > self.size // 2:
            NEVER.wait()
        return os.pread(fh, size, offset)

    def flush(self, path, fh):
        if self.where == "close":
            NEVER.wait()
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0


def main():
    source, mountpoint, where = sys.argv[1:4]
    # Each call on a thread of its own, so that one that hangs leaves the others answered;
    # direct_io: every read reaches this process (no page cache reads ahead of the reader).
    FUSE(HungMount(source, where), mountpoint, foreground=True, nothreads=False,
         direct_io=True, ro=True)


if __name__ == "__main__":
    main()
