/*
 * Holds the settings as constant objects listed in two group tables. Look-up and the XML document
 * both walk these tables, so an entry that is defined but not listed can be neither found nor
 * written. Checking a value finds its entry first and then branches on the entry's type; the
 * scalar and enum checks share one decimal parser, which reports sign and magnitude apart. For the
 * document, each entry's class supplies its own attributes and content between tags written by the
 * common loop.
 */
#include "stashd/config_params.h"

#include <cstring>
#include <filesystem>
#include <limits>

#include "protocols/stashd/krvd_error.h"

namespace KRVD::CONFIG {

namespace {

void Indent(std::ostream& out, int level) {
    for (int i = 0; i < level; ++i) out << "  ";
}

// The value is written as it stands, so names, titles and limits in the tables must not contain a
// double quote, '<' or '&'.
void Attribute(std::ostream& out, const char* name, const std::string& value) {
    out << ' ' << name << "=\"" << value << '"';
}

const char* TrueFalse(bool b) {
    return b ? "true" : "false";
}

// T is uint32_t or uint64_t. ValidateScalar chooses its cast from GetSize, so a further width
// would need its own branch there.
template <class T>
class CParamScalar : public CParam {
public:
    CParamScalar(const char* name, const char* title, const char* help, bool locked, bool restart,
                 T minimum, T defaultValue, T maximum)
        : CParam(name, title, help, locked, restart),
          minimum_(minimum),
          default_(defaultValue),
          maximum_(maximum) {}
    int GetType() const override { return kScalar; }
    int GetSize() const override { return static_cast<int>(sizeof(T) * 8); }
    bool IsSigned() const override { return false; }
    void WriteAttributes(std::ostream& out) const override {
        WriteCommonAttributes(out);
        Attribute(out, "type", "scalar");
        Attribute(out, "size", std::to_string(GetSize()));
        Attribute(out, "signed", "false");
        Attribute(out, "min", std::to_string(minimum_));
        Attribute(out, "default", std::to_string(default_));
        Attribute(out, "max", std::to_string(maximum_));
    }
    T Minimum() const { return minimum_; }
    T Maximum() const { return maximum_; }

private:
    T minimum_, default_, maximum_;
};

class CParamString : public CParam {
public:
    CParamString(const char* name, const char* title, const char* help, bool locked, bool restart,
                 uint32_t flags)
        : CParam(name, title, help, locked, restart), flags_(flags) {}
    int GetType() const override { return kString; }
    bool IsPath() const override { return flags_ & kFlagP; }
    bool IsFolder() const override { return flags_ & kFlagF; }
    bool FlagE() const override { return flags_ & kFlagE; }
    void WriteAttributes(std::ostream& out) const override {
        WriteCommonAttributes(out);
        Attribute(out, "type", "string");
        // Each flag gives one letter in the fixed order S, P, F, E, upper case when set. kFlagP |
        // kFlagE therefore becomes "sPfE".
        std::string letters;
        letters += (flags_ & kFlagS) ? 'S' : 's';
        letters += (flags_ & kFlagP) ? 'P' : 'p';
        letters += (flags_ & kFlagF) ? 'F' : 'f';
        letters += (flags_ & kFlagE) ? 'E' : 'e';
        Attribute(out, "flags", letters);
        // This blank ends up before the '>' that WriteConfigurationMap adds. The bool and enum
        // classes write it too; the scalar class does not.
        out << ' ';
    }

private:
    uint32_t flags_;
};

class CParamBool : public CParam {
public:
    CParamBool(const char* name, const char* title, const char* help, bool locked, bool restart,
               bool defaultValue)
        : CParam(name, title, help, locked, restart), default_(defaultValue) {}
    int GetType() const override { return kBool; }
    void WriteAttributes(std::ostream& out) const override {
        WriteCommonAttributes(out);
        Attribute(out, "type", "bool");
        // The default is reported as a word, while ValidateParameter takes a new value only as "0"
        // or "1".
        Attribute(out, "default", TrueFalse(default_));
        out << ' ';
    }

private:
    bool default_;
};

// Keeps a pointer to the caller's entries and copies nothing, so the array must live as long as
// this object and count must not exceed its length.
class CParamEnum : public CParam {
public:
    CParamEnum(const char* name, const char* title, const char* help, bool locked, bool restart,
               const _enumEntry* entries, size_t count, int32_t defaultValue)
        : CParam(name, title, help, locked, restart),
          entries_(entries),
          count_(count),
          default_(defaultValue) {}
    int GetType() const override { return kEnum; }
    const _enumEntry* GetEntries(size_t* count) const override {
        *count = count_;
        return entries_;
    }
    void WriteAttributes(std::ostream& out) const override {
        WriteCommonAttributes(out);
        Attribute(out, "type", "enum");
        // The width is a literal because entry values are int32_t; GetSize is not overridden and
        // still returns 0 for enums.
        Attribute(out, "size", "32");
        Attribute(out, "signed", "true");
        Attribute(out, "default", std::to_string(default_));
        out << ' ';
    }
    void WriteContent(std::ostream& out, int level) const override {
        // The base class writes the help element first, and the enums list follows it at the same
        // level.
        CParam::WriteContent(out, level);
        Indent(out, level);
        out << "<enums>\n";
        for (size_t i = 0; i < count_; ++i) {
            Indent(out, level + 1);
            out << "<enum";
            Attribute(out, "val", std::to_string(entries_[i].value));
            Attribute(out, "name", entries_[i].name);
            out << "/>\n";
        }
        Indent(out, level);
        out << "</enums>\n";
    }

private:
    const _enumEntry* entries_;
    size_t count_;
    int32_t default_;
};

// The values of these entries match the StorageMode enumeration in cache_storage.h. The lengths of
// both arrays, 2 and 6, are repeated by hand in kStorageMode and kLogFilter below, and the last
// argument there is a default value, not an index: 1 is "Sparse" and 2 is "warning".
const _enumEntry kStorageModes[] = {{"Sequential", 0}, {"Sparse", 1}};
const _enumEntry kLogLevels[] = {{"fatal", 0}, {"error", 1}, {"warning", 2},
                                 {"info", 3},  {"debug", 4}, {"trace", 5}};

// The two booleans are locked, then restart. Only this entry and kSocket are locked.
const CParamString kDiskFolder("DiskFolder", "Cache Storage Location",
                               "The path to the cache storage folder", true, true,
                               kFlagP | kFlagF | kFlagE);
const CParamString kSocket("Socket", "Cache Socket Location", "The path to the cache local socket",
                           true, true, kFlagP | kFlagE);
const CParamBool kExitOnZeroClients("ExitOnZeroClients", "Exit when no clients",
                                    "Does the server shut down when no client are connected?",
                                    false, true, true);
// The last three numbers are minimum, default and maximum: here 1 to 50 is accepted and 6 is
// reported as the default.
const CParamScalar<uint32_t> kSessionThreads(
    "SessionThreads", "Worker thread count",
    "The number of worker threads available to service inbound requests", false, true, 1, 6, 50);
const CParamScalar<uint32_t> kClientIdleTimeout(
    "ClientIdleTimeoutSeconds", "Client Idle Timeout (s)",
    "The number of seconds the Server waits before shutting down", false, true, 0, 80, 3600);
const CParamScalar<uint32_t> kStreamFlushDelay(
    "StreamFlushDelaySeconds", "Idle stream flush timer (s)",
    "The number of seconds the Server waits before flushing a cached stream", false, true, 0, 40,
    3600);
// The two water marks are the only entries marked as needing no restart.
const CParamScalar<uint64_t> kHighWater("HighWaterMB", "High Water (Mb)",
                                        "The disk usage the cache server tries to stay below",
                                        false, false, 100, 10000, 500000);
const CParamScalar<uint64_t> kLowWater("LowWaterMB", "Low Water (Mb)",
                                       "The disk usage the cache server tries to drop to", false,
                                       false, 100, 5000, 500000);
const CParamEnum kStorageMode("StorageMode", "Cache Storage mode",
                              "Controls how media data is stored", false, true, kStorageModes, 2,
                              1);
const CParamString kLogFolder("Folder", "Log output folder", "The path to the log output folder",
                              false, true, kFlagP | kFlagF | kFlagE);
const CParamEnum kLogFilter("Filter", "Log verbosity", "Restricts the type of logging messages",
                            false, true, kLogLevels, 6, 2);
const CParamScalar<uint32_t> kLogRotation("Rotation", "Max Log Files",
                                          "Max number of log files to retain", false, true, 1, 5,
                                          50);

// The order here is the order of the parameters in the document.
const CParam* const kCacheEntries[] = {
    &kDiskFolder,       &kSocket,    &kExitOnZeroClients, &kSessionThreads, &kClientIdleTimeout,
    &kStreamFlushDelay, &kHighWater, &kLowWater,          &kStorageMode};
const CParam* const kLogEntries[] = {&kLogFolder, &kLogFilter, &kLogRotation};
// The counts 9 and 3 bound every walk over the entries, so they must change together with the
// arrays above.
const ParamGroup kGroups[] = {{"Cache", 9, kCacheEntries}, {"Log", 3, kLogEntries}};

// An optional sign and decimal digits only; the magnitude must fit 64 bits.
bool ParseDecimal(const std::string& text, bool& negative, uint64_t& magnitude) {
    size_t i = 0;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Catches both an empty text and a lone sign.
    if (i == text.size()) return false;
    magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. With magnitude
        // 1844674407370955161, a next digit of 5 gives exactly the 64-bit maximum and passes,
        // while 6 lowers the bound to 1844674407370955160 and fails.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    return true;
}

bool ValidateSigned32(const std::string& text, int32_t& value) {
    bool negative;
    uint64_t magnitude;
    if (!ParseDecimal(text, negative, magnitude)) return false;
    if (!negative && magnitude > 0x7FFFFFFFull) return false;
    // The negative side reaches one further than the positive: -2147483648 is accepted, 2147483648
    // is not.
    if (negative && magnitude > 0x80000000ull) return false;
    // The negation is done in 64 bits because 2147483648 has no positive int32_t form.
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                     : static_cast<int32_t>(magnitude);
    return true;
}

boost::system::error_code ValidatePath(const CParam& entry, const std::string& value) {
    // A string entry without the path flag accepts any text.
    if (!entry.IsPath()) return {};
    std::error_code ec;
    // The error_code overload reports a failed query through ec instead of throwing, and such a
    // failure ends up as PathDoesNotExist, like an empty value or a missing path.
    const auto status = std::filesystem::status(value, ec);
    if (value.empty() || ec || !std::filesystem::exists(status)) return PathDoesNotExist;
    // Existence was settled above, so a plain file given for a folder gets its own error. kSocket
    // has no folder flag and skips this test.
    if (entry.IsFolder() && !std::filesystem::is_directory(status)) return PathIsNotAFolder;
    return {};
}

// Tries the names first, by exact case, and replaces a match with its number: for the log filter,
// "debug" becomes "4". Other text must be a signed 32-bit number equal to one of the entry values,
// and is then left as typed.
boost::system::error_code ValidateEnum(const CParam& entry, std::string& value) {
    size_t count = 0;
    const _enumEntry* entries = entry.GetEntries(&count);
    for (size_t i = 0; i < count; ++i) {
        if (value == entries[i].name) {
            value = std::to_string(entries[i].value);
            return {};
        }
    }
    int32_t number;
    if (!ValidateSigned32(value, number)) return InvalidParameterValue;
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].value == number) return {};
    }
    return InvalidParameterValue;
}

}  // namespace

