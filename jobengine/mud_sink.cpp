#include "jobengine/mud_sink.h"

#include <chrono>
#include <new>

#include "contract/attribute_set_interface.h"
#include "contract/job_results.h"
#include "contract/kelix_socket.h"
#include "contract/media_results.h"
#include "contract/track_lists.h"
#include "contract/typed_creation.h"
#include "framework/core/url_openers.h"
#include "framework/media/parameter_set.h"
#include "framework/transport/socket_failure_text.h"
#include "platform/os/file_io.h"
#include "platform/os/locked_file.h"

using namespace KelixResult;
using QXLibrary::CriticalSectionGuard;

namespace {

// Media types of the enumerations the adders compare.
constexpr std::int32_t kVideoYuv444 = 9;
constexpr std::int32_t kVideoH264 = 16;
constexpr std::int32_t kAudioAac = 13;

// Keeps the encoder referenced while its track is built, appends the track
// and lets the adder's reference go, so the track holds the only one.
template <class Encoder, class Track, class List, class Build>
std::int32_t AddTrack(Encoder* encoder, List* list, Build build) {
    encoder->AddRef();
    Track* track = build(encoder);
    bool appended = track != nullptr && list != nullptr && list->Append(track);
    if (track != nullptr && !appended) delete track;
    encoder->Release();
    return appended ? kOk : kRemuxOutOfMemory;
}

template <class Interface>
Interface* FabricateEncoder(std::int32_t id, std::int32_t index) {
    return id < 0 ? nullptr : FabricateEncoderById<Interface>(id, index);
}

// The width of the producer's interleaved frames: its stream channel count,
// else one past the highest channel its tracks name.
std::int32_t ProducerChannels(const ICodecAudioConfig* config, const ICodecAudioTrack* channels) {
    std::int32_t count = 0;
    if (config != nullptr && config->GetStreamChannels(count) && count > 0) return count;
    if (config != nullptr && config->HasTracks()) return config->GetMaxChannel() + 1;
    return channels->GetMaxChannel() + 1;
}

}  // namespace

MUDSINK::MUDSINK() : MUDSINK(0, false) {}

MUDSINK::MUDSINK(std::int32_t hostApplication, bool serverSocket)
    : serverSocket_(serverSocket), hostApplication_(hostApplication) {
    TRACKSUPPORT::CreateList(&videoTracks_);
    TRACKSUPPORT::CreateList(&audioTracks_);
    TRACKSUPPORT::CreateList(&smpteTracks_);
    TRACKSUPPORT::CreateList(&extraTracks_);
}

MUDSINK::~MUDSINK() {
    ReleaseAll();
    TRACKSUPPORT::ReleaseList(videoTracks_);
    TRACKSUPPORT::ReleaseList(audioTracks_);
    TRACKSUPPORT::ReleaseList(smpteTracks_);
    TRACKSUPPORT::ReleaseList(extraTracks_);
}

MUDSINK* MUDSINK::Create(std::int32_t hostApplication, bool serverSocket) {
    auto* sink = new (std::nothrow) MUDSINK(hostApplication, serverSocket);
    if (sink != nullptr && (sink->videoTracks_ == nullptr || sink->audioTracks_ == nullptr ||
                            sink->smpteTracks_ == nullptr || sink->extraTracks_ == nullptr)) {
        delete sink;
        return nullptr;
    }
    return sink;
}

void MUDSINK::ReleaseAll() {
    // Closed first: an encoder still calling back (one that Stop gave up
    // waiting for) then finds nothing to reach.
    open_ = false;
    started_ = false;
    if (parameters_ != nullptr) parameters_->Release();
    parameters_ = nullptr;
    IKelixMultiplexer* multiplexer = nullptr;
    {
        CriticalSectionGuard hold(multiplexerLock_);
        multiplexer = multiplexer_;
        multiplexer_ = nullptr;
    }
    if (multiplexer != nullptr) {
        multiplexer->Reset();
        multiplexer->Release();
    }
    ICodecSampleCallback* parent = nullptr;
    {
        CriticalSectionGuard hold(parentLock_);
        parent = parent_;
        parent_ = nullptr;
    }
    if (parent != nullptr) parent->Release();
    {
        CriticalSectionGuard hold(socketLock_);
        if (socket_ != nullptr) socket_->Release();
        socket_ = nullptr;
        RemoveUnplacedOutput();
        // Let go only once the file is closed; then a folder made for an
        // output that was never written is empty and goes.
        outputLock_.Release();
        outputPath_.clear();
        targetPath_.clear();
        madeFolders_.RemoveEmpty();
    }
    if (videoTracks_ != nullptr) videoTracks_->Clear();
    if (audioTracks_ != nullptr) audioTracks_->Clear();
    if (smpteTracks_ != nullptr) smpteTracks_->Clear();
    if (extraTracks_ != nullptr) extraTracks_->Clear();
    endsOfStream_.ResetMarks();
    failed_ = false;
    abandoned_ = false;
}

