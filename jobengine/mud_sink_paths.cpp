// The sample paths of the sink: producer material to the encoders, encoded
// samples to the multiplexer, the multiplexer's output to the socket.
#include <algorithm>

#include "contract/job_results.h"
#include "contract/kelix_socket.h"
#include "contract/track_lists.h"
#include "framework/core/result_codes.h"
#include "framework/transport/socket_failure_text.h"
#include "jobengine/mud_sink.h"

using namespace KelixResult;
using QXLibrary::CriticalSectionGuard;

namespace {

constexpr std::uint32_t kVideo = 1;
constexpr std::uint32_t kAudio = 2;
constexpr std::uint32_t kSmpte = 3;
constexpr std::uint32_t kExtra = 4;

// The range test relies on the four constants being consecutive: 1 to 4 pass, 0 and 5 do not.
bool IsMediaType(std::uint32_t type) {
    return type >= kVideo && type <= kExtra;
}

template <class Track>
std::int32_t PutToTrack(QXLibrary::USECOUNTEDLIST<Track>* list, std::uint32_t index,
                        std::int64_t start, std::int64_t end, const void* data,
                        std::uint64_t length) {
    Track* track = TRACKSUPPORT::TrackAt(list, index);
    // A sample for a track that isn't there is dropped and counts as success, so a producer may
    // send material this sink has no track for.
    if (track == nullptr) return kOk;
    return track->PutSample(start, end, data, length);
}

}  // namespace

// Encodes a picture on one track or on all of them, with the main lock held throughout. The open
// check comes first, so a sink that isn't open refuses even the types it would otherwise ignore.
std::int32_t MUDSINK::PutVideoFrame(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                    std::int64_t end, const void* picture, std::uint64_t length,
                                    ICodecSampleConfig* sideData) {
    CriticalSectionGuard hold(mainLock_);
    if (!open_) return kRemuxNotInitialised;
    if (type != kVideo) return kOk;
    // Without a shared picture, index picks the one track to encode, and a missing track is no
    // error.
    if (!sharedPicture_) {
        TRACKSUPPORT::VIDEOTRACK* track = TRACKSUPPORT::TrackAt(videoTracks_, index);
        return track != nullptr ? track->Encode(start, end, picture, length, sideData) : kOk;
    }
    std::int32_t result = kOk;
    // With a shared picture, index is ignored and each track encodes the same picture. The first
    // negative result ends the loop: if the second of three tracks fails, the third doesn't get
    // this picture.
    for (std::size_t i = 0; i < TRACKSUPPORT::CountOf(videoTracks_) && result >= 0; ++i) {
        TRACKSUPPORT::VIDEOTRACK* track = videoTracks_->GetAt(i);
        // An empty entry is an error here, unlike a missing track in the branch above.
        result = track != nullptr ? track->Encode(start, end, picture, length, sideData)
                                  : kEncoderInternal;
    }
    return result;
}

std::int32_t MUDSINK::PutSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                std::int64_t end, const void* data, std::uint64_t length) {
    CriticalSectionGuard hold(mainLock_);
    if (!open_) return kRemuxNotInitialised;
    // Each audio block already holds exactly its track's channels.
    switch (type) {
        case kAudio:
            return PutToTrack(audioTracks_, index, start, end, data, length);
        case kSmpte:
            return PutToTrack(smpteTracks_, index, start, end, data, length);
        case kExtra:
            return PutToTrack(extraTracks_, index, start, end, data, length);
        // Video lands here too and is ignored with success; pictures go through PutVideoFrame.
        default:
            return kOk;
    }
}

std::int32_t MUDSINK::OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                  std::int64_t end, const void* data, std::uint64_t length,
                                  std::uint64_t argument) {
    CriticalSectionGuard hold(mainLock_);
    if (!open_) return kRemuxNotInitialised;
    // This doesn't go through ForwardToMultiplexer, so a refusal is returned to the caller and
    // neither sets failed_ nor reaches OnError.
    return multiplexer_->OnRawSample(type, index, start, end, data, length, argument);
}

// Runs one call on the multiplexer under its lock, so calls made through here reach it one at a
// time. A refusal is not returned: the caller gets kOk and the code goes to OnError instead. Once
// failed_ is set, further calls return kOk without touching the multiplexer.
template <class Call>
std::int32_t MUDSINK::ForwardToMultiplexer(Call call) {
    CriticalSectionGuard hold(multiplexerLock_);
    IKelixMultiplexer* multiplexer = multiplexer_;
    if (failed_ || multiplexer == nullptr) return kOk;
    std::int32_t result = call(multiplexer);
    if (result >= 0) return result;
    // The first refusal is reported once; later samples and side data are dropped.
    bool already = failed_.exchange(true);
    // The lock is let go before OnError, which calls out to the parent; otherwise the parent would
    // run with the multiplexer locked.
    hold.Leave();
    if (!already) OnError(result);
    return kOk;
}

