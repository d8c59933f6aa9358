/*
 * Runs an opened session through a stream manager and prints what comes out, either every sample
 * or one line of format. Both ways go through Started, which makes the manager and starts it,
 * still paused, against a message queue that receives what it sends. Samples passes a Printer,
 * resumes the manager and blocks until the end-of-stream record has been printed on the manager's
 * thread. Inspect leaves it paused and asks an inspector instead. In both, the queue is declared
 * before the manager and so is destroyed after it.
 */
#include "hosts/hlsprobe/stream_probe.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <string>

#include "importer/base/counted_bytes.h"
#include "importer/hls/stream_manager.h"
#include "importer/hls/stream_manager_factory.h"
#include "importer/net/session_manager.h"
#include "importer/net/status_texts.h"
#include "toolkit/message_queue.h"
#include "toolkit/utf.h"

namespace hlsprobe {
namespace {

constexpr std::uint32_t kNotPaced = HLS::kStreamPrepare | HLS::kStreamNoPacing;
constexpr std::uint64_t kBufferSize = 4096;

// A sample in start-code form holds an IDR picture.
bool HoldsIdr(const std::uint8_t* data, std::uint64_t size) {
    // Looks for 00 00 01 followed by a byte whose low five bits are 5, the H.264 type of an IDR
    // slice: 0x65 matches, 0x41 gives 1 and does not. A four-byte start code matches from its
    // second zero. Writing i + 3 < size, not i < size - 3, keeps sizes below 3 from wrapping
    // round.
    for (std::uint64_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 5)
            return true;
    }
    return false;
}

// Prints the manager's samples as they are sent, on the manager's thread.
class Printer : public TK::MessageQueue {
public:
    Printer(bool video, bool flags_mark_sync) : video_(video), flags_mark_sync_(flags_mark_sync) {}

    // The type decides what p1 points to, so each case casts it differently. Every message is
    // answered with success and true, those of unhandled types too.
    bool InterceptMessage(bool, std::int32_t type, std::uint64_t p1, std::uint64_t,
                          std::uint32_t* result) override {
        if (result) *result = HLS::kStreamSuccess;
        switch (type) {
            case HLS::MSG_STREAM_NEED_BUFFER: {
                // Pool-sized buffers, as the source node hands out.
                auto& handle = *reinterpret_cast<TK::StreamBuffer_Impl::Handle*>(p1);
                handle = TK::StreamBuffer_Impl::Construct();
                // A failed allocation hands back an empty handle, so the sender never gets a
                // buffer without memory.
                if (!handle->Allocate(kBufferSize, 8, 0)) handle = nullptr;
                break;
            }
            case HLS::MSG_STREAM_SAMPLE:
                // The record is only read here; unlike the configuration and error objects below
                // it is not released.
                Print(*reinterpret_cast<const HLS::StreamSampleRecord*>(p1));
                break;
            case HLS::MSG_STREAM_VIDEO_CONFIG:
            case HLS::MSG_STREAM_AUDIO_CONFIG:
                // Nothing is printed from a configuration, but its reference has to be given back
                // or the bytes would leak.
                DPIPEL::CountedBytes::Release(reinterpret_cast<DPIPEL::CountedBytes*>(p1));
                break;
            case HLS::MSG_STREAM_SEGMENT_ERROR: {
                auto* error = reinterpret_cast<HLS::StreamSegmentError*>(p1);
                std::printf("error 0x%08X %s\n", error->result,
                            std::string(error->detail.begin(), error->detail.end()).c_str());
                // Released only after the line is printed, because detail is read from this
                // object.
                error->Release();
                break;
            }
            default:
                break;
        }
        return true;
    }
    void WaitForEnd() {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition is tested before sleeping, so an end that came before this call is not
        // missed, and a wake without an end goes back to waiting. There is no time limit.
        ended_.wait(hold, [this] { return end_; });
    }

private:
    void Print(const HLS::StreamSampleRecord& record) {
        if (record.IsEndOfStream()) {
            std::printf("end\n");
            // end_ is set under the lock that WaitForEnd holds while testing it; otherwise the
            // notice could fall between its test and its sleep.
            std::lock_guard<std::mutex> hold(lock_);
            end_ = true;
            ended_.notify_all();
            return;
        }
        const std::uint64_t size = record.buffer ? record.buffer->Length() : 0;
        // Sound outside fragmented MP4 has neither flags nor pictures to go by, so each such
        // sample is marked K.
        bool key = true;
        if (flags_mark_sync_) {
            // In fragmented MP4 this bit marks a sample that is not a sync sample: flags
            // 0x01010000 print _, flags 0x02000000 print K.
            key = (record.flags & 0x10000) == 0;
        } else if (video_) {
            key = record.buffer && HoldsIdr(record.buffer->Data(), size);
        }
        std::printf("sample %lld %lld %llu %c\n", static_cast<long long>(record.start),
                    static_cast<long long>(record.duration), static_cast<unsigned long long>(size),
                    key ? 'K' : '_');
    }

