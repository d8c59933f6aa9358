/*
 * Feeds one set of samples to two child multiplexers, one for TS and one for fMP4, which write to
 * separate folders derived from one output URL. Initialise builds a parameter set for each child,
 * then creates and initialises the TS child before the fMP4 child. Both children deliver to the
 * caller's callback directly. Begin, samples, side data and End are accepted only between a
 * successful Initialise and Reset, which releases the children and everything held for them.
 */
#include "jobengine/hostmux/hls_multiplexer.h"

#include "contract/attribute_set_interface.h"
#include "contract/media_results.h"
#include "contract/typed_creation.h"
#include "framework/media/parameter_set.h"

namespace {

constexpr std::int32_t kFoldersEqual = KelixResult::Code(0xB00E0024);
constexpr std::int32_t kTsFabricate = KelixResult::Code(0xB0030067);
constexpr std::int32_t kFmp4Fabricate = KelixResult::Code(0xB0030068);

// Copied into both children, in this order, when set.
constexpr const char* kCopied[] = {
    "CONTROLSWITCHES",         "ZELSWITCHES",          "MUXCONTROLSWITCHES",
    "QXCOMPLIANCESWITCHES",    "HLSTHUMBNAILSECONDS",  "HLSTHUMBNAILXCOUNT",
    "HLSTHUMBNAILYCOUNT",      "HLSFRAGMENTSECONDS",   "MP4FRAGMENTSECONDS",
    "HLSSTARTFRAGMENTSECONDS", "HLSSTARTFRAGMENTCOUNT"};

// A failed lookup and a null text both give the fallback. The text is copied, so the result does
// not depend on how long the set keeps its pointer.
std::string StringOr(IKelixAttributeSet* parameters, const char* name, const char* fallback) {
    const char* text = nullptr;
    if (parameters->GetString(name, &text) < 0 || text == nullptr) return fallback;
    return text;
}

// Clearing the pointer lets ResetLocked run again, or on a partly built object, without a second
// Release.
template <class T>
void Drop(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

}  // namespace

HLSMULTIPLEXER::~HLSMULTIPLEXER() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    ResetLocked();
}

// Puts the child's folder between the URL's own folder and the file name. With the folder "ts",
// "out/a.m3u8?k=1" becomes "out/ts/a.m3u8?k=1"; an empty folder name leaves the URL as it was.
std::int32_t HLSMULTIPLEXER::SplitUrl(const std::string& url, const std::string& tsFolder,
                                      const std::string& fmp4Folder, ChildUrls* out) {
    std::string rest = url, query;
    // The query is cut off first, so that a slash inside it is not taken for the end of the
    // folder. It is put back on both results.
    const std::size_t question = rest.rfind('?');
    if (question != std::string::npos) {
        query = rest.substr(question);
        rest.resize(question);
    }
    // A colon also ends the folder part, so "c:a.m3u8" splits into "c:" and "a.m3u8".
    const std::size_t cut = rest.find_last_of("/:\\");
    const std::string folder = cut == std::string::npos ? std::string() : rest.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? rest : rest.substr(cut + 1);
    // Equal folders would give both children the same URL and make them write over each other.
    if (tsFolder == fmp4Folder) return kFoldersEqual;
    // '/' is the separator of every URL scheme the sockets serve, file:// included.
    auto join = [&](const std::string& sub) {
        return folder + sub + (sub.empty() ? "" : "/") + name + query;
    };
    out->ts = join(tsFolder);
    out->fmp4 = join(fmp4Folder);
    return 0;
}

// The parameters and the callback are referenced and stored before InitialiseHeld runs, so one
// ResetLocked call can undo a failure at any step. The caller gets the error of the step that
// failed, not one from the cleanup.
std::int32_t HLSMULTIPLEXER::Initialise(IKelixAttributeSet* parameters,
                                        ICodecSampleCallback* output, VIDEOTRACKLIST** video,
                                        AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                                        EXTRATRACKLIST** extra) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (initialised_) return KelixResult::kMultiplexerAlreadyInitialised;
    if (parameters == nullptr) return KelixResult::kMultiplexerBadParameterSet;
    if (output == nullptr) return KelixResult::kMultiplexerBadSampleCallback;
    parameters->AddRef();
    parameters_ = parameters;
    output->AddRef();
    output_ = output;
    const std::int32_t result = InitialiseHeld(video, audio, smpte, extra);
    if (result < 0) {
        ResetLocked();
        return result;
    }
    initialised_ = true;
    return 0;
}

