/*
 * Builds a job from typed inputs and outputs and passes the samples of the former to the latter. A
 * type name leads to a table row, which gives the object id to fabricate and the codes to answer
 * with on failure; AddSource or AddSink then opens the object and keeps it. Samples arrive through
 * OnSample, OnSideData and OnRawSample and go to sinks_ until a failure sets failed_. Close lets
 * go of sources and sinks and also sets the starting values. jobLock_ covers adding and CloseJob,
 * sampleLock_ OnSample and OnRawSample, and stopLock_ the list of stoppable sources and the texts
 * about waiting.
 */
#include "jobengine/mud.h"

#include <chrono>
#include <new>

#include "contract/attribute_set_interface.h"
#include "contract/typed_creation.h"
#include "jobengine/hostmux/hls_multiplexer.h"
#include "jobengine/mud_input_text.h"
#include "jobengine/mud_job_tables.h"
#include "jobengine/mud_results.h"
#include "jobengine/mud_source.h"
#include "jobengine/scc_source.h"
#include "jobengine/wav_source.h"

using QXLibrary::CriticalSectionGuard;
using namespace KelixResult;

namespace {

// Every reference a step takes is given back when the step ends.
template <class T>
class Held {
public:
    // For an object made with a count of 0 this is its first reference, so the destructor's
    // Release ends it unless someone else, such as a member or a list, has taken one by then. That
    // is how the early returns below clean up.
    explicit Held(T* object) : object_(object) {
        if (object_ != nullptr) object_->AddRef();
    }
    ~Held() {
        if (object_ != nullptr) object_->Release();
    }
    // A copy would release a second time for a single AddRef.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* get() const { return object_; }

private:
    T* object_;
};

template <class T>
void ReleaseAndClear(T*& object) {
    // The pointer comes in by reference, so the member itself turns null. Close can therefore run
    // twice, as it does for CloseJob followed by the destructor.
    if (object != nullptr) object->Release();
    object = nullptr;
}

// Replaces just the general socket failure with the code of the input or output type at hand.
// Success and more specific failures pass through unchanged.
std::int32_t OpenCodeFor(std::int32_t result, std::int32_t openCode) {
    return result == kSocketOpenFailed ? openCode : result;
}

// The id is a template argument so that each instance is a function without parameters, whose
// address can be returned as a fabricator.
template <std::int32_t Id>
IKelixDemultiplexer* FabricateDemultiplexer() {
    return FabricateObjectById<IKelixDemultiplexer>(Id);
}

template <std::int32_t Id>
IKelixMultiplexer* FabricateMultiplexer() {
    return FabricateObjectById<IKelixMultiplexer>(Id);
}

// The "hls" output's multiplexer is the host's own, made here with a count of 0.
IKelixMultiplexer* FabricateHostHlsMultiplexer() {
    // A null from a failed allocation reaches AddSink, which answers with the row's fabricate
    // code.
    auto* multiplexer = new (std::nothrow) HLSMULTIPLEXER();
    return multiplexer != nullptr ? multiplexer->GetInterface() : nullptr;
}

// An id without a case gives null, and AddSource then returns the fabricate code before it creates
// or changes anything.
MUD::DemultiplexerFabricator DemultiplexerFor(std::int32_t id) {
    switch (id) {
        case KelixObjectId::kC300Demultiplexer:
            return &FabricateDemultiplexer<KelixObjectId::kC300Demultiplexer>;
        case KelixObjectId::kHlsDemultiplexer:
            return &FabricateDemultiplexer<KelixObjectId::kHlsDemultiplexer>;
        case KelixObjectId::kMxfDemultiplexer:
            return &FabricateDemultiplexer<KelixObjectId::kMxfDemultiplexer>;
        case KelixObjectId::kMxfOpAtomDemultiplexer:
            return &FabricateDemultiplexer<KelixObjectId::kMxfOpAtomDemultiplexer>;
        case KelixObjectId::kMovDemultiplexer:
            return &FabricateDemultiplexer<KelixObjectId::kMovDemultiplexer>;
        case KelixObjectId::kP2Demultiplexer:
            return &FabricateDemultiplexer<KelixObjectId::kP2Demultiplexer>;
        case KelixObjectId::kPfrDemultiplexer:
            return &FabricateDemultiplexer<KelixObjectId::kPfrDemultiplexer>;
        case KelixObjectId::kSccDemultiplexer:
            return &FabricateDemultiplexer<KelixObjectId::kSccDemultiplexer>;
        case KelixObjectId::kWavDemultiplexer:
            return &FabricateDemultiplexer<KelixObjectId::kWavDemultiplexer>;
        default:
            return nullptr;
    }
}

MUD::MultiplexerFabricator MultiplexerFor(std::int32_t id) {
    switch (id) {
        // The one id here that is not looked up by FabricateObjectById: the host's class is made
        // directly and fabricates its two children itself when it is initialised.
        case MUDTABLES::kHostHlsMultiplexer:
            return &FabricateHostHlsMultiplexer;
        case KelixObjectId::kAmtMultiplexer:
            return &FabricateMultiplexer<KelixObjectId::kAmtMultiplexer>;
        case KelixObjectId::kHlsClosedCaptionMultiplexer:
            return &FabricateMultiplexer<KelixObjectId::kHlsClosedCaptionMultiplexer>;
        case KelixObjectId::kHlsMetadataMultiplexer:
            return &FabricateMultiplexer<KelixObjectId::kHlsMetadataMultiplexer>;
        case KelixObjectId::kHlsThumbnailMultiplexer:
            return &FabricateMultiplexer<KelixObjectId::kHlsThumbnailMultiplexer>;
        case KelixObjectId::kMoofMultiplexer:
            return &FabricateMultiplexer<KelixObjectId::kMoofMultiplexer>;
        case KelixObjectId::kHlsFmp4Multiplexer:
            return &FabricateMultiplexer<KelixObjectId::kHlsFmp4Multiplexer>;
        case KelixObjectId::kMovMultiplexer:
            return &FabricateMultiplexer<KelixObjectId::kMovMultiplexer>;
        case KelixObjectId::kMp4Multiplexer:
            return &FabricateMultiplexer<KelixObjectId::kMp4Multiplexer>;
        case KelixObjectId::kHlsTsMultiplexer:
            return &FabricateMultiplexer<KelixObjectId::kHlsTsMultiplexer>;
        case KelixObjectId::kMxfMultiplexer:
            return &FabricateMultiplexer<KelixObjectId::kMxfMultiplexer>;
        case KelixObjectId::kNullMultiplexer:
            return &FabricateMultiplexer<KelixObjectId::kNullMultiplexer>;
        case KelixObjectId::kWavMultiplexer:
            return &FabricateMultiplexer<KelixObjectId::kWavMultiplexer>;
        default:
            return nullptr;
    }
}

}  // namespace

