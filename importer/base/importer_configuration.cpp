/*
 * Names where the importer's settings file may lie, derives the application code from the host
 * program's name, and writes a new settings file. LocateFile answers by candidate number and, for
 * candidate 0, may also store the code, so asking for a path can change the configuration.
 * Accessors are expanded from key lists, and CopyNewFileKeysTo runs the same lists to fill the
 * document WriteNewFile saves.
 */
#include "importer/base/importer_configuration.h"

#include <cstdio>
#include <sstream>

#include "platform/os/known_folders.h"
#include "platform/os/process_paths.h"
#include "toolkit/utf.h"

namespace {

// An address inside this module, to find the plug-in's own file.
void ModuleAnchor() {}

}  // namespace

ImporterConfiguration::ImporterConfiguration() = default;

// A folder set beforehand wins; otherwise the address of a function in this module leads to its
// own file, not the host program's.
std::string ImporterConfiguration::PluginFolder() const {
    if (!pluginFolder_.empty()) return pluginFolder_;
    return platform::FolderOf(platform::ModulePathOf(reinterpret_cast<const void*>(&ModuleAnchor)));
}

bool ImporterConfiguration::LocateFile(Text& path, int candidate) {
    const std::string host = platform::HostProgramPath();
    auto program = TK::FilePath_Impl::Create(TK::Utf8ToUtf16(host).c_str());
    const std::u16string hostFolder = TK::StringW::CStr(program->GetFolder());
    if (candidate == 0) {
        const std::u16string name = TK::StringW::CStr(program->GetBaseName());
        // Only the start of the name is compared, so "Adobe Premiere Pro Beta" matches too; 18 and
        // 19 are the literals' lengths and must change with them. Other names leave the code as it
        // was.
        if (name.compare(0, 18, u"Adobe Premiere Pro") == 0) {
            auto marker = TK::FilePath_Impl::Create(u"");
            marker->SetFolderAndName(hostFolder.c_str(), u"UIConfiguration.txt");
            TK::FilePath_Impl::AppendFolder(marker, u"Configuration");
            // MediaCache keeps its disk files only under code 2, so finding the marker rules that
            // out.
            SetApplicationCode(TK::FilePath_Impl::IsFile(marker) ? 3 : 2);
        } else if (name.compare(0, 19, u"Adobe Media Encoder") == 0) {
            SetApplicationCode(4);
        }
        auto file = TK::FilePath_Impl::Create(u"");
        file->SetFolderAndName(TK::Utf8ToUtf16(PluginFolder()).c_str(), u"ingestor.xml");
        path = TK::StringW::CStr(file->GetPath());
        return true;
    }
    if (candidate == 1) {
        auto file = TK::FilePath_Impl::Create(u"");
        file->SetFolderAndName(hostFolder.c_str(), u"ingestor.xml");
        TK::FilePath_Impl::AppendFolder(file, u"Plug-ins");
        TK::FilePath_Impl::AppendFolder(file, u"Common");
        path = TK::StringW::CStr(file->GetPath());
        return true;
    }
    return false;
}

const char16_t* ImporterConfiguration::GetWebHttpReferrer() {
    return GetString(u"Web", u"HttpReferrer", kDefaultReferrer);
}

// Method names and the section and key strings come from the same tokens, so renaming a list entry
// also changes what is read from the file.
#define IMPORTER_DEFINE_UNSIGNED(S, K, MIN, DEF, MAX, NEW)                      \
    uint32_t ImporterConfiguration::Get##S##K() {                               \
        return static_cast<uint32_t>(GetNumber(u## #S, u## #K, MIN, DEF, MAX)); \
    }                                                                           \
    void ImporterConfiguration::Set##S##K(uint32_t value) {                     \
        SetNumber(u## #S, u## #K, value);                                       \
    }
IMPORTER_UNSIGNED_KEYS(IMPORTER_DEFINE_UNSIGNED)
#undef IMPORTER_DEFINE_UNSIGNED

#define IMPORTER_DEFINE_TEXT(S, K, DEF, NEW)                      \
    const char16_t* ImporterConfiguration::Get##S##K() {          \
        return GetString(u## #S, u## #K, DEF);                    \
    }                                                             \
    void ImporterConfiguration::Set##S##K(const char16_t* text) { \
        SetString(u## #S, u## #K, text);                          \
    }
IMPORTER_TEXT_KEYS(IMPORTER_DEFINE_TEXT)
#undef IMPORTER_DEFINE_TEXT

void ImporterConfiguration::CopyNewFileKeysTo(TK::ConfigFile_Env<char16_t>& target) {
    PipelineConfiguration::CopyNewFileKeysTo(target);
#define IMPORTER_COPY_UNSIGNED(S, K, MIN, DEF, MAX, NEW) \
    if (NEW) target.SetNumber(u## #S, u## #K, Get##S##K());
    IMPORTER_UNSIGNED_KEYS(IMPORTER_COPY_UNSIGNED)
#undef IMPORTER_COPY_UNSIGNED
#define IMPORTER_COPY_TEXT(S, K, DEF, NEW) \
    if (NEW) target.SetString(u## #S, u## #K, Get##S##K());
    IMPORTER_TEXT_KEYS(IMPORTER_COPY_TEXT)
#undef IMPORTER_COPY_TEXT
}

ImporterConfiguration::SetupResult ImporterConfiguration::WriteNewFile(Text* path) {
    // A separate object keeps this one's own values out of the new file; only the plug-in folder
    // is carried over.
    ImporterConfiguration fresh;
    fresh.pluginFolder_ = pluginFolder_;
    if (fresh.Load()) {
        if (path) *path = fresh.LoadedPath();
        return SetupResult::FileExists;
    }
    Text target;
    fresh.LocateFile(target, 0);
    if (path) *path = target;
    TK::ConfigFile_Env<char16_t> document;
    document.Instance()->GetRootNode(u"PluginConfiguration");
    fresh.CopyNewFileKeysTo(document);
    std::ostringstream text;
    document.WriteDocument(text);
    const std::string bytes = text.str();
    // "x": never replace a file that is there.
    FILE* file = std::fopen(TK::Utf16ToUtf8(target).c_str(), "wbx");
    // A file that exists but did not load also ends here, since "x" makes fopen fail on it; path
    // is already set.
    if (file == nullptr) return SetupResult::NotWritten;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closed even after a short write, and checked because buffered bytes may fail only when
    // flushed here.
    const bool closed = std::fclose(file) == 0;
    return written && closed ? SetupResult::Written : SetupResult::NotWritten;
}

const char16_t* ImporterConfiguration::ApplicationCodeName(uint32_t code) {
    static const char16_t* const names[] = {u"Unknown", u"Premiere_CS4", u"Premiere_CS5",
                                            u"Premiere_CS5_ZQN", u"Adobe_AME"};
    // Codes from 5 up give "Unknown". The table's order must match the codes LocateFile sets: 4
    // gives "Adobe_AME".
    return code < 5 ? names[code] : names[0];
}
