/*
 * Provides a multiplexer that only checks its state and holds references, and one built on it that
 * also passes on video bytes and logs its calls as JSON lines. Initialise takes the parameters and
 * the output, samples and side data are accepted while these are held, and Reset gives them back.
 * The dumping class asks the base first in most calls, adds its own work and then records the
 * result. Its bytes go either to the output callback or to its own socket, chosen once in
 * Initialise by whether a URL was given. The lock covers the record path and file only, not the
 * socket or the base state.
 */
#include "testing/plugins/test_multiplexers.h"

#include <cstdio>
#include <cstdlib>

#include "contract/attribute_set_interface.h"
#include "contract/kelix_socket.h"
#include "contract/sample_config.h"
#include "contract/track_lists.h"
#include "framework/core/url_openers.h"
#include "testing/plugins/md5.h"

namespace testplugins {

namespace {

std::string Num(std::int64_t value) {
    return std::to_string(value);
}

// Leaves the JSON object open, so that each caller can append fields of its own and must add the
// closing brace.
std::string Sample(const char* call, std::uint32_t type, std::uint32_t index, std::int64_t start,
                   std::int64_t end) {
    return std::string("{\"call\":\"") + call + "\",\"type\":" + Num(type) +
           ",\"index\":" + Num(index) + ",\"start\":" + Num(start) + ",\"end\":" + Num(end);
}

// The tracks as a multiplexer module reads them: fields only, by layout.
template <class Track, class Describe>
std::string Tracks(QXLibrary::USECOUNTEDLIST<Track>** list, Describe describe) {
    std::string out = "[";
    // Both the argument and the list it points to may be null; either way CountOf gets a null
    // list.
    QXLibrary::USECOUNTEDLIST<Track>* tracks = list != nullptr ? *list : nullptr;
    for (std::size_t i = 0; i < TRACKSUPPORT::CountOf(tracks); ++i) {
        const Track* t = tracks->GetAt(i);
        if (i > 0) out += ",";
        // The text from describe follows a finished field, so it must be empty or begin with a
        // comma.
        out += "{\"coded\":" + Num(t->codedType) + ",\"source\":" + Num(t->sourceType) +
               ",\"encoder\":" + (t->encoder != nullptr ? "true" : "false") + describe(*t) + "}";
    }
    return out + "]";
}

}  // namespace

NULLMULTIPLEXER::~NULLMULTIPLEXER() {
    // By now a derived part is already destroyed, so this can release only what the base holds;
    // DUMPMULTIPLEXER closes its socket in its own destructor.
    NULLMULTIPLEXER::Reset();
}

std::int32_t NULLMULTIPLEXER::OnSample(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                                       const void*, std::uint64_t) {
    return IsInitialised() ? KelixResult::kOk : KelixResult::kMultiplexerNotInitialised;
}

std::int32_t NULLMULTIPLEXER::OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                                         ICodecSampleConfig*) {
    return IsInitialised() ? KelixResult::kOk : KelixResult::kMultiplexerNotInitialised;
}

void NULLMULTIPLEXER::OnError(std::int32_t code) {
    // Before Initialise and after Reset there is nobody to tell, and the error is dropped.
    if (output_ != nullptr) output_->OnError(code);
}

std::int32_t NULLMULTIPLEXER::Initialise(IKelixAttributeSet* parameters,
                                         ICodecSampleCallback* output, VIDEOTRACKLIST**,
                                         AUDIOTRACKLIST**, SMPTETRACKLIST**, EXTRATRACKLIST**) {
    // All checks come before the first AddRef, so a refused call takes no reference and changes no
    // member.
    if (IsInitialised()) return KelixResult::kMultiplexerAlreadyInitialised;
    if (parameters == nullptr) return KelixResult::kMultiplexerBadParameterSet;
    if (output == nullptr) return KelixResult::kMultiplexerBadSampleCallback;
    parameters_ = parameters;
    parameters_->AddRef();
    // A non-null output_ is what IsInitialised tests, so this assignment is what opens the object
    // for samples.
    output_ = output;
    output_->AddRef();
    return KelixResult::kOk;
}

std::int32_t NULLMULTIPLEXER::Begin() {
    return IsInitialised() ? KelixResult::kOk : KelixResult::kMultiplexerNotInitialised;
}

std::int32_t NULLMULTIPLEXER::End() {
    return IsInitialised() ? KelixResult::kOk : KelixResult::kMultiplexerNotInitialised;
}