MUD* MUD::Create() {
    return new (std::nothrow) MUD();
}

// Close doubles as the place where the starting values are set. It tests the object pointers
// before clearing them, so they must already be null when this body runs.
MUD::MUD() {
    Close();
}

MUD::~MUD() {
    Close();
}

// The lock is taken here and not in Close, which the constructor and destructor call without it.
std::int32_t MUD::CloseJob() {
    CriticalSectionGuard hold(jobLock_);
    Close();
    return kOk;
}

// Sources are closed before the sinks are let go, because sources deliver through OnSample, which
// uses sinks_. The failure texts and leftBehind_ are not cleared in this body, and leftBehind_ may
// even grow during it. A new member that belongs to one job needs its starting value set here.
void MUD::Close() {
    ClearError();
    ReleaseAndClear(parameters_);
    // A stopped job's close may still wait (an input's close, the decoder's end): said too.
    if (mainSource_ != nullptr) {
        // waitingFor_ is a bare pointer. Fixed texts can be assigned directly, but a composed one
        // needs WaitText to keep its characters alive.
        waitingFor_ = WaitText("the input " + mainSourceUrl_ + " to close");
        mainSource_->Close();
        NoteLeftBehind(mainSource_, mainSourceUrl_);
        // stoppable_ holds pointers without a reference, so a source has to leave the list before
        // its last Release; otherwise a stop could reach a destroyed object.
        RemoveStoppable(mainSource_);
    }
    ReleaseAndClear(mainSource_);
    if (wavSources_ != nullptr) {
        waitingFor_ = "the WAV inputs to close";
        for (std::size_t i = 0; i < wavSources_->GetCount(); ++i) {
            wavSources_->GetAt(i)->Close();
            NoteLeftBehind(wavSources_->GetAt(i), "a WAV input");
            RemoveStoppable(wavSources_->GetAt(i));
        }
    }
    ReleaseAndClear(wavSources_);
    if (captionSource_ != nullptr) {
        waitingFor_ = "the caption input to close";
        captionSource_->Close();
        NoteLeftBehind(captionSource_, "the caption input");
        RemoveStoppable(captionSource_);
    }
    ReleaseAndClear(captionSource_);
    waitingFor_ = "the outputs to be let go";
    if (sinks_ != nullptr) sinks_->ReleaseAll();
    ReleaseAndClear(sinks_);
    waitingFor_ = "the H.264 decoder to close";
    CloseVideoHandler();
    waitingFor_ = "";
    videoType_ = 0;
    audioType_ = 0;
    smpteType_ = 2;
    extraType_ = 2;
    audioTrackMode_ = 2;
    h264Processing_ = 3;
    hlsOutput_ = false;
    mainSourceUrl_.clear();
    outputs_.clear();
    outputUrls_.clear();
    // A default OptionalValue is undefined, so the readers at the end of the file return false
    // until a value is set again.
    audioBitRate_ = frameOrigin_ = frameDuration_ = frameCount_ = OptionalValue{};
    heldIndex_ = 0;
    heldStart_ = heldEnd_ = 0;
    heldConfig_.Reset();
    heldSideData_ = false;
    endsOfStream_.Set(0);
    endsOfStream_.ResetMarks();
    initialised_ = false;
    failed_ = false;
}

