// Initialise: a fresh job from its text and parameters, with the codec
// table's aliases installed before the job opens anything.
#include <new>

#include "contract/attribute_set_interface.h"
#include "framework/core/string_sockets.h"
#include "framework/media/codec_table.h"
#include "jobengine/mud.h"
#include "jobengine/mud_codec_aliases.h"
#include "jobengine/mud_results.h"
#include "jobengine/wav_source.h"

using QXLibrary::CriticalSectionGuard;
using namespace KelixResult;

namespace {

std::int32_t Apply(const VALUEARRAY& list, const MUDALIASES::AliasTable& table) {
    return MUDALIASES::ApplyCodecAliases(list, table.rows, table.rowCount, table.fallback,
                                         table.fallbackCount);
}

}  // namespace

// The list and the alias table must be of the same kind, because format numbers repeat between
// kinds: 13 stands in an audio decoder row with generic id 0 and in an audio encoder row with
// generic id 7.
std::int32_t MUD::ApplyAudioDecoderAliases(const KelixCodecTable& table) {
    return Apply(table.AudioDecoders(), MUDALIASES::AudioDecoders());
}
std::int32_t MUD::ApplyVideoDecoderAliases(const KelixCodecTable& table) {
    return Apply(table.VideoDecoders(), MUDALIASES::VideoDecoders());
}
std::int32_t MUD::ApplyAudioEncoderAliases(const KelixCodecTable& table) {
    return Apply(table.AudioEncoders(), MUDALIASES::AudioEncoders());
}
std::int32_t MUD::ApplyVideoEncoderAliases(const KelixCodecTable& table) {
    return Apply(table.VideoEncoders(), MUDALIASES::VideoEncoders());
}

std::int32_t MUD::ReadCodecTable() {
    KelixCodecTableXML table;
    const char* path = nullptr;
    // Without "CODECSFILE" the table stays empty: every row takes its default.
    if (parameters_->GetString("CODECSFILE", &path) >= 0) {
        // A setting that is present but empty fails the job, unlike an absent one.
        if (path == nullptr || path[0] == 0) return kFactoryCodecType;
        std::int32_t loaded = table.Load(path);
        if (loaded < 0) return loaded;
    }
    // Runs with or without a loaded file, and a negative result skips the remaining kinds.
    std::int32_t result = ApplyAudioDecoderAliases(table);
    if (result >= 0) result = ApplyVideoDecoderAliases(table);
    if (result >= 0) result = ApplyAudioEncoderAliases(table);
    if (result >= 0) result = ApplyVideoEncoderAliases(table);
    return result;
}

std::int32_t MUD::Initialise(const char* jobText, IKelixAttributeSet* parameters) {
    CriticalSectionGuard hold(jobLock_);
    Close();
    waitingFor_ = "the job's inputs and outputs to open";
    // Kept past a failed Initialise's Close, for the job's owner to show.
    jobTextFailureText_.clear();
    openFailureText_.clear();
    inputFailureText_.clear();
    QXLibrary::XSTRINGSOCKET_READ text;
    if (jobText == nullptr || !text.Assign(jobText, std::char_traits<char>::length(jobText)))
        return kRemuxBadXmlString;
    if (parameters == nullptr) return kRemuxBadAttributeSet;
    // From here on failures travel in result instead of returning at once, so that they reach the
    // Close at the end.
    parameters_ = parameters;
    parameters_->AddRef();
    std::int32_t result = ReadCodecTable();
    if (result >= 0) {
        wavSources_ = new (std::nothrow) KELIX::ENTRYLIST<WAVSOURCE>();
        sinks_ = new (std::nothrow) MUDSINKLIST();
        // Each list that was created gets its reference before the check for a missing one, so the
        // survivor is already counted when Close runs.
        if (wavSources_ != nullptr) wavSources_->AddRef();
        if (sinks_ != nullptr) sinks_->AddRef();
        if (wavSources_ == nullptr || sinks_ == nullptr) result = kRemuxOutOfMemory;
    }
    if (result >= 0) {
        if (!AttachSocket(&text)) {
            result = kRemuxBadXmlString;
        } else {
            // The first read parses the whole text; the next finds its end.
            do {
                result = ReadAndParse();
            } while (result >= 0);
            // The text is a local object, so it must be detached before this method returns.
            // Reaching its end is the normal way out of the loop and becomes success; any other
            // negative code stands as the failure.
            DetachSocket(&text);
            if (result == XmlResult::kEndOfFile) result = kOk;
        }
    }
    if (result >= 0) {
        // Set only once the whole text has been read, so a job that is still opening does not
        // count as initialised.
        initialised_ = true;
    } else {
        // Drops whatever was set up before the failure; the code to report is already kept in
        // result.
        Close();
    }
    return result;
}