    bool video_;
    bool flags_mark_sync_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool end_ = false;
};

HLS::CountedRef<HLS::IStreamManager> Started(
    const HLS::CountedRef<HLS::SessionManager_Impl>& session, TK::IBaseMessageQueue* owner) {
    // Adopt takes over the reference that MakeStreamManager returns, so it is released when the
    // last holder goes.
    auto manager =
        HLS::CountedRef<HLS::IStreamManager>::Adopt(HLS::MakeStreamManager(session, kNotPaced));
    if (!manager) {
        std::fprintf(stderr, "no stream manager for this segment format\n");
        return {};
    }
    std::uint32_t result = 0;
    // The owner receives messages from here on, so it must outlive the manager. An empty reference
    // is returned on failure with the cause already printed, and callers need only return 1.
    manager->Start(result, owner, false);
    if (result != HLS::kStreamSuccess) {
        std::fprintf(stderr, "hlsprobe: start: %s\n", ResultText(result).c_str());
        return {};
    }
    return manager;
}

}  // namespace

std::string ResultText(std::uint32_t code) {
    ErrorMessages::RegisterImporterTables();  // a second call adds nothing
    const TK::String_Env<char16_t> text = ErrorMessages::Lookup(code);
    // "0x" and eight digits with the closing zero take 11 of the 16 bytes. A code without a text
    // gives the number and a space.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    return std::string(hex) + " " + TK::Utf16ToUtf8(text.CStr() != nullptr ? text.CStr() : u"");
}

int Samples(const HLS::CountedRef<HLS::SessionManager_Impl>& session, bool video) {
    // Fragmented MP4 carries sync flags with its samples; for other formats the Printer searches
    // the picture data itself.
    Printer printer(video, session->SegmentFormat() == HLS::Manifest_Impl::kFragmentedMp4);
    HLS::CountedRef<HLS::IStreamManager> manager = Started(session, &printer);
    if (!manager) return 1;
    // Started leaves the manager paused, so without this no sample would be sent and the wait
    // below would not end.
    manager->Resume();
    printer.WaitForEnd();
    manager->Stop();
    return 0;
}

int Inspect(const HLS::CountedRef<HLS::SessionManager_Impl>& session, bool video) {
    TK::MessageQueue quiet;  // a paused manager sends nothing
    HLS::CountedRef<HLS::IStreamManager> manager = Started(session, &quiet);
    if (!manager) return 1;
    std::uint32_t result = 0;
    if (video) {
        auto inspector =
            HLS::CountedRef<HLS::IVideoStreamInspector>::Adopt(manager->CreateVideoInspector());
        inspector->Inspect(result);
        if (result == HLS::kStreamSuccess) {
            std::uint64_t duration = 0;
            inspector->GetFrameDuration(duration);
            std::uint64_t scale = inspector->GetTimeScale();
            // The rate is time scale over frame duration in lowest terms: 90000 and 3600 share
            // 3600 and print 25/1, while 30000 and 1001 share only 1 and stay as they are. Both
            // being 0 gives 0, which the test below keeps from being a divisor.
            const std::uint64_t common = std::gcd(scale, duration);
            if (common > 1) {
                scale /= common;
                duration /= common;
            }
            std::uint32_t x = 0, y = 0;
            // The ratio is printed only when both halves are known; otherwise aspect is "-".
            const bool aspect = inspector->GetPixelAspectX(x) && inspector->GetPixelAspectY(y);
            std::printf("width=%u height=%u coded=%ux%u rate=%llu/%llu rotation=%u aspect=%s\n",
                        inspector->GetDisplayWidth(), inspector->GetDisplayHeight(),
                        inspector->GetWidth(), inspector->GetHeight(),
                        static_cast<unsigned long long>(scale),
                        static_cast<unsigned long long>(duration), inspector->GetRotation(),
                        aspect ? (std::to_string(x) + ":" + std::to_string(y)).c_str() : "-");
        }
    } else {
        auto inspector =
            HLS::CountedRef<HLS::IAudioStreamInspector>::Adopt(manager->CreateAudioInspector());
        inspector->Inspect(result);
        if (result == HLS::kStreamSuccess) {
            std::printf("sample_rate=%u channels=%u bits=%u adts=%d\n", inspector->GetSampleRate(),
                        inspector->GetChannels(), inspector->GetBitsPerSample(),
                        inspector->IsADTS() ? 1 : 0);
        }
    }
    // Comes before the result is tested so that a failed inspection stops the manager too. The
    // inspector has already been released at the end of its branch.
    manager->Stop();
    if (result != HLS::kStreamSuccess) {
        std::fprintf(stderr, "hlsprobe: inspect: %s\n", ResultText(result).c_str());
        return 1;
    }
    return 0;
}

}  // namespace hlsprobe
