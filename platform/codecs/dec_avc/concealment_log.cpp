#include "platform/codecs/dec_avc/concealment_log.h"

#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace platform::codecs {

namespace {

// The logs taking messages now: a context's opaque is followed only when it names one of
// them (other contexts in the process keep opaques of their own).
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}
std::set<ConcealmentLog*>& Registry() {
    static std::set<ConcealmentLog*> logs;
    return logs;
}

}  // namespace

ConcealmentLog::ConcealmentLog(AVCodecContext* context) {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(&ConcealmentLog::Hook); });
    context->opaque = this;
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().insert(this);
}

ConcealmentLog::~ConcealmentLog() {
    // Once out of the registry no message reaches this log: the hook notes under its lock.
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().erase(this);
}

bool ConcealmentLog::TakeDamaged(int64_t mark) {
    std::lock_guard<std::mutex> guard(lock_);
    return damaged_.erase(mark) != 0;
}

void ConcealmentLog::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    damaged_.clear();
}

bool ConcealmentLog::TellsDamage(const char* format) {
    // The error concealment's summary of a picture, and a slice whose macroblocks failed
    // (field pictures are not concealed, so only this one tells of theirs).
    static const char kConcealing[] = "concealing ";
    static const char kFailedMacroblock[] = "error while decoding MB ";
    return format != nullptr &&
           (std::strncmp(format, kConcealing, sizeof kConcealing - 1) == 0 ||
            std::strncmp(format, kFailedMacroblock, sizeof kFailedMacroblock - 1) == 0);
}

void ConcealmentLog::Hook(void* source, int level, const char* format, va_list arguments) {
    const AVClass* const* object = static_cast<const AVClass* const*>(source);
    if (object != nullptr && *object == avcodec_get_class() && TellsDamage(format)) {
        const auto* context = static_cast<const AVCodecContext*>(source);
        std::lock_guard<std::mutex> guard(RegistryLock());
        auto* log = static_cast<ConcealmentLog*>(context->opaque);
        if (context->codec_id == AV_CODEC_ID_H264 && Registry().count(log) != 0)
            log->Note(context->reordered_opaque);
    }
    // What the library would do without the hook: its level (silent) decides.
    av_log_default_callback(source, level, format, arguments);
}

void ConcealmentLog::Note(int64_t mark) {
    std::lock_guard<std::mutex> guard(lock_);
    damaged_.insert(mark);
}

}  // namespace platform::codecs