std::int32_t MUDSINK::Open(const char* url, IKelixAttributeSet* parameters,
                           IKelixMultiplexer* multiplexer, ICodecSampleCallback* parent) {
    CriticalSectionGuard hold(mainLock_);
    ReleaseAll();
    {
        CriticalSectionGuard text(socketLock_);
        socketFailureText_.clear();
    }
    std::int32_t result = kOk;
    parameters_ = KelixParameterSet::Create();
    if (parameters_ == nullptr) {
        result = kFactoryParameterSet;
    } else {
        parameters_->AddRef();
        if (parameters != nullptr) result = parameters_->CopyFrom(parameters);
    }
    // Set under the locks the callbacks read them with: an encoder that a
    // given-up Stop left running may still call back.
    if (result >= 0) {
        if (multiplexer != nullptr) multiplexer->AddRef();
        CriticalSectionGuard hold(multiplexerLock_);
        multiplexer_ = multiplexer;
        if (multiplexer_ == nullptr) result = kRemuxBadMultiplexer;
    }
    if (result >= 0) {
        if (parent != nullptr) parent->AddRef();
        CriticalSectionGuard hold(parentLock_);
        parent_ = parent;
        if (parent_ == nullptr) result = kRemuxBadSampleCallback;
    }
    // Without a URL the multiplexer opens its own outputs.
    if (result >= 0 && url != nullptr) result = OpenSocket(url);
    if (result < 0) {
        ReleaseAll();
        return result;
    }
    open_ = true;
    return result;
}

std::int32_t MUDSINK::OpenSocket(const char* url) {
    IKelixSocket* socket = nullptr;
    std::int32_t result =
        serverSocket_
            ? OpenSocketForWritingAs(url, static_cast<std::uint32_t>(hostApplication_), &socket)
            : OpenSocketForWriting(url, &socket);
    if (result < 0) return result;
    socket->AddRef();
    CriticalSectionGuard hold(socketLock_);
    socket_ = socket;
    bool createNew = false;
    bool createNewInPlace = false;
    // A local file is held for the export's length before it is opened, so a
    // second export into it is refused rather than writing over this one.
    const std::string local = QXLibrary::LocalOutputPath(url);
    if (!local.empty() && socket_->Query(kSocketQueryFile)) {
        const std::string nameless = QXLibrary::NamelessTargetText(local);
        if (!nameless.empty()) {
            socketFailureText_ = local + ": " + nameless;
            return KelixResult::kSocketOpenFailed;
        }
        const bool makeFolders = !QXLibrary::LeavesFoldersMissing(url);
        // Made here, so that ReleaseAll takes away those the export wrote nothing into.
        if (makeFolders) madeFolders_.MakeFor(local);
        const std::int32_t held = outputLock_.Take(local, makeFolders);
        if (held < 0) {
            socketFailureText_ = outputLock_.FailureText();
            return held;
        }
        outputPath_ = local;
        // Written as a new file beside the target and put in place by a rename once
        // whole: the earlier file stays as it was until then (a failed or stopped
        // job leaves it), and is never cut and written in place (another name of
        // it, a hard link, would change with it). One that could not be replaced
        // (another account's, whatever the folder allows; one the system keeps)
        // is refused now, before any work. A file left beside by a job of this
        // account that was killed goes first; another account's is refused.
        // Without a hold (a device; a missing folder not to be made) the socket's
        // open answers, and a file is opened only as a new one: whatever stands
        // there by then is never cut and written in place.
        platform::file::EntryStatus there;
        const bool other = platform::file::StatusNoFollow(local, &there) == 0 && !there.regular;
        if (!outputLock_.Held() && !other) createNewInPlace = true;
        if (outputLock_.Held()) {
            const std::string beside = local + QXLibrary::kWrittenBeside;
            std::string text;
            std::int32_t refused = QXLibrary::CheckEarlierFile(local, &text);
            if (refused >= 0) refused = QXLibrary::RemoveEarlierFile(beside, &text);
            if (refused < 0) {
                socketFailureText_ = text;
                return refused;
            }
            targetPath_ = local;
            outputPath_ = beside;
            createNew = true;
        }
    }
    std::string opening = url;
    if (createNew || createNewInPlace) {
        // The URL's own query is its last "?" on, as the file socket reads it.
        const std::size_t question = opening.rfind('?');
        const std::string query = question == std::string::npos ? "" : opening.substr(question);
        opening = opening.substr(0, opening.size() - query.size()) +
                  (createNew ? QXLibrary::kWrittenBeside : "") + QXLibrary::CreatingNewFile(query);
    }
    const std::int32_t opened = socket_->Open(opening.c_str());
    if (opened < 0) socketFailureText_ = ::SocketFailureText(socket_);
    outputMadeNew_ = createNew && opened >= 0;
    return opened;
}