void CParam::WriteCommonAttributes(std::ostream& out) const {
    Attribute(out, "name", name_);
    Attribute(out, "title", title_);
    Attribute(out, "locked", TrueFalse(locked_));
    Attribute(out, "restart", TrueFalse(restart_));
}

void CParam::WriteAttributes(std::ostream& out) const {
    WriteCommonAttributes(out);
}

void CParam::WriteContent(std::ostream& out, int level) const {
    Indent(out, level);
    out << "<help>" << help_ << "</help>\n";
}

const ParamGroup* Groups(size_t* count) {
    *count = std::size(kGroups);
    return kGroups;
}

boost::system::error_code FindParameter(const std::string& group, const std::string& key,
                                        const CParam** entry) {
    for (const ParamGroup& g : kGroups) {
        if (group != g.name) continue;
        for (size_t i = 0; i < g.count; ++i) {
            if (key == g.entries[i]->GetName()) {
                // The result is written only on a match, and a caller that just asks whether the
                // parameter exists may pass null.
                if (entry) *entry = g.entries[i];
                return {};
            }
        }
    }
    return UnknownParameterID;
}

// The entry must be a scalar, because its type is not checked before the casts below.
bool ValidateScalar(const CParam& entry, const std::string& value) {
    bool negative;
    uint64_t magnitude;
    if (!ParseDecimal(value, negative, magnitude)) return false;
    const int bits = entry.GetSize();
    // Shifting a 64-bit value by 64 is undefined, so the full width gets its mask separately.
    const uint64_t mask = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    if (magnitude > mask) return false;
    // Wraps a negative number within the entry's width before the limits apply. For a 32-bit entry
    // "-1" becomes 4294967295, above the limit of 50 for SessionThreads, while "-4294967246"
    // becomes 50 and is accepted.
    const uint64_t number = negative ? (uint64_t(0) - magnitude) & mask : magnitude;
    // The width stands in for the template type: 32 means CParamScalar<uint32_t>, and anything
    // else is taken as the uint64_t form.
    if (bits == 32) {
        const auto& scalar = static_cast<const CParamScalar<uint32_t>&>(entry);
        return number >= scalar.Minimum() && number <= scalar.Maximum();
    }
    const auto& scalar = static_cast<const CParamScalar<uint64_t>&>(entry);
    return number >= scalar.Minimum() && number <= scalar.Maximum();
}

