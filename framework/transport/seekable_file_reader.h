#pragma once

#include "framework/transport/seekable_file_handler.h"

namespace QXLibrary {

// The "file" input (object id 54). Reads go straight from the descriptor into
// the caller's buffer. In growing mode the reader follows a file another
// process is still writing: it stays headroom bytes behind the end, waits in
// one-second steps for growth, and after timeout seconds without growth reads
// the rest (drain) and then reports the end.
class SEEKABLEFILEREADER : public SEEKABLEFILEHANDLER {
public:
    SEEKABLEFILEREADER();
    ~SEEKABLEFILEREADER() override;

    // A new reader as its interface, with a count of 0; null when none can be made.
    static IKelixSocket* Create();

    IKelixSocket* GetInterface() override { return this; }
    // A short read is normal; 0 bytes with success is the end of the file.
    std::int32_t Recv(void* buffer, std::uint64_t count, std::uint64_t* received) override;
    std::int32_t Send(const void* data, std::uint64_t count, std::uint64_t* sent) override;
    std::int32_t Reopen() override;
    std::int32_t Flush() override;

protected:
    const char* LogName() const override { return "SFR"; }

private:
    std::int32_t ReadLoop(char* buffer, std::uint64_t count, std::uint64_t* got);

    // The "hit read limit" line is written once per limit cut.
    bool limitLogged_ = false;
    // The "no growth" line is written once per wait.
    bool waitLogged_ = false;
};

}  // namespace QXLibrary
