#pragma once
// Ranges of a file read or sent without moving the descriptor's offset, so one read-only
// descriptor can serve many readers at once.

#include <cstdint>

namespace platform::file {

// Reads up to `count` bytes at `offset`: the count read (0 at the end of the file, fewer
// than asked near it), or -1 with errno set.
std::int64_t ReadAt(int descriptor, void* buffer, std::uint64_t count, std::uint64_t offset);

// Sends up to `count` bytes of the file at `offset` to `socket`, from the page cache
// where the system can, else through a bounded copy. The count sent; 0 when `offset` is
// at or past the end of the file; -1 with errno set (EAGAIN/EWOULDBLOCK: a non-blocking
// socket is full, nothing was sent; EPIPE: the peer went away, no signal is raised).
std::int64_t SendRange(int socket, int descriptor, std::uint64_t offset, std::uint64_t count);

// Blocks SIGPIPE on the calling thread for the rest of its life (threads it starts later
// inherit the block), so that SendRange on this thread need not block and restore the
// signal around every send: four system calls fewer a send. A SIGPIPE a send raises is
// still taken back. For threads that send many ranges, such as a server's I/O threads.
void KeepPipeSignalBlocked();

// The same through a bounded buffer read with ReadAt and sent to the socket (what
// SendRange falls back to where the system cannot send from the file).
std::int64_t SendRangeByCopy(int socket, int descriptor, std::uint64_t offset, std::uint64_t count);

}  // namespace platform::file
