#pragma once
// The importer's settings in "ingestor.xml": one typed getter and setter per key,
// with a fixed section, key, minimum, default and maximum, over the toolkit's
// configuration document in its UTF-16 build.

#include <cstdint>
#include <string>
#include <vector>

#include "importer/base/config_keys.h"
#include "toolkit/file_path.h"
#include "toolkit/xml_config.h"

namespace DPIPEL {

class PipelineConfiguration : public TK::ConfigFile_Env<char16_t> {
public:
    using Text = std::u16string;

    // The node path of the receive-histogram keys; its first character is the
    // separator.
    static constexpr const char16_t* kDiagPath = u"_Diag_Net_RxHistogram_";

    PipelineConfiguration();
    ~PipelineConfiguration() override = default;

    // Candidate 0: the host program's path with the extension "xml"; no
    // other candidates.
    virtual bool LocateFile(Text& path, int candidate);

#define DPIPEL_DECLARE_UNSIGNED(S, K, MIN, DEF, MAX, NEW) \
    virtual uint32_t Get##S##K();                         \
    virtual void Set##S##K(uint32_t value);
    DPIPEL_UNSIGNED_KEYS(DPIPEL_DECLARE_UNSIGNED)
#undef DPIPEL_DECLARE_UNSIGNED

#define DPIPEL_DECLARE_SIGNED(S, K, MIN, DEF, MAX, NEW) \
    virtual int32_t Get##S##K();                        \
    virtual void Set##S##K(int32_t value);
    DPIPEL_SIGNED_KEYS(DPIPEL_DECLARE_SIGNED)
#undef DPIPEL_DECLARE_SIGNED

#define DPIPEL_DECLARE_TEXT(S, K, DEF, NEW) \
    virtual const char16_t* Get##S##K();    \
    virtual void Set##S##K(const char16_t* text);
    DPIPEL_TEXT_KEYS(DPIPEL_DECLARE_TEXT)
#undef DPIPEL_DECLARE_TEXT

    // Text keys whose defaults come from the system's folders: the temporary
    // folder, the user's cache folder, and a cache folder below the home folder (written with
    // "${HOME}", which the HLS client replaces by the variable's value).
    virtual const char16_t* GetCacheDiskFolder();
    virtual void SetCacheDiskFolder(const char16_t* text);
    virtual const char16_t* GetWebCacheDiskFolder();
    virtual void SetWebCacheDiskFolder(const char16_t* text);
    virtual const char16_t* GetWebHttpReferrer();
    virtual void SetWebHttpReferrer(const char16_t* text);
    virtual const char16_t* GetDebugRawDumpPath();
    virtual void SetDebugRawDumpPath(const char16_t* text);

#define DPIPEL_DECLARE_DIAG(K, DEF, MAX)      \
    virtual uint32_t GetDiagRxHistogram##K(); \
    virtual void SetDiagRxHistogram##K(uint32_t value);
    DPIPEL_DIAG_KEYS(DPIPEL_DECLARE_DIAG)
#undef DPIPEL_DECLARE_DIAG

    // Tries candidate 0, 1, ... until a file reads without a parse error;
    // stops with no file at the first candidate LocateFile refuses.
    bool Load();
    // A text for each configuration file the last Load found but could not read (no XML):
    // its path and why.
    const std::vector<std::string>& FilesNotRead() const { return notRead_; }
    // The file that was loaded ("" when none).
    Text LoadedPath() const;
    std::string LoadedPathUtf8() const;

    // The dump file's name for a stream tag: Debug/RawDumpPath with "%d"
    // replaced by the tag and "%%" by '%'. False (and no name) when the
    // pattern holds any other conversion.
    bool RawDumpFileName(int32_t tag, Text& name);

    // Sets every key that a new file lists, at its current value, in target.
    virtual void CopyNewFileKeysTo(TK::ConfigFile_Env<char16_t>& target);

protected:
    Text tempFolder_;
    Text webCacheFolder_;
    // Per user: the shared temporary folder would let others read or plant
    // cache files.
    Text sampleCacheFolder_;
    Text rawDumpPath_;
    TK::FilePathPtr loadedPath_;
    std::vector<std::string> notRead_;
};

}  // namespace DPIPEL
