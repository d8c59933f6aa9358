#pragma once
// The description of the cache server's settings for a settings user interface:
// two groups ("Cache", "Log") of parameters with title, help, type, limits, flags
// and enumerated values; look-up by group and key, checking of a new value, and the
// ConfigurationMap document.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <boost/system/error_code.hpp>

namespace KRVD::CONFIG {

enum ParamType : int { kScalar = 0, kString = 1, kBool = 2, kEnum = 3 };

// String flags: S and E are only reported; P: the value is a path that must
// exist; F: it must be a folder.
enum StringFlags : uint32_t { kFlagS = 1, kFlagP = 2, kFlagF = 4, kFlagE = 8 };

struct _enumEntry {
    const char* name;
    int32_t value;
};

class CParam {
public:
    CParam(const char* name, const char* title, const char* help, bool locked, bool restart)
        : name_(name), title_(title), help_(help), locked_(locked), restart_(restart) {}
    virtual ~CParam() = default;

    virtual bool HasContent() const { return true; }
    // All attributes, each as name="value" with a blank before it.
    virtual void WriteAttributes(std::ostream& out) const;
    // The help element and, for enums, the enums list, at the given level.
    virtual void WriteContent(std::ostream& out, int level) const;
    virtual int GetType() const = 0;
    const char* GetName() const { return name_; }
    const char* GetTitle() const { return title_; }
    const char* GetHelp() const { return help_; }
    bool IsLocked() const { return locked_; }
    bool NeedsRestart() const { return restart_; }
    // Scalars only.
    virtual int GetSize() const { return 0; }
    virtual bool IsSigned() const { return false; }
    // Strings only.
    virtual bool IsPath() const { return false; }
    virtual bool IsFolder() const { return false; }
    virtual bool FlagE() const { return false; }
    // Enums only.
    virtual const _enumEntry* GetEntries(size_t* count) const {
        *count = 0;
        return nullptr;
    }

protected:
    void WriteCommonAttributes(std::ostream& out) const;

private:
    const char* name_;
    const char* title_;
    const char* help_;
    bool locked_;
    bool restart_;
};

struct ParamGroup {
    const char* name;
    size_t count;
    const CParam* const* entries;
};

// The two groups, "Cache" (9 entries) then "Log" (3).
const ParamGroup* Groups(size_t* count);

// Success and the entry when the group is "Cache" or "Log" and has an entry
// of exactly that name; otherwise KRVD 18.
boost::system::error_code FindParameter(const std::string& group, const std::string& key,
                                        const CParam** entry = nullptr);

// Success when the value may be stored; an enumeration name is rewritten to
// its number, which is what the caller then stores. KRVD 18, 19, 22 or 23.
boost::system::error_code ValidateParameter(const std::string& group, const std::string& key,
                                            std::string& value);

// Scalars: an optional sign and decimal digits only, within the entry's
// width and limits (a '-' on an unsigned entry wraps modulo its width).
bool ValidateScalar(const CParam& entry, const std::string& value);

// The settings description as a ConfigurationMap document.
void WriteConfigurationMap(std::ostream& out);

}  // namespace KRVD::CONFIG