std::int64_t MUDSINK::OutputPosition() {
    CriticalSectionGuard hold(socketLock_);
    std::int64_t position = -1;
    if (outputPath_.empty() || socket_ == nullptr || socket_->Tell(&position) < 0) return -1;
    return position;
}

void MUDSINK::RemoveUnplacedOutput() {
    platform::file::EntryStatus status;
    if (outputMadeNew_ && !outputFinished_ && !outputPath_.empty() &&
        platform::file::StatusNoFollow(outputPath_, &status) == 0 && status.regular)
        platform::file::RemoveOwnEntry(outputPath_);
    outputMadeNew_ = outputFinished_ = false;
}

std::string MUDSINK::SocketTextAboutTarget() {
    std::string text = ::SocketFailureText(socket_);
    const std::size_t at = targetPath_.empty() ? std::string::npos : text.find(outputPath_);
    if (at != std::string::npos) text.replace(at, outputPath_.size(), targetPath_);
    return text;
}

std::int32_t MUDSINK::PutOutputInPlace() {
    CriticalSectionGuard hold(socketLock_);
    if (targetPath_.empty()) return kOk;
    std::string text;
    const std::int32_t placed = QXLibrary::ReplaceEarlierFile(outputPath_, targetPath_, &text);
    if (placed < 0 && socketFailureText_.empty()) socketFailureText_ = text;
    return placed;
}

void MUDSINK::CutOutputBack(std::int64_t position) {
    CriticalSectionGuard hold(socketLock_);
    if (position >= 0 && !outputPath_.empty())
        platform::file::CutBack(outputPath_, static_cast<std::uint64_t>(position));
}

std::int32_t MUDSINK::CloseSocket() {
    CriticalSectionGuard hold(socketLock_);
    if (socket_ == nullptr) return kOk;
    const std::int32_t closed = socket_->Close();
    if (closed < 0 && socketFailureText_.empty()) socketFailureText_ = SocketTextAboutTarget();
    return closed;
}

std::string MUDSINK::SocketFailureText() {
    CriticalSectionGuard hold(socketLock_);
    return socketFailureText_;
}

std::int32_t MUDSINK::Close() {
    CriticalSectionGuard hold(mainLock_);
    ReleaseAll();
    return kOk;
}

std::int32_t MUDSINK::VideoEncoderId(std::int32_t coded, std::int32_t source) const {
    if (coded == source) return KelixObjectId::kVideoPassThroughEncoder;
    if (coded == kVideoH264 && source == kVideoYuv444)
        return hostApplication_ == static_cast<std::int32_t>(kExporterApplicationId)
                   ? KelixObjectId::kH264Encoder
                   : KelixObjectId::kGenericH264Encoder;
    return -1;
}

std::int32_t MUDSINK::AudioEncoderId(std::int32_t coded, std::int32_t source) const {
    if (coded == source) return KelixObjectId::kAudioPassThroughEncoder;
    if (coded == kAudioAac)
        return hostApplication_ == static_cast<std::int32_t>(kExporterApplicationId)
                   ? KelixObjectId::kAacEncoder
                   : KelixObjectId::kGenericAacEncoder;
    return -1;
}