// The stop is checked after the source is in the list, so a request made before it was entered
// still reaches it. Interrupt runs with stopLock_ released. The list has a lock of its own because
// AddSource holds jobLock_ for as long as an open waits.
void MUD::AddStoppable(MUDSOURCE* source) {
    {
        CriticalSectionGuard hold(stopLock_);
        stoppable_.push_back(source);
    }
    if (StopRequested()) source->Interrupt();
}

// Takes out the first match and does nothing when the source is not listed, so a repeated call
// does no harm.
void MUD::RemoveStoppable(MUDSOURCE* source) {
    CriticalSectionGuard hold(stopLock_);
    for (auto it = stoppable_.begin(); it != stoppable_.end(); ++it) {
        if (*it != source) continue;
        stoppable_.erase(it);
        return;
    }
}

// Has to be asked after the source's Close or failed Open, when it is known what did not return.
// Entries are joined with "; ": for the URL "a.mxf" and a source text of "read", it adds "the
// input a.mxf's read".
void MUD::NoteLeftBehind(MUDSOURCE* source, const std::string& url) {
    const std::string what = source->LeftBehind();
    if (what.empty()) return;
    CriticalSectionGuard hold(stopLock_);
    if (!leftBehind_.empty()) leftBehind_ += "; ";
    leftBehind_ += "the input " + url + "'s " + what;
}

// The const_cast is needed because the guard takes a lock it can change. A copy is returned, so
// later additions do not touch what the caller holds.
std::string MUD::LeftBehindText() const {
    CriticalSectionGuard hold(const_cast<QXLibrary::CriticalSection&>(stopLock_));
    return leftBehind_;
}

// The returned pointer lives as long as its entry in waitTexts_. The container must therefore
// neither drop entries nor move them when it grows, as waitingFor_ may still point at one.
const char* MUD::WaitText(std::string text) {
    CriticalSectionGuard hold(stopLock_);
    waitTexts_.push_back(std::move(text));
    return waitTexts_.back().c_str();
}

std::string MUD::TimeoutText(std::uint32_t seconds) {
    return std::to_string(seconds) + " s (the input's <timeout>)";
}

