/*
 * Splits a path into folder and name at the separator and joins them again on request. Setters
 * replace the parts and empty the cached full text, which GetPathText rebuilds when next asked.
 * Members that touch the parts hold the process-wide file-path lock. Those taking a Handle detach
 * it first, so other holders keep the old path, while the plain member setters change the object
 * for everyone who shares it.
 */
#include "toolkit/file_path.h"

#include <filesystem>
#include <system_error>

#include "platform/os/process_paths.h"

namespace TK {

FilePath_Impl::FilePath_Impl() : CObjSharedLock(&FilePathLock()) {}

FilePath_Impl::FilePath_Impl(const char16_t* path) : CObjSharedLock(&FilePathLock()) {
    SetPath(path);
}

FilePath_Impl::FilePath_Impl(const FilePath_Impl& other)
    : CObjSharedLock(other),
      separator_(other.separator_),
      folder_(other.folder_),
      name_(other.name_) {}

FilePath_Impl::Handle FilePath_Impl::Create(char16_t separator, const char16_t* path) {
    auto* p = new FilePath_Impl();
    // Must come before SetPath, which splits at this character: with ':' the text "a:b" gives
    // folder "a" and name "b", with the default it would all be the name.
    p->separator_ = separator;
    p->SetPath(path);
    return Handle(p);
}

FilePath_Impl::Handle FilePath_Impl::FromProgramModule() {
    const std::string path = platform::ExecutablePath();
    Handle out(new FilePath_Impl());
    if (!path.empty()) out->SetPath(Utf8ToUtf16(path).c_str());
    return out;
}

FilePath_Impl::Handle FilePath_Impl::FromModule(const void* addressInModule) {
    // A null address skips the module lookup and ends in the empty path.
    const std::string path = addressInModule ? platform::ModulePathOf(addressInModule) : "";
    Handle out(new FilePath_Impl());
    if (!path.empty()) out->SetPath(Utf8ToUtf16(path).c_str());
    return out;
}

// The caller holds the file-path lock. All three strings are reset first, so a null text leaves an
// empty path rather than the old parts.
void FilePath_Impl::SplitLocked(const StringWPtr& text) {
    folder_ = StringW::Create(u"");
    name_ = StringW::Create(u"");
    path_ = StringW::Create(u"");
    if (!text) return;
    const std::u16string& s = *text;
    const size_t at = s.rfind(separator_);
    if (at == std::u16string::npos) {
        name_ = text;
        return;
    }
    // The separator itself goes into neither part: "/usr/lib/a.so" has its last one at 8, giving
    // "/usr/lib" and "a.so".
    folder_ = StringW::Create(s.data(), at);
    name_ = StringW::Create(s.data() + at + 1, s.size() - at - 1);
}

void FilePath_Impl::SetPath(const char16_t* text) {
    SetPath(StringW::Create(text));
}

void FilePath_Impl::SetPath(const StringWPtr& text) {
    CSGuard guard(FilePathLock());
    SplitLocked(text);
}

void FilePath_Impl::SetFolderAndName(const char16_t* folder, const char16_t* name) {
    CSGuard guard(FilePathLock());
    std::u16string f = folder ? folder : u"";
    // BuildPathLocked adds its own separator, so "data/" and "a.txt" would otherwise join as
    // "data//a.txt".
    if (!f.empty() && f.back() == separator_) f.pop_back();
    folder_ = StringW::Create(f.c_str());
    name_ = StringW::Create(name);
    path_.Destroy();
}

void FilePath_Impl::AppendFolder(Handle& path, const char16_t* part) {
    AppendFolder(path, StringW::Create(part));
}

void FilePath_Impl::AppendFolder(Handle& path, const StringWPtr& part) {
    // Detaching may put another object in the handle, so path is dereferenced only afterwards.
    MakeUnique(path);
    CSGuard guard(FilePathLock());
    if (StringW::GetLength(path->folder_) != 0) {
        StringW::AppendChar(path->folder_, path->separator_);
        StringW::Append(path->folder_, StringW::CStr(part), StringW::GetLength(part));
    } else {
        // With no folder yet, the part is taken as it is, without a leading separator.
        path->folder_ = part;
    }
    path->path_.Destroy();
}

void FilePath_Impl::SetFileName(Handle& path, const StringWPtr& name) {
    MakeUnique(path);
    CSGuard guard(FilePathLock());
    path->name_ = name;
    path->path_.Destroy();
}

void FilePath_Impl::SetName(Handle& path, const char16_t* name) {
    SetFileName(path, StringW::Create(name));
}

// Only the text after the last dot is replaced: "a.tar.gz" with "zip" becomes "a.tar.zip", and
// "readme" with "txt" becomes "readme.txt". A null extension leaves the name ending in its dot.
void FilePath_Impl::SetExtension(const char16_t* extension) {
    CSGuard guard(FilePathLock());
    std::u16string name = StringW::CStr(name_);
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) {
        name.resize(dot + 1);
    } else {
        name.push_back(u'.');
    }
    if (extension) name += extension;
    name_ = StringW::Create(name.c_str());
    path_.Destroy();
}

StringWPtr FilePath_Impl::GetFolder() const {
    // The returned handle is made under the lock, before another thread's setter can replace the
    // member.
    CSGuard guard(FilePathLock());
    return folder_;
}

StringWPtr FilePath_Impl::GetFileName() const {
    CSGuard guard(FilePathLock());
    return name_;
}

StringWPtr FilePath_Impl::GetBaseName() const {
    CSGuard guard(FilePathLock());
    if (!name_) return StringWPtr();
    const std::u16string& name = *name_;
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) return name_;
    // Only the last dot counts: "a.tar.gz" gives "a.tar", and ".profile" gives an empty base name.
    return StringW::Create(name.data(), dot);
}

StringWPtr FilePath_Impl::BuildPathLocked() const {
    // The appends below must change only out; folder_ has to keep its text, since this is also
    // called from const getters.
    StringWPtr out = folder_;
    if (StringW::GetLength(name_) != 0) {
        if (StringW::GetLength(out) != 0) StringW::AppendChar(out, separator_);
        StringW::Append(out, StringW::CStr(name_), StringW::GetLength(name_));
    }
    return out;
}

StringWPtr FilePath_Impl::GetPath() const {
    CSGuard guard(FilePathLock());
    return BuildPathLocked();
}

// The pointer belongs to path_, so it must not be used after a setter has run or the object is
// gone.
const char16_t* FilePath_Impl::GetPathText() {
    CSGuard guard(FilePathLock());
    if (StringW::GetLength(path_) == 0) {
        StringWPtr built = BuildPathLocked();
        // A private copy, so the cached text never changes under the caller.
        path_ = StringW::Create(StringW::CStr(built), StringW::GetLength(built));
    }
    return StringW::CStr(path_);
}

std::string FilePath_Impl::GetPathUtf8() const {
    // Holding its own handle, the conversion can run after GetPath has released the lock.
    StringWPtr full = GetPath();
    return Utf16ToUtf8(StringW::CStr(full), StringW::GetLength(full));
}

bool FilePath_Impl::IsFile(const Handle& path) {
    if (!path) return false;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable path gives false instead of an
    // exception. Symbolic links are followed.
    return std::filesystem::is_regular_file(path->GetPathUtf8(), ec);
}

}  // namespace TK