std::int32_t MUDSINK::AddVideoTrack(std::int32_t index, std::int32_t codedType,
                                    std::int32_t sourceType, std::int32_t frameRate,
                                    ICodecVideoConfig* config) {
    CriticalSectionGuard hold(mainLock_);
    if (!AcceptsTracks()) return kRemuxNotInitialised;
    auto* encoder =
        FabricateEncoder<IKelixVideoEncoder>(VideoEncoderId(codedType, sourceType), index);
    if (encoder == nullptr) return kFactoryVideoEncoder;
    std::int32_t result = AddTrack<IKelixVideoEncoder, TRACKSUPPORT::VIDEOTRACK>(
        encoder, videoTracks_, [&](IKelixVideoEncoder* e) {
            return new (std::nothrow) TRACKSUPPORT::VIDEOTRACK(e, codedType, frameRate, config);
        });
    // A second picture marked as the alpha matte is fed every picture.
    bool alpha = false;
    if (result >= 0 && videoTracks_->GetCount() > 1 && config != nullptr &&
        config->GetAlpha(alpha) && alpha)
        sharedPicture_ = true;
    return result;
}

std::int32_t MUDSINK::AddAudioTrack(std::int32_t index, std::int32_t codedType,
                                    std::int32_t sourceType, ICodecAudioConfig* config,
                                    ICodecAudioTrack* channels, std::int32_t trackMode,
                                    std::uint8_t trackFlag) {
    CriticalSectionGuard hold(mainLock_);
    if (!AcceptsTracks()) return kRemuxNotInitialised;
    std::int32_t count = channels != nullptr ? channels->GetChannelCount() : 0;
    if (count != 1 && count != 2) return kRemuxBadAudioChannels;
    const auto first = static_cast<std::int32_t>(channels->GetChannel(0));
    const auto second = static_cast<std::int32_t>(channels->GetChannel(count == 1 ? 0 : 1));
    const std::int32_t producerChannels = ProducerChannels(config, channels);
    AUDIOCONFIG working(config, channels);
    working.SetStreamChannels(count);

    auto* encoder =
        FabricateEncoder<IKelixAudioEncoder>(AudioEncoderId(codedType, sourceType), index);
    if (encoder == nullptr) return kFactoryAudioEncoder;
    return AddTrack<IKelixAudioEncoder, TRACKSUPPORT::AUDIOTRACK>(
        encoder, audioTracks_, [&](IKelixAudioEncoder* e) -> TRACKSUPPORT::AUDIOTRACK* {
            if (first == second)
                return new (std::nothrow) TRACKSUPPORT::AUDIOTRACK_MONO(
                    e, codedType, &working, trackMode, trackFlag, producerChannels, first);
            return new (std::nothrow) TRACKSUPPORT::AUDIOTRACK_STEREO(
                e, codedType, &working, trackMode, trackFlag, producerChannels, first, second);
        });
}

std::int32_t MUDSINK::AddSmpteTrack(std::int32_t index, ICodecSmpteConfig* config) {
    CriticalSectionGuard hold(mainLock_);
    if (!AcceptsTracks()) return kRemuxNotInitialised;
    auto* encoder = FabricateEncoder<IKelixSmpteEncoder>(KelixObjectId::kSmpteEncoder, index);
    if (encoder == nullptr) return kFactorySmpteEncoder;
    return AddTrack<IKelixSmpteEncoder, TRACKSUPPORT::SMPTETRACK>(
        encoder, smpteTracks_, [&](IKelixSmpteEncoder* e) {
            return new (std::nothrow) TRACKSUPPORT::SMPTETRACK(e, config);
        });
}

std::int32_t MUDSINK::AddExtraTrack(std::int32_t index) {
    CriticalSectionGuard hold(mainLock_);
    if (!AcceptsTracks()) return kRemuxNotInitialised;
    auto* encoder = FabricateEncoder<IKelixExtraEncoder>(KelixObjectId::kExtraEncoder, index);
    if (encoder == nullptr) return kFactoryExtraEncoder;
    return AddTrack<IKelixExtraEncoder, TRACKSUPPORT::EXTRATRACK>(
        encoder, extraTracks_,
        [&](IKelixExtraEncoder* e) { return new (std::nothrow) TRACKSUPPORT::EXTRATRACK(e); });
}

