/*
 * Serves the importer's settings from an XML document, with defaults that are fixed or built from
 * system folders in the constructor. Load walks the candidate paths LocateFile offers and keeps
 * the first file that reads; loadedPath_ and notRead_ record how that went. Macros over the key
 * lists stamp out getter and setter pairs on top of the base class's typed accessors.
 * CopyNewFileKeysTo and RawDumpFileName go through those getters too, so they see the values any
 * caller sees.
 */
#include "importer/base/pipeline_configuration.h"

#include <fstream>

#include "importer/base/disk_cleanup.h"
#include "platform/os/file_io.h"
#include "platform/os/known_folders.h"
#include "toolkit/utf.h"

namespace DPIPEL {

// Members are initialised in the order the class declares them, and rawDumpPath_ reads
// tempFolder_, so tempFolder_ must stay declared first. loadedPath_ starts as an empty path object
// because LoadedPath dereferences it without a test, even before a Load.
PipelineConfiguration::PipelineConfiguration()
    : tempFolder_(TK::Utf8ToUtf16(platform::KnownFolderPath(platform::KnownFolder::Temp))),
      webCacheFolder_(u"${HOME}/.cache/ZEL/Cache"),
      sampleCacheFolder_(TK::Utf8ToUtf16(CACHE::DefaultDiskCacheFolder())),
      rawDumpPath_(tempFolder_ + u"/RawMedia%d.bin"),
      loadedPath_(new TK::FilePath_Impl()) {}

// Refusing a candidate is what ends the open-ended loop in Load, so an override that offers more
// files must also return false at some number. On refusal path is left alone.
bool PipelineConfiguration::LocateFile(Text& path, int candidate) {
    if (candidate != 0) return false;
    auto file = TK::FilePath_Impl::Create(TK::Utf8ToUtf16(platform::HostProgramPath()).c_str());
    file->SetExtension(u"xml");
    path = TK::StringW::CStr(file->GetPath());
    return true;
}

// Section and key names are the macro arguments made into strings: S as Net and K as Port would
// give GetNetPort, reading key Port of section Net. The limits go along with the read only; the
// setter passes its value on unchecked.
#define DPIPEL_DEFINE_UNSIGNED(S, K, MIN, DEF, MAX, NEW)                        \
    uint32_t PipelineConfiguration::Get##S##K() {                               \
        return static_cast<uint32_t>(GetNumber(u## #S, u## #K, MIN, DEF, MAX)); \
    }                                                                           \
    void PipelineConfiguration::Set##S##K(uint32_t value) {                     \
        SetNumber(u## #S, u## #K, value);                                       \
    }
DPIPEL_UNSIGNED_KEYS(DPIPEL_DEFINE_UNSIGNED)
#undef DPIPEL_DEFINE_UNSIGNED

#define DPIPEL_DEFINE_SIGNED(S, K, MIN, DEF, MAX, NEW)                               \
    int32_t PipelineConfiguration::Get##S##K() {                                     \
        return static_cast<int32_t>(GetSignedNumber(u## #S, u## #K, MIN, DEF, MAX)); \
    }                                                                                \
    void PipelineConfiguration::Set##S##K(int32_t value) {                           \
        SetSignedNumber(u## #S, u## #K, value);                                      \
    }
DPIPEL_SIGNED_KEYS(DPIPEL_DEFINE_SIGNED)
#undef DPIPEL_DEFINE_SIGNED

#define DPIPEL_DEFINE_TEXT(S, K, DEF, NEW)                        \
    const char16_t* PipelineConfiguration::Get##S##K() {          \
        return GetString(u## #S, u## #K, DEF);                    \
    }                                                             \
    void PipelineConfiguration::Set##S##K(const char16_t* text) { \
        SetString(u## #S, u## #K, text);                          \
    }
DPIPEL_TEXT_KEYS(DPIPEL_DEFINE_TEXT)
#undef DPIPEL_DEFINE_TEXT

const char16_t* PipelineConfiguration::GetCacheDiskFolder() {
    // The default points into a member, so its characters outlive this call, which those of a
    // local string would not.
    return GetString(u"Cache", u"DiskFolder", sampleCacheFolder_.c_str());
}
void PipelineConfiguration::SetCacheDiskFolder(const char16_t* text) {
    SetString(u"Cache", u"DiskFolder", text);
}
const char16_t* PipelineConfiguration::GetWebCacheDiskFolder() {
    return GetString(u"WebCache", u"DiskFolder", webCacheFolder_.c_str());
}
void PipelineConfiguration::SetWebCacheDiskFolder(const char16_t* text) {
    SetString(u"WebCache", u"DiskFolder", text);
}
const char16_t* PipelineConfiguration::GetWebHttpReferrer() {
    return GetString(u"Web", u"HttpReferrer", u"");
}
void PipelineConfiguration::SetWebHttpReferrer(const char16_t* text) {
    SetString(u"Web", u"HttpReferrer", text);
}
const char16_t* PipelineConfiguration::GetDebugRawDumpPath() {
    return GetString(u"Debug", u"RawDumpPath", rawDumpPath_.c_str());
}
void PipelineConfiguration::SetDebugRawDumpPath(const char16_t* text) {
    SetString(u"Debug", u"RawDumpPath", text);
}

// These keys share the one node path kDiagPath and carry no minimum, unlike the numeric section
// keys above.
#define DPIPEL_DEFINE_DIAG(K, DEF, MAX)                                           \
    uint32_t PipelineConfiguration::GetDiagRxHistogram##K() {                     \
        return static_cast<uint32_t>(GetPathNumber(kDiagPath, u## #K, DEF, MAX)); \
    }                                                                             \
    void PipelineConfiguration::SetDiagRxHistogram##K(uint32_t value) {           \
        SetPathNumber(kDiagPath, u## #K, value);                                  \
    }
DPIPEL_DIAG_KEYS(DPIPEL_DEFINE_DIAG)
#undef DPIPEL_DEFINE_DIAG

bool PipelineConfiguration::Load() {
    notRead_.clear();
    for (int candidate = 0;; ++candidate) {
        Text path;
        if (!LocateFile(path, candidate)) break;
        const std::string utf8 = TK::Utf16ToUtf8(path);
        if (ReadFile(utf8)) {
            loadedPath_ = TK::FilePath_Impl::Create(path.c_str());
            return true;
        }
        // Reset so that a path from an earlier Load is not reported after this read failed.
        loadedPath_ = TK::FilePathPtr(new TK::FilePath_Impl());
        // A file that is there but does not read (no XML) would be passed over in silence.
        int fd = -1;
        // The open only tells whether the file is there: a candidate that cannot be opened leaves
        // no entry in notRead_.
        if (platform::file::OpenRegularForReading(utf8, &fd) == 0) {
            platform::file::Close(fd);
            notRead_.push_back(utf8 + ": the file is not read, it is no XML document the "
                                      "importer reads (" +
                               (ReadError().empty() ? std::string("it does not parse")
                                                    : ReadError()) +
                               "): the importer goes on without it");
        }
    }
    return false;
}

PipelineConfiguration::Text PipelineConfiguration::LoadedPath() const {
    return TK::StringW::CStr(loadedPath_->GetPath());
}

std::string PipelineConfiguration::LoadedPathUtf8() const {
    return loadedPath_->GetPathUtf8();
}

// With tag 7, RawMedia%d.bin becomes RawMedia7.bin and a%%b becomes a%b, while %5d or a single %
// at the very end returns false. The result is built in out and assigned last, so name is
// unchanged on failure.
bool PipelineConfiguration::RawDumpFileName(int32_t tag, Text& name) {
    const Text pattern = GetDebugRawDumpPath();
    Text out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != u'%') {
            out.push_back(pattern[i]);
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == u'%') {
            out.push_back(u'%');
        } else if (i + 1 < pattern.size() && pattern[i + 1] == u'd') {
            out += TK::Utf8ToUtf16(std::to_string(tag));
        } else {
            return false;  // a setting is not a format: nothing else is expanded
        }
        // Steps over the character after the %, so %%d gives the text %d and not a tag.
        ++i;
    }
    name = out;
    return true;
}

void PipelineConfiguration::CopyNewFileKeysTo(TK::ConfigFile_Env<char16_t>& target) {
// NEW decides key by key whether it is written. The values come from the virtual getters, so an
// override counts. Cache/DiskFolder and the histogram keys are not written here.
#define DPIPEL_COPY_UNSIGNED(S, K, MIN, DEF, MAX, NEW) \
    if (NEW) target.SetNumber(u## #S, u## #K, Get##S##K());
    DPIPEL_UNSIGNED_KEYS(DPIPEL_COPY_UNSIGNED)
#undef DPIPEL_COPY_UNSIGNED
#define DPIPEL_COPY_SIGNED(S, K, MIN, DEF, MAX, NEW) \
    if (NEW) target.SetSignedNumber(u## #S, u## #K, Get##S##K());
    DPIPEL_SIGNED_KEYS(DPIPEL_COPY_SIGNED)
#undef DPIPEL_COPY_SIGNED
#define DPIPEL_COPY_TEXT(S, K, DEF, NEW) \
    if (NEW) target.SetString(u## #S, u## #K, Get##S##K());
    DPIPEL_TEXT_KEYS(DPIPEL_COPY_TEXT)
#undef DPIPEL_COPY_TEXT
    target.SetString(u"WebCache", u"DiskFolder", GetWebCacheDiskFolder());
    target.SetString(u"Web", u"HttpReferrer", GetWebHttpReferrer());
    target.SetString(u"Debug", u"RawDumpPath", GetDebugRawDumpPath());
}

}  // namespace DPIPEL