// The demultiplexer is fabricated first, so a missing one costs no source. jobLock_ is held
// through the whole open, and the demultiplexer's reference taken here is given back on return; a
// source that needs it longer must hold its own.
std::int32_t MUD::AddSource(std::int32_t kind, const char* url, const char* languages,
                            std::uint32_t timeoutSeconds, DemultiplexerFabricator fabricator,
                            std::int32_t fabricateCode, std::int32_t openCode) {
    CriticalSectionGuard hold(jobLock_);
    Held<IKelixDemultiplexer> demultiplexer(fabricator != nullptr ? fabricator() : nullptr);
    if (demultiplexer.get() == nullptr) return fabricateCode;
    const std::int32_t result =
        OpenSource(kind, url, languages, timeoutSeconds, demultiplexer.get());
    // An open that was stopped or did not return says nothing more of the input: it may
    // not answer a second look either.
    if (result == kRemuxInputTimeout && inputFailureText_.empty())
        inputFailureText_ = std::string(url != nullptr ? url : "") +
                            ": its open did not return within " + TimeoutText(timeoutSeconds);
    // A timeout never gets here with an empty text, since the step above has just filled it, so
    // this look at the input is limited to opens that came back with a failure. An abort leaves no
    // text. The first input to fail keeps its text.
    if (result < 0 && result != kGenericAborted && inputFailureText_.empty())
        inputFailureText_ = MUDINPUTTEXT::OpenFailure(url);
    // Remembered for the main input alone; Close names this URL while it waits for that source.
    if (result >= 0 && kind == MUDTABLES::kMainSource) {
        mainSourceUrl_ = url != nullptr ? url : "";
        mainSourceTimeout_ = timeoutSeconds;
    }
    return OpenCodeFor(result, openCode);
}

// Each kind follows the same order: create, enter in the stoppable list, open, then store. A
// source that opened stays in that list until Close takes it out, while one that failed is removed
// at once. Expects jobLock_ to be held by the caller.
std::int32_t MUD::OpenSource(std::int32_t kind, const char* url, const char* languages,
                             std::uint32_t timeoutSeconds, IKelixDemultiplexer* demultiplexer) {
    ICodecSampleCallback* self = this;
    const std::string name = url != nullptr ? url : "";
    // Each source can be stopped from its creation on: a stop ends a wait for its open.
    const auto opened = [&](MUDSOURCE* source, std::int32_t result) {
        // Set back on success and failure alike, as the wait for this one input is over either
        // way.
        waitingFor_ = "the job's inputs and outputs to open";
        if (result >= 0) return result;
        NoteLeftBehind(source, name);
        RemoveStoppable(source);
        return result;
    };
    // Comes before Open, because a stop during the open finds the source through the list.
    const auto opening = [&](MUDSOURCE* source) {
        AddStoppable(source);
        waitingFor_ = WaitText("the input " + name + " to open");
    };
    switch (kind) {
        case MUDTABLES::kMainSource: {
            if (mainSource_ != nullptr) return kRemuxInputDefined;
            Held<MUDSOURCE> source(MUDSOURCE::Create());
            if (source.get() == nullptr) return kRemuxOutOfMemory;
            opening(source.get());
            std::int32_t result = opened(
                source.get(),
                source.get()->Open(url, languages, timeoutSeconds, parameters_, demultiplexer));
            if (result < 0) return result;
            mainSource_ = source.get();
            // The member needs its own reference, as Held gives back the one it took when this
            // block ends.
            mainSource_->AddRef();
            return result;
        }
        case MUDTABLES::kWavSource: {
            // The list is not made here, so a WAV input can be added only once it exists.
            if (wavSources_ == nullptr) return kRemuxNotInitialised;
            Held<WAVSOURCE> source(WAVSOURCE::Create());
            if (source.get() == nullptr) return kRemuxOutOfMemory;
            opening(source.get());
            std::int32_t result =
                opened(source.get(), source.get()->Open(url, languages, timeoutSeconds,
                                                        parameters_, demultiplexer, self));
            if (result < 0) return result;
            // The source is open and listed as stoppable by now, and the failure branch of opened
            // did not run. It is closed and taken off the list here, before Held lets go of the
            // last reference this function has.
            if (!wavSources_->Append(source.get())) {
                source.get()->Close();
                RemoveStoppable(source.get());
                return kRemuxOutOfMemory;
            }
            return result;
        }
        case MUDTABLES::kCaptionSource: {
            if (captionSource_ != nullptr) return kRemuxInputDefined;
            Held<SCCSOURCE> source(SCCSOURCE::Create());
            if (source.get() == nullptr) return kRemuxOutOfMemory;
            opening(source.get());
            std::int32_t result =
                opened(source.get(), source.get()->Open(url, languages, timeoutSeconds,
                                                        parameters_, demultiplexer, self));
            if (result < 0) return result;
            captionSource_ = source.get();
            captionSource_->AddRef();
            return result;
        }
        default:
            return kRemuxInternal;
    }
}

