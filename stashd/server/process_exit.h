#pragma once
// Ends the process where the server's start-up cannot go on: the log is flushed first.

namespace KRVD {

[[noreturn]] void EndProcess(int code);

}  // namespace KRVD