// Runs under the lock taken by Initialise and leaves whatever it has made in the members when it
// fails, because Initialise does the cleanup. Both children receive the same track list pointers,
// the TS child first.
std::int32_t HLSMULTIPLEXER::InitialiseHeld(VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio,
                                            SMPTETRACKLIST** smpte, EXTRATRACKLIST** extra) {
    const std::string tsFolder = StringOr(parameters_, "HLSFOLDERTS", "ts");
    const std::string fmp4Folder = StringOr(parameters_, "HLSFOLDERFMP4", "");

    tsParameters_ = KelixParameterSet::Create();
    if (tsParameters_ != nullptr) tsParameters_->AddRef();
    fmp4Parameters_ = KelixParameterSet::Create();
    if (fmp4Parameters_ != nullptr) fmp4Parameters_->AddRef();
    if (tsParameters_ == nullptr || fmp4Parameters_ == nullptr)
        return KelixResult::kFactoryParameterSet;

    for (const char* name : kCopied) {
        std::int32_t value = 0;
        // A name the caller did not set stays unset in the children, so their own handling of a
        // missing value applies.
        if (parameters_->GetNumeric(name, &value) < 0) continue;
        std::int32_t result = tsParameters_->SetNumeric(name, value);
        if (result >= 0) result = fmp4Parameters_->SetNumeric(name, value);
        if (result < 0) return result;
    }

    const char* url = nullptr;
    std::int32_t result = parameters_->GetString("OUTPUTURL", &url);
    if (result < 0) return result;
    // A lookup can succeed and still give no text, which must not reach the string conversion
    // below.
    if (url == nullptr) return KelixResult::kMultiplexerOutOfMemory;
    ChildUrls urls;
    result = SplitUrl(url, tsFolder, fmp4Folder, &urls);
    if (result < 0) return result;
    result = tsParameters_->SetString("OUTPUTURL", urls.ts.c_str());
    if (result >= 0) result = fmp4Parameters_->SetString("OUTPUTURL", urls.fmp4.c_str());
    if (result < 0) return result;

    // The pointer is stored in the member before Initialise is called, so that ResetLocked also
    // reaches a child whose Initialise failed.
    ts_ = FabricateObjectById<IKelixMultiplexer>(kTsId);
    if (ts_ == nullptr) return kTsFabricate;
    ts_->AddRef();
    result = ts_->Initialise(tsParameters_, output_, video, audio, smpte, extra);
    if (result < 0) return result;

    fmp4_ = FabricateObjectById<IKelixMultiplexer>(kFmp4Id);
    if (fmp4_ == nullptr) return kFmp4Fabricate;
    fmp4_->AddRef();
    // A failure here also takes down the TS child, which is already initialised: the pair works
    // together or not at all.
    return fmp4_->Initialise(fmp4Parameters_, output_, video, audio, smpte, extra);
}

// Calls the second child even when the first fails, so an error in one does not keep the call from
// the other. The TS error wins when both fail; otherwise the fMP4 result is returned.
template <class Call>
std::int32_t HLSMULTIPLEXER::Both(Call call) {
    const std::int32_t ts = call(ts_);
    const std::int32_t fmp4 = call(fmp4_);
    return ts < 0 ? ts : fmp4;
}

std::int32_t HLSMULTIPLEXER::Begin() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    return Both([](IKelixMultiplexer* child) { return child->Begin(); });
}

std::int32_t HLSMULTIPLEXER::End() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    return Both([](IKelixMultiplexer* child) { return child->End(); });
}

// May be called at any time: without a successful Initialise there is nothing to undo and the
// result is 0.
std::int32_t HLSMULTIPLEXER::Reset() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    return ResetLocked();
}

// The caller must hold the lock. Each child is reset before it is released, and a failure does not
// stop the rest of the cleanup.
std::int32_t HLSMULTIPLEXER::ResetLocked() {
    std::int32_t result = 0;
    // A child whose Initialise failed still holds what it took until Reset.
    for (IKelixMultiplexer* child : {ts_, fmp4_}) {
        if (child == nullptr) continue;
        const std::int32_t reset = child->Reset();
        // Keeps the first error only, and only for an object that was fully initialised; during
        // the cleanup of a failed Initialise, the children's errors are ignored.
        if (result >= 0 && reset < 0 && initialised_) result = reset;
    }
    // The children go first, before the parameter sets and the callback they were given.
    Drop(ts_);
    Drop(fmp4_);
    Drop(tsParameters_);
    Drop(fmp4Parameters_);
    Drop(output_);
    Drop(parameters_);
    initialised_ = false;
    return result;
}

std::int32_t HLSMULTIPLEXER::OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                      std::int64_t end, const void* data, std::uint64_t length) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    return Both([&](IKelixMultiplexer* child) {
        return child->OnSample(type, index, start, end, data, length);
    });
}

// Unlike OnSample, this stops at the first error, so the fMP4 child does not see side data that
// the TS child refused.
std::int32_t HLSMULTIPLEXER::OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                        std::int64_t end, ICodecSampleConfig* sideData) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return KelixResult::kMultiplexerNotInitialised;
    const std::int32_t result = ts_->OnSideData(type, index, start, end, sideData);
    if (result < 0) return result;
    return fmp4_->OnSideData(type, index, start, end, sideData);
}

// There is no result to report through, so a call before Initialise or after Reset is simply
// ignored.
void HLSMULTIPLEXER::OnEndOfStream(std::uint32_t type, std::uint32_t index) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!initialised_) return;
    ts_->OnEndOfStream(type, index);
    fmp4_->OnEndOfStream(type, index);
}

// An error goes to the caller's callback and not to the children. The callback is null before
// Initialise and after Reset, and the error is then dropped.
void HLSMULTIPLEXER::OnError(std::int32_t code) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (output_ != nullptr) output_->OnError(code);
}

std::int32_t HLSMULTIPLEXER::OnRawSample(std::uint32_t type, std::uint32_t index,
                                         std::int64_t start, std::int64_t end, const void* data,
                                         std::uint64_t length, std::uint64_t argument) {
    if (!initialised_) return 0;
    return Both([&](IKelixMultiplexer* child) {
        return child->OnRawSample(type, index, start, end, data, length, argument);
    });
}