// Gives one text, the most basic cause first: the job text, then an input, then an output that
// failed to open. The sinks are asked only when none of these is set, and the first one with a
// socket failure answers.
std::string MUD::FailureText() const {
    if (!jobTextFailureText_.empty()) return jobTextFailureText_;
    if (!inputFailureText_.empty()) return inputFailureText_;
    if (!openFailureText_.empty() || sinks_ == nullptr) return openFailureText_;
    for (std::size_t i = 0; i < sinks_->GetCount(); ++i) {
        MUDSINK* sink = sinks_->GetAt(i);
        const std::string text = sink != nullptr ? sink->SocketFailureText() : std::string();
        if (!text.empty()) return text;
    }
    return std::string();
}

// The outputs share parameters_, so OUTPUTURL is written anew for each. For a sink that opens its
// own socket it is removed instead, or the multiplexer would find the URL of an earlier output
// there.
std::int32_t MUD::AddSink(const char* url, const char* socketUrl, const char* muxProfile,
                          MultiplexerFabricator fabricator, std::int32_t fabricateCode,
                          std::int32_t openCode) {
    CriticalSectionGuard hold(jobLock_);
    Held<IKelixMultiplexer> multiplexer(fabricator != nullptr ? fabricator() : nullptr);
    if (multiplexer.get() == nullptr) return fabricateCode;
    Held<MUDSINK> sink(MUDSINK::Create(0, false));
    if (sink.get() == nullptr) return kRemuxOutOfMemory;
    if (sinks_ == nullptr || parameters_ == nullptr) return kRemuxNotInitialised;
    // With a socket URL the sink opens the output; without one the
    // multiplexer opens its outputs itself from "OUTPUTURL".
    std::int32_t result = socketUrl != nullptr ? parameters_->Reset("OUTPUTURL")
                                               : parameters_->SetString("OUTPUTURL", url);
    if (result < 0) return result;
    // The profile stays in the parameters: later outputs without one of
    // their own get the same.
    if (muxProfile != nullptr) {
        result = parameters_->SetString("MUXPROFILE", muxProfile);
        if (result < 0) return result;
    }
    result = sink.get()->Open(socketUrl, parameters_, multiplexer.get(), this);
    // Read before the sink goes: a failed sink is not in sinks_, so FailureText could not ask it
    // later. The first failure is kept.
    if (result < 0 && openFailureText_.empty()) openFailureText_ = sink.get()->SocketFailureText();
    // The sink opened but has no list to hold it, so what it took is released under its own lock
    // before the Held reference ends.
    if (result >= 0 && !sinks_->Append(sink.get())) {
        CriticalSectionGuard sinkHold(sink.get()->MainLock());
        sink.get()->ReleaseAll();
        result = kRemuxOutOfMemory;
    }
    return OpenCodeFor(result, openCode);
}

