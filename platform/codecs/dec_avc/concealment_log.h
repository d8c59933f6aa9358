#pragma once
// The access units libavcodec's H.264 decoder found damaged: slices it could not decode,
// their macroblocks concealed from their neighbours. With frame threads the error flags of
// a frame it gives out belong to a copy of the picture made before the picture was
// decoded, so they cannot tell. The decoder's own messages can: each is logged by the
// thread that decodes the unit, from a context that carries the unit's mark (its
// reordered_opaque, copied into a frame thread's context with the unit and into the
// frame decoded from it) and the decoder's opaque, which routes the message here.

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform::codecs {

class ConcealmentLog {
public:
    // Takes the messages of `context` from now on (its opaque names this log) until the log
    // is destroyed. The process's log hook goes in at the first log and stays: it lies in
    // this module, which is never unloaded for that reason.
    explicit ConcealmentLog(AVCodecContext* context);
    ~ConcealmentLog();
    ConcealmentLog(const ConcealmentLog&) = delete;
    ConcealmentLog& operator=(const ConcealmentLog&) = delete;

    // True when the decoder reported the unit of `mark` damaged; the mark is forgotten.
    bool TakeDamaged(int64_t mark);
    // Forgets every mark (the decoder starts afresh).
    void Clear();

    // True for a message the H.264 decoder logs about a picture it could not decode whole.
    static bool TellsDamage(const char* format);

private:
    static void Hook(void* source, int level, const char* format, va_list arguments);
    void Note(int64_t mark);

    std::mutex lock_;  // never held while libavcodec is called
    std::set<int64_t> damaged_;
};

}  // namespace platform::codecs