// Serves two kinds of traffic told apart by type: output requests, which end at the socket or the
// kept texts, and encoded samples, which go on to the multiplexer. The requests are handled first
// and take neither the open check nor the multiplexer lock, so one made while ForwardToMultiplexer
// holds that lock doesn't wait for it.
std::int32_t MUDSINK::OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                               std::int64_t end, const void* data, std::uint64_t length) {
    switch (type) {
        case KelixOutputRequest::kWrite: {
            std::int32_t result = Write(data, length);
            if (result < 0) OnError(result);
            return result;
        }
        // A "no" is an answer to a question, not a failure, so unlike a failed write or rewind it
        // isn't passed to OnError.
        case KelixOutputRequest::kCanRewind:
            return AskRewind();
        case KelixOutputRequest::kFailureText:
            KeepFailureText(data, length);
            return kOk;
        case KelixOutputRequest::kNoticeText:
            KeepNotice(data, length);
            return kOk;
        case KelixOutputRequest::kRewind: {
            std::int32_t result = DoRewind();
            if (result < 0) OnError(result);
            return result;
        }
        default:
            break;
    }
    // Read without the main lock, which PutVideoFrame and PutSample hold while a track works.
    if (!open_) {
        OnError(kRemuxNotInitialised);
        return kRemuxNotInitialised;
    }
    return ForwardToMultiplexer([&](IKelixMultiplexer* multiplexer) {
        return multiplexer->OnSample(type, index, start, end, data, length);
    });
}

std::int32_t MUDSINK::OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                 std::int64_t end, ICodecSampleConfig* sideData) {
    // Side data for a sink that isn't open is dropped quietly, while OnSample reports the same
    // state as an error.
    if (!IsMediaType(type) || !open_) return kOk;
    return ForwardToMultiplexer([&](IKelixMultiplexer* multiplexer) {
        return multiplexer->OnSideData(type, index, start, end, sideData);
    });
}

void MUDSINK::OnError(std::int32_t code) {
    if (open_) {
        // A reference of our own, so the parent outlives the call even when
        // ReleaseAll lets it go meanwhile; no lock is held while it is told.
        ICodecSampleCallback* parent = nullptr;
        {
            CriticalSectionGuard hold(parentLock_);
            parent = parent_;
            if (parent != nullptr) parent->AddRef();
        }
        if (parent != nullptr) {
            parent->OnError(code);
            parent->Release();
        }
    }
    // Done whether or not the sink is open, and after the parent has been told.
    SetError(code);
}

// Unlike samples, an end of stream is still passed on after the multiplexer has refused something,
// since failed_ isn't looked at here.
void MUDSINK::OnEndOfStream(std::uint32_t type, std::uint32_t index) {
    if (!open_ || !IsMediaType(type)) return;
    {
        CriticalSectionGuard hold(multiplexerLock_);
        IKelixMultiplexer* multiplexer = multiplexer_;
        if (multiplexer == nullptr) return;
        multiplexer->OnEndOfStream(type, index);
    }
    // The count falls only after the multiplexer has been told, so whoever watches it doesn't see
    // the end too early.
    endsOfStream_.Decrement();
}

std::int32_t MUDSINK::Write(const void* data, std::uint64_t length) {
    CriticalSectionGuard hold(socketLock_);
    // Checked before the length, so even an empty write fails when there is no socket.
    if (socket_ == nullptr) return kRemuxInternal;
    if (data == nullptr || length == 0) return kOk;
    std::uint64_t sent = 0;
    std::int32_t result = socket_->Send(data, length, &sent);
    // Taken under the same lock as the send, and only for the first failure, so later ones don't
    // overwrite the original cause.
    if (result < 0 && socketFailureText_.empty()) socketFailureText_ = SocketTextAboutTarget();
    if (result < 0) return result;
    // A short send is a failure even if the socket reported success: 600 of 1000 bytes gives
    // kSocketSendFailed.
    return sent < length ? kSocketSendFailed : result;
}

void MUDSINK::KeepFailureText(const void* text, std::uint64_t length) {
    CriticalSectionGuard hold(socketLock_);
    // The first failure's text stands, as for the sink's own socket.
    if (text != nullptr && socketFailureText_.empty())
        socketFailureText_.assign(static_cast<const char*>(text), static_cast<std::size_t>(length));
}

void MUDSINK::KeepNotice(const void* text, std::uint64_t length) {
    CriticalSectionGuard hold(socketLock_);
    if (text == nullptr || length == 0) return;
    std::string notice(static_cast<const char*>(text), static_cast<std::size_t>(length));
    // A notice with the same text is kept once, at the place where it first came.
    if (std::find(notices_.begin(), notices_.end(), notice) == notices_.end())
        notices_.push_back(std::move(notice));
}

std::vector<std::string> MUDSINK::Notices() {
    CriticalSectionGuard hold(socketLock_);
    // Returns a copy made under the lock, so the caller can read it while new notices arrive.
    return notices_;
}

std::int32_t MUDSINK::AskRewind() {
    CriticalSectionGuard hold(socketLock_);
    if (socket_ == nullptr) return kRemuxInternal;
    return socket_->Query(kSocketQueryRewindable) ? kOk : kSocketSeekFailed;
}

std::int32_t MUDSINK::DoRewind() {
    CriticalSectionGuard hold(socketLock_);
    if (socket_ == nullptr) return kRemuxInternal;
    // Any position that isn't negative counts as success, and the socket's own error code is
    // replaced by kSocketSeekFailed.
    return socket_->Seek(0) >= 0 ? kOk : kSocketSeekFailed;
}

// Same write as the kWrite request, but a failure is only returned and not passed to OnError.
// CanRewind and Rewind likewise leave the report to their caller.
std::int32_t MUDSINK::WriteBytes(const void* data, std::uint64_t length) {
    return Write(data, length);
}

std::int32_t MUDSINK::CanRewind() {
    return AskRewind();
}

std::int32_t MUDSINK::Rewind() {
    return DoRewind();
}