std::int32_t MUD::AddTypedSource(const char* type, const char* url, const char* languages,
                                 std::uint32_t timeout) {
    const MUDTABLES::InputRow* row = MUDTABLES::FindInput(type);
    if (row == nullptr) return kRemuxBadInputType;
    std::int32_t id = row->objectId;
    // A bracket pair in an "mxf" URL selects the OpAtom demultiplexer. The kind and both failure
    // codes still come from the "mxf" row.
    if (row->objectId == KelixObjectId::kMxfDemultiplexer && MUDTABLES::HasBracketPair(url))
        id = KelixObjectId::kMxfOpAtomDemultiplexer;
    return AddSource(row->kind, url, languages, timeout, DemultiplexerFor(id), row->fabricateCode,
                     row->openCode);
}

std::int32_t MUD::AddTypedSink(const char* type, const char* url, const char* muxProfile) {
    const MUDTABLES::OutputRow* row = MUDTABLES::FindOutput(type);
    if (row == nullptr) return kRemuxBadOutputType;
    const std::int32_t result =
        AddSink(url, row->sinkOpensSocket ? url : nullptr, muxProfile,
                MultiplexerFor(row->objectId), row->fabricateCode, row->openCode);
    if (result >= 0) {
        // The profile the sink was opened with: its own, else the one the job set before.
        const char* profile = nullptr;
        if (parameters_ == nullptr || parameters_->GetString("MUXPROFILE", &profile) < 0)
            profile = nullptr;
        // Adding an output with profile "x" and then one with a null profile records "x" for both,
        // because the second was opened with the value still in the set. The type is the table's
        // own spelling, not the caller's. outputs_ and outputUrls_ grow together, so the same
        // index means the same output.
        outputs_.push_back(MUDINPUTCHECK::Output{row->type, profile != nullptr ? profile : ""});
        outputUrls_.emplace_back(url != nullptr ? url : "");
    }
    return result;
}

// Each expansion is a public method with its type name fixed, so the table lookup and its rules
// apply to these as well. AddMxfSource, for instance, can still end up with the OpAtom
// demultiplexer.
#define KELIX_MUD_SOURCE(Name, type)                                                        \
    std::int32_t MUD::Name(const char* url, const char* languages, std::uint32_t timeout) { \
        return AddTypedSource(type, url, languages, timeout);                               \
    }
KELIX_MUD_SOURCE(AddMxfSource, "mxf")
KELIX_MUD_SOURCE(AddMxfOpAtomSource, "mxfopatom")
KELIX_MUD_SOURCE(AddWavSource, "wav")
KELIX_MUD_SOURCE(AddSccSource, "scc")
KELIX_MUD_SOURCE(AddP2Source, "p2")
KELIX_MUD_SOURCE(AddC300Source, "c300")
KELIX_MUD_SOURCE(AddPfrSource, "pfr")
KELIX_MUD_SOURCE(AddHlsSource, "hls")
KELIX_MUD_SOURCE(AddMovSource, "mov")
#undef KELIX_MUD_SOURCE

#define KELIX_MUD_SINK(Name, type)                                    \
    std::int32_t MUD::Name(const char* url, const char* muxProfile) { \
        return AddTypedSink(type, url, muxProfile);                   \
    }
KELIX_MUD_SINK(AddMxfSink, "mxf")
KELIX_MUD_SINK(AddMovSink, "mov")
KELIX_MUD_SINK(AddMp4Sink, "mp4")
KELIX_MUD_SINK(AddMoofSink, "moof")
KELIX_MUD_SINK(AddNullSink, "null")
KELIX_MUD_SINK(AddAmtSink, "amt")
KELIX_MUD_SINK(AddWavSink, "wav")
KELIX_MUD_SINK(AddHlsSink, "hls")
KELIX_MUD_SINK(AddHlsFmp4Sink, "hls-fmp4")
KELIX_MUD_SINK(AddHlsTsSink, "hls-ts")
KELIX_MUD_SINK(AddHlsThumbnailsSink, "hls-thumbnails")
KELIX_MUD_SINK(AddHlsClosedCaptionSink, "hls-closedcaption")
KELIX_MUD_SINK(AddHlsMetadataSink, "hls-metadata")
#undef KELIX_MUD_SINK