boost::system::error_code ValidateParameter(const std::string& group, const std::string& key,
                                            std::string& value) {
    const CParam* entry = nullptr;
    // Past this line entry is set, since FindParameter succeeds only after storing it.
    if (auto ec = FindParameter(group, key, &entry)) return ec;
    switch (entry->GetType()) {
        case kScalar:
            return ValidateScalar(*entry, value) ? boost::system::error_code()
                                                 : boost::system::error_code(InvalidParameterValue);
        case kString:
            return ValidatePath(*entry, value);
        case kBool:
            return value == "0" || value == "1" ? boost::system::error_code()
                                                : boost::system::error_code(InvalidParameterValue);
        case kEnum:
            // This is the one branch that may rewrite the caller's value.
            return ValidateEnum(*entry, value);
        default:
            return {};
    }
}

void WriteConfigurationMap(std::ostream& out) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<ConfigurationMap>\n";
    for (const ParamGroup& group : kGroups) {
        Indent(out, 1);
        out << "<Group";
        Attribute(out, "name", group.name);
        out << " >\n";
        for (size_t i = 0; i < group.count; ++i) {
            const CParam& entry = *group.entries[i];
            Indent(out, 2);
            out << "<Parameter";
            // Attributes go inside the still open tag, so they must be written before the '>' and
            // the content after it.
            entry.WriteAttributes(out);
            out << ">\n";
            entry.WriteContent(out, 3);
            Indent(out, 2);
            out << "</Parameter>\n";
        }
        Indent(out, 1);
        out << "</Group>\n";
    }
    out << "</ConfigurationMap>\n";
}

}  // namespace KRVD::CONFIG
