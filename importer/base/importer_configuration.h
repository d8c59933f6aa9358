#pragma once
// The importer object's configuration: where "ingestor.xml" is looked for (beside
// the plug-in, then in the host's common plug-in folder), the host application's
// code derived from the host program's name, and the importer front's own keys.

#include <cstdint>
#include <string>

#include "importer/base/pipeline_configuration.h"

class ImporterConfiguration : public DPIPEL::PipelineConfiguration {
public:
    // What a set-up request did.
    enum class SetupResult { FileExists, Written, NotWritten };

    ImporterConfiguration();
    ~ImporterConfiguration() override = default;

    // Candidate 0 derives Application/Code from the host program's name and
    // names "ingestor.xml" in the plug-in's folder; candidate 1 names it in
    // the host's "Plug-ins/Common" folder.
    bool LocateFile(Text& path, int candidate) override;
    // An http URL naming the importer, unless the file sets one.
    const char16_t* GetWebHttpReferrer() override;

#define IMPORTER_DECLARE_UNSIGNED(S, K, MIN, DEF, MAX, NEW) \
    virtual uint32_t Get##S##K();                           \
    virtual void Set##S##K(uint32_t value);
    IMPORTER_UNSIGNED_KEYS(IMPORTER_DECLARE_UNSIGNED)
#undef IMPORTER_DECLARE_UNSIGNED

#define IMPORTER_DECLARE_TEXT(S, K, DEF, NEW) \
    virtual const char16_t* Get##S##K();      \
    virtual void Set##S##K(const char16_t* text);
    IMPORTER_TEXT_KEYS(IMPORTER_DECLARE_TEXT)
#undef IMPORTER_DECLARE_TEXT

    void CopyNewFileKeysTo(TK::ConfigFile_Env<char16_t>& target) override;

    // The host's set-up request: when no file loads, writes a new
    // "ingestor.xml" beside the plug-in with every new-file key at its value,
    // never replacing a file that is there. path receives the loaded or the
    // written file.
    SetupResult WriteNewFile(Text* path = nullptr);

    // The folder the plug-in module lies in (the folder of the module that
    // holds this code unless set, for tests).
    void SetPluginFolder(const std::string& utf8Folder) {
        pluginFolder_ = utf8Folder;
    }
    std::string PluginFolder() const;

    // "Unknown", "Premiere_CS4", "Premiere_CS5", "Premiere_CS5_ZQN", "Adobe_AME".
    static const char16_t* ApplicationCodeName(uint32_t code);

    static constexpr const char16_t* kDefaultReferrer = u"http://ingestor.zel.local/";

private:
    std::string pluginFolder_;
};