std::int32_t MUDSINK::Start(std::int32_t videoType, std::int32_t audioType, std::int32_t smpteType,
                            std::int32_t extraType) {
    CriticalSectionGuard hold(mainLock_);
    if (!AcceptsTracks()) return kRemuxNotInitialised;
    // Every step runs whatever the earlier ones answered; the first failure counts.
    std::int32_t failure = 0;
    auto note = [&failure](std::int32_t result) {
        if (result < 0 && failure == 0) failure = result;
        return result;
    };
    note(TRACKSUPPORT::InitialiseAll(videoTracks_, parameters_, this));
    note(TRACKSUPPORT::InitialiseAll(audioTracks_, parameters_, this));
    note(TRACKSUPPORT::InitialiseAll(smpteTracks_, parameters_, this));
    note(TRACKSUPPORT::InitialiseAll(extraTracks_, parameters_, this));
    note(TRACKSUPPORT::ConfigureAll(videoTracks_, videoType));
    note(TRACKSUPPORT::ConfigureAll(audioTracks_, audioType));
    note(TRACKSUPPORT::ConfigureAll(smpteTracks_, smpteType));
    note(TRACKSUPPORT::ConfigureAll(extraTracks_, extraType));
    note(multiplexer_->Initialise(parameters_, this, &videoTracks_, &audioTracks_, &smpteTracks_,
                                  &extraTracks_));
    std::int32_t begun = note(multiplexer_->Begin());
    started_ = true;
    return failure < 0 ? failure : begun;
}

bool MUDSINK::WaitForEndsOfStream() {
    return endsOfStream_.WaitUntilZeroWithin(std::chrono::milliseconds(stopWaitLimit_));
}

std::int32_t MUDSINK::Stop() {
    CriticalSectionGuard hold(mainLock_);
    if (!open_) return kRemuxNotInitialised;
    if (!started_) return kOk;
    // An abandoned output wants nothing the encoders still hold: they are not flushed (an
    // H.264 encoder's look-ahead took seconds to encode for nothing) and go at ReleaseAll.
    const std::size_t tracks =
        abandoned_ ? 0
                   : TRACKSUPPORT::CountOf(videoTracks_) + TRACKSUPPORT::CountOf(audioTracks_) +
                         TRACKSUPPORT::CountOf(smpteTracks_) + TRACKSUPPORT::CountOf(extraTracks_);
    endsOfStream_.Add(static_cast<std::int32_t>(tracks));
    if (!abandoned_) {
        TRACKSUPPORT::FlushAll(videoTracks_);
        TRACKSUPPORT::FlushAll(audioTracks_);
        TRACKSUPPORT::FlushAll(smpteTracks_);
        TRACKSUPPORT::FlushAll(extraTracks_);
    }
    std::int32_t expired = kOk;
    if (!WaitForEndsOfStream()) {
        // An encoder that never ends its stream must not hold the output for
        // ever: the late ends are forgotten and the output finished as it is.
        expired = kRemuxInternal;
        OnError(expired);
        endsOfStream_.ResetMarks();
    }
    // What a local file held before the multiplexer's ending: an ending
    // (an MXF footer) that did not reach the file whole is cut away again,
    // so a failed output never looks finished.
    const std::int64_t beforeEnding = OutputPosition();
    std::int32_t ended = abandoned_ ? kOk : multiplexer_->End();
    std::int32_t reset = multiplexer_->Reset();
    // The output is finished only when its socket closes well: a media
    // server confirms the file there, a file socket writes its last buffer.
    std::int32_t closed = CloseSocket();
    started_ = false;
    // A local file written beside its target takes the target's place only now, whole.
    if (!failed_ && expired >= 0 && ended >= 0 && reset >= 0 && closed >= 0)
        closed = PutOutputInPlace();
    if (failed_ || expired < 0 || ended < 0 || reset < 0 || closed < 0)
        CutOutputBack(beforeEnding);
    else
        outputFinished_ = true;
    if (expired < 0) return expired;
    if (ended < 0) return ended;
    return reset >= 0 && closed < 0 ? closed : reset;
}