std::int32_t MUD::OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                           std::int64_t end, const void* data, std::uint64_t length) {
    // The lock makes sources on different threads take turns, so sinks_ gets one sample at a time
    // and failed_ is set before the next one is looked at.
    CriticalSectionGuard hold(sampleLock_);
    if (!initialised_) {
        SetError(kRemuxNotInitialised);
        return kRemuxNotInitialised;
    }
    // After a failure, samples are accepted and dropped. The sources can run on to their end
    // without each reporting the same trouble.
    if (failed_) return kOk;
    std::int32_t result;
    if (type == KelixTrackKind::kVideo) {
        // Side data belongs to a frame only if index, start and end all match. Data held for track
        // 0 from 1000 to 1040 goes with that frame; the frame from 1040 to 1080 gets an empty
        // configuration, and the held data stays until it is matched or replaced.
        if (heldSideData_ && heldIndex_ == index && heldStart_ == start && heldEnd_ == end) {
            result = sinks_->PutVideoFrame(type, index, start, end, data, length, &heldConfig_);
            // Used once: a second frame with the same times gets an empty configuration.
            heldSideData_ = false;
        } else {
            SAMPLECONFIG::SAMPLECONFIG empty;
            result = sinks_->PutVideoFrame(type, index, start, end, data, length, &empty);
        }
    } else {
        result = sinks_->PutSample(type, index, start, end, data, length);
    }
    // The failure is kept through SetError, and the source is told kOk. The code has to be read
    // from the job, not from this return value.
    if (result < 0) {
        failed_ = true;
        SetError(result);
        return kOk;
    }
    return result;
}

// There is a single slot, so side data must arrive just ahead of its video frame; a second call
// before that frame replaces the first. It is copied because the frame comes in a later call. Side
// data of other track kinds is accepted and ignored.
std::int32_t MUD::OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                             std::int64_t end, ICodecSampleConfig* sideData) {
    if (type != KelixTrackKind::kVideo) return kOk;
    heldIndex_ = index;
    heldStart_ = start;
    heldEnd_ = end;
    heldConfig_.CopyFrom(sideData);
    heldSideData_ = true;
    return kOk;
}

// Counts down whichever track has ended. WaitForEndsOfStream waits for this count to reach zero,
// so it must have been set to the number of expected ends beforehand.
void MUD::OnEndOfStream(std::uint32_t, std::uint32_t) {
    endsOfStream_.Decrement();
}

void MUD::OnSampleError(std::int32_t code) {
    SetError(code);
}

std::int32_t MUD::OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                              std::int64_t end, const void* data, std::uint64_t length,
                              std::uint64_t argument) {
    CriticalSectionGuard hold(sampleLock_);
    if (!initialised_) return kRemuxNotInitialised;
    if (failed_) return kOk;
    std::int32_t result = sinks_->OnRawSample(type, index, start, end, data, length, argument);
    // Unlike OnSample, the code goes back to the caller and is not kept with SetError. Both paths
    // share failed_, so a failure here also makes later calls of OnSample drop their samples.
    if (result < 0) failed_ = true;
    return result;
}

// The wait is bounded by eosWaitLimit_, in milliseconds, so a track whose end is never reported
// cannot hold the job for good.
bool MUD::WaitForEndsOfStream() {
    return endsOfStream_.WaitUntilZeroWithin(std::chrono::milliseconds(eosWaitLimit_));
}

namespace {
// The caller's value is left alone when nothing is stored: a variable preset to 25 stays 25 and
// the result is false. Callers can therefore preset a default or test the result.
bool ReadOptional(bool defined, std::int32_t stored, std::int32_t& value) {
    if (defined) value = stored;
    return defined;
}
}  // namespace

bool MUD::AudioBitRate(std::int32_t& value) const {
    return ReadOptional(audioBitRate_.defined, audioBitRate_.value, value);
}
bool MUD::FrameOrigin(std::int32_t& value) const {
    return ReadOptional(frameOrigin_.defined, frameOrigin_.value, value);
}
bool MUD::FrameDuration(std::int32_t& value) const {
    return ReadOptional(frameDuration_.defined, frameDuration_.value, value);
}
bool MUD::FrameCount(std::int32_t& value) const {
    return ReadOptional(frameCount_.defined, frameCount_.value, value);
}