std::int32_t NULLMULTIPLEXER::Reset() {
    if (parameters_ != nullptr) parameters_->Release();
    parameters_ = nullptr;
    if (output_ != nullptr) output_->Release();
    // Clearing the pointers makes a second Reset harmless and lets Initialise be called again.
    output_ = nullptr;
    return KelixResult::kOk;
}

DUMPMULTIPLEXER::~DUMPMULTIPLEXER() {
    CloseOwnOutput();
}

void DUMPMULTIPLEXER::Record(const std::string& line) {
    // Held over the whole append, so lines from several threads do not mix. The file is opened and
    // closed for each line, so it is complete up to the last call even if the process then dies; a
    // file that cannot be opened loses the line without an error.
    std::lock_guard<std::mutex> hold(recordLock_);
    if (recordPath_.empty()) return;
    if (FILE* f = std::fopen(recordPath_.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::int32_t DUMPMULTIPLEXER::Initialise(IKelixAttributeSet* parameters,
                                         ICodecSampleCallback* output, VIDEOTRACKLIST** video,
                                         AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                                         EXTRATRACKLIST** extra) {
    {
        // The variable is read anew at each Initialise. The block ends the lock before Record
        // below takes the same mutex, which is not recursive and would deadlock.
        std::lock_guard<std::mutex> hold(recordLock_);
        const char* path = std::getenv(kRecordVariable);
        recordPath_ = path != nullptr ? path : "";
    }
    std::int32_t result =
        NULLMULTIPLEXER::Initialise(parameters, output, video, audio, smpte, extra);
    // The base goes first because OpenOwnOutput reads the URL from the parameters it stores.
    if (result >= 0) result = OpenOwnOutput();
    std::string line = "{\"call\":\"Initialise\",\"result\":" + Num(result);
    line += ",\"video\":" + Tracks(video, [](const TRACKSUPPORT::VIDEOTRACK& t) {
                return ",\"frameRate\":" + Num(t.frameRate);
            });
    line +=
        ",\"audio\":" + Tracks(audio, [](const TRACKSUPPORT::AUDIOTRACK& t) {
            std::string channels;
            // The frame size tells which derived track type the cast may assume: 2 bytes has one
            // channel, 4 bytes a pair such as 0,1. Any other size prints an empty channel array.
            if (t.bytesPerFrame == 2)
                channels = Num(static_cast<const TRACKSUPPORT::AUDIOTRACK_MONO&>(t).channel);
            else if (t.bytesPerFrame == 4)
                channels =
                    Num(static_cast<const TRACKSUPPORT::AUDIOTRACK_STEREO&>(t).firstChannel) + "," +
                    Num(static_cast<const TRACKSUPPORT::AUDIOTRACK_STEREO&>(t).secondChannel);
            return ",\"bytesPerFrame\":" + Num(t.bytesPerFrame) + ",\"mode\":" + Num(t.trackMode) +
                   ",\"flag\":" + Num(t.trackFlag) + ",\"channels\":[" + channels + "]";
        });
    line += ",\"smpte\":" + Tracks(smpte, [](const TRACKSUPPORT::SMPTETRACK&) { return ""; });
    line += ",\"extra\":" + Tracks(extra, [](const TRACKSUPPORT::EXTRATRACK&) { return ""; });
    Record(line + "}");
    if (result < 0) NULLMULTIPLEXER::Reset();
    return result;
}

std::int32_t DUMPMULTIPLEXER::OpenOwnOutput() {
    const char* url = nullptr;
    // No URL, or an empty one, is a success that leaves ownOutput_ null, and Write then uses the
    // output callback.
    if (Parameters()->GetString("OUTPUTURL", &url) < 0 || url == nullptr || *url == '\0')
        return KelixResult::kOk;
    IKelixSocket* socket = nullptr;
    if (OpenSocketForWriting(url, &socket) < 0) return KelixResult::kMultiplexerOpenOutputFailed;
    // This reference is given back just below when Open fails, otherwise by CloseOwnOutput.
    socket->AddRef();
    if (socket->Open(url) < 0) {
        socket->Release();
        return KelixResult::kMultiplexerOpenOutputFailed;
    }
    // Stored only after a successful Open, so CloseOwnOutput never closes a socket that was not
    // opened.
    ownOutput_ = socket;
    return KelixResult::kOk;
}

void DUMPMULTIPLEXER::CloseOwnOutput() {
    if (ownOutput_ == nullptr) return;
    ownOutput_->Close();
    ownOutput_->Release();
    ownOutput_ = nullptr;
}

std::int32_t DUMPMULTIPLEXER::Begin() {
    std::int32_t result = NULLMULTIPLEXER::Begin();
    std::int32_t canRewind = 0;
    // The question makes sense only for the callback's output; with an own socket, or when not
    // initialised, 0 is recorded. The answer goes into the record and does not change the result.
    if (result >= 0 && ownOutput_ == nullptr)
        canRewind = Output()->OnSample(KelixOutputRequest::kCanRewind, 0, 0, 0, nullptr, 0);
    Record("{\"call\":\"Begin\",\"result\":" + Num(result) + ",\"canRewind\":" + Num(canRewind) +
           "}");
    return result;
}

std::int32_t DUMPMULTIPLEXER::Write(const void* data, std::uint64_t length) {
    if (ownOutput_ == nullptr)
        return Output()->OnSample(KelixOutputRequest::kWrite, 0, 0, 0, data, length);
    std::uint64_t sent = 0;
    std::int32_t result = ownOutput_->Send(data, length, &sent);
    // A short send counts as a failure even if the socket reported success: 600 of 1000 bytes sent
    // gives kSocketSendFailed. An error code of the socket's own is passed on as it is.
    return result >= 0 && sent != length ? KelixResult::kSocketSendFailed : result;
}

std::int32_t DUMPMULTIPLEXER::OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                       std::int64_t end, const void* data, std::uint64_t length) {
    std::int32_t result = NULLMULTIPLEXER::OnSample(type, index, start, end, data, length);
    // Write uses Output() without a null check, so it runs only after the base has confirmed the
    // initialised state. Other tracks are recorded but not written.
    if (result >= 0 && type == KelixTrackKind::kVideo && index == 0) result = Write(data, length);
    // Recorded after the write, so the line holds its result. Null data is hashed as zero bytes,
    // while the length field still shows what the caller passed.
    Record(Sample("OnSample", type, index, start, end) + ",\"length\":" + Num(length) +
           ",\"md5\":\"" + Md5::Of(data, data != nullptr ? length : 0) +
           "\",\"result\":" + Num(result) + "}");
    return result;
}

void DUMPMULTIPLEXER::OnEndOfStream(std::uint32_t type, std::uint32_t index) {
    Record(Sample("OnEndOfStream", type, index, 0, 0) + "}");
}

std::int32_t DUMPMULTIPLEXER::OnSideData(std::uint32_t type, std::uint32_t index,
                                         std::int64_t start, std::int64_t end,
                                         ICodecSampleConfig* sideData) {
    std::int32_t result = NULLMULTIPLEXER::OnSideData(type, index, start, end, sideData);
    std::uint32_t timecode = 0;
    std::string line = Sample("OnSideData", type, index, start, end);
    // The field is left out, not set to 0, when there is no timecode, so a reader can tell a
    // missing one from 00:00:00:00.
    if (sideData != nullptr && sideData->GetSampleTimecode(timecode))
        line += ",\"timecode\":" + Num(timecode);
    Record(line + "}");
    return result;
}

void DUMPMULTIPLEXER::OnError(std::int32_t code) {
    // Recorded before it is forwarded, so this line precedes whatever the output does in response.
    Record("{\"call\":\"OnError\",\"code\":" + Num(code) + "}");
    NULLMULTIPLEXER::OnError(code);
}

std::int32_t DUMPMULTIPLEXER::OnRawSample(std::uint32_t type, std::uint32_t index,
                                          std::int64_t start, std::int64_t end, const void* data,
                                          std::uint64_t length, std::uint64_t) {
    // Raw samples are only noted: nothing is written, and the call succeeds in any state.
    Record(Sample("OnRawSample", type, index, start, end) + ",\"length\":" + Num(length) + "}");
    return KelixResult::kOk;
}

std::int32_t DUMPMULTIPLEXER::End() {
    std::int32_t result = NULLMULTIPLEXER::End();
    // The socket is closed whatever the base answered, while the parameters and output stay held
    // until Reset.
    CloseOwnOutput();
    Record("{\"call\":\"End\",\"result\":" + Num(result) + "}");
    return result;
}

std::int32_t DUMPMULTIPLEXER::Reset() {
    CloseOwnOutput();
    // The record path outlives Reset, so later calls are still logged until the next Initialise
    // reads the variable again.
    Record("{\"call\":\"Reset\"}");
    return NULLMULTIPLEXER::Reset();
}

}  // namespace testplugins
