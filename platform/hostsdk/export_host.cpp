/*
 * Answers an exporter's suite calls from one process-wide host object. The exporter gets the basic
 * suite through the standard parameters, asks it for tables by name and version, and the functions
 * in those tables read and write the current host: its parameter store, source description, stop
 * state and the record of suites held. The other direction runs through the host's own methods,
 * which set a stored parameter from text, with a reason when the text is refused, and print values
 * back. A host must have been created by Reset or Get before a suite function that uses it is
 * called.
 */
#include "platform/hostsdk/export_host.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/hostsdk/export_suites.h"

namespace hostsdk {

namespace {

// Owned here and replaced by Reset. The suite functions dereference it without a null check.
ExportHost* host = nullptr;

// A null name becomes the empty key, because building a std::string from a null pointer is
// undefined.
std::string Key(const char* name) {
    return name != nullptr ? std::string(name) : std::string();
}

// ---- Export Param Suite
Result CreateMultiGroup(std::int32_t, std::int32_t* index) {
    if (index != nullptr) *index = 0;
    return kSuccess;
}
Result AddGroup(std::int32_t, std::int32_t, const char*, const char* id, const char16_t*,
                std::int32_t, std::int32_t, std::int32_t) {
    host->groups.push_back(Key(id));
    return kSuccess;
}
Result AddParameter(std::int32_t, std::int32_t, const char* group, const NewParameterRecord* info) {
    if (info == nullptr) return -1;
    // The length is bounded by the array, so an identifier that fills it without a terminator is
    // still read within its limits.
    const std::string id(info->identifier, strnlen(info->identifier, sizeof info->identifier));
    // An identifier added twice reuses its entry: group, type, flags and value are overwritten,
    // the display name and choices stay, and `order` lists it once more.
    HostParam& p = host->params[id];
    p.group = Key(group);
    p.type = info->paramType;
    p.flags = info->flags;
    p.value = info->value;
    host->order.push_back(id);
    return kSuccess;
}
Result SetDisplayName(std::int32_t, std::int32_t, const char* id, const char16_t* name) {
    HostParam* p = host->Find(Key(id));
    if (p != nullptr) p->name = name != nullptr ? name : u"";
    return kSuccess;  // groups are named the same way
}
Result SetParameterVersion(std::int32_t, std::int32_t version) {
    host->paramsVersion = version;
    return kSuccess;
}
Result GetValue(std::int32_t, std::int32_t, const char* id, ValueRecord* value) {
    HostParam* p = host->Find(Key(id));
    if (p == nullptr || value == nullptr) return -1;
    *value = p->value;
    return kSuccess;
}
Result SetValue(std::int32_t, std::int32_t, const char* id, const ValueRecord* value) {
    HostParam* p = host->Find(Key(id));
    if (p == nullptr || value == nullptr) return -1;
    // The record is stored whole, with its range fields, and is not compared with the choices or
    // the range; that comparison belongs to SetFromText with `offeredOnly`.
    p->value = *value;
    return kSuccess;
}
Result ClearValueList(std::int32_t, std::int32_t, const char* id) {
    HostParam* p = host->Find(Key(id));
    if (p == nullptr) return -1;
    p->list.clear();
    return kSuccess;
}
Result AddListEntry(std::int32_t, std::int32_t, const char* id, const ValueRecord* value,
                    const char16_t* label) {
    HostParam* p = host->Find(Key(id));
    if (p == nullptr || value == nullptr) return -1;
    p->list.emplace_back(*value, label != nullptr ? label : u"");
    return kSuccess;
}
const ExportParamSuite kParamSuite = {CreateMultiGroup,    AddGroup, AddParameter, SetDisplayName,
                                      SetParameterVersion, GetValue, SetValue,     ClearValueList,
                                      AddListEntry};

// ---- Export Info Suite
Result GetSourceProperty(std::int32_t, std::int32_t key, SourceProperty* d) {
    // The record is reset before the switch, so a key fills in one field and the others hold their
    // defaults. An unknown key gives -1 with the record already reset.
    if (d == nullptr) return -1;
    *d = SourceProperty{};
    const SourceSequence& s = host->source;
    switch (key) {
        case kSourceVideoWidth:
            d->intValue = s.width;
            break;
        case kSourceVideoHeight:
            d->intValue = s.height;
            break;
        case kSourceVideoFrameRate:
            // Ticks per frame, not frames per second: the default source gives 30000000 * 1001 /
            // 30000 = 1001000.
            d->timeValue = s.frameTicks;
            break;
        case kSourcePixelAspectNumerator:
            d->intValue = s.aspectNum;
            break;
        case kSourcePixelAspectDenominator:
            d->intValue = s.aspectDen;
            break;
        case kSourceAudioChannelType:
            d->intValue = s.channelType;
            break;
        case kSourceAudioChannelCount:
            d->intValue = s.channelCount;
            break;
        case kSourceAudioSampleRate:
            d->floatValue = 48000.0;
            break;
        case kSourceHasVideo:
            d->intValue = 1;
            break;
        case kSourceHasAudio:
            d->intValue = s.channelCount > 0 ? 1 : 0;
            break;
        // These succeed with the record just as it was reset.
        case kSourceVideoFieldType:
        case kSourceAlpha:
            break;
        case kSourceTimecode:
            return exportside::TimecodeRecord(d);
        default:
            return -1;
    }
    return kSuccess;
}
const ExportInfoSuite kInfoSuite = {GetSourceProperty};

Result GetTicksPerSecond(Ticks* ticks) {
    if (ticks == nullptr) return -1;
    *ticks = kHostTicksPerSecond;
    return kSuccess;
}
const TimeSuite kTimeSuite = {GetTicksPerSecond};

void* Allocate(std::uint32_t size) {
    // The block comes back zero-filled, and it must return through Free, which pairs calloc with
    // std::free.
    return std::calloc(1, size);
}
void Free(void* pointer) {
    // Goes before the free: afterwards the allocator may hand the same address out for another
    // block.
    exportside::Forget(pointer);
    std::free(pointer);
}
const MemoryManagerSuite kMemorySuite = {Allocate, Free};

Result ReportProgress(std::int32_t, float share) {
    ExportStop& stop = host->stop;
    // The order of the tests matters. ClaimDone is asked only when no stop was requested and the
    // share has reached 1.0; if it then returns false, the final report is answered as aborted
    // too. A report of 0.5 without a requested stop succeeds and claims nothing.
    if (stop.Requested() || (share >= 1.0f && !stop.ClaimDone())) return kExportAborted;
    return kSuccess;
}
const ExportProgressSuite kProgressSuite = {ReportProgress};

void* ParentWindow() {
    return nullptr;
}
const WindowSuite kWindowSuite = {ParentWindow};

Result ReleaseVideoRender(std::int32_t, std::uint32_t) {
    return kSuccess;
}
const SequenceRenderSuite kRenderSuite = {ReleaseVideoRender};

Result ReleaseString(std::int32_t) {
    return kSuccess;
}
const StringSuite kStringSuite = {ReleaseString};

Result ClipRenderAvailable(std::int32_t, std::int32_t* supported) {
    if (supported != nullptr) *supported = 0;
    return kSuccess;
}
const ClipRenderSuite kClipSuite = {ClipRenderAvailable};

// The table pointer has lost its type, so name and version together are what tell the caller which
// structure to cast it to.
struct SuiteEntry {
    const char* name;
    std::int32_t version;
    const void* table;
};
// Name and version must both match exactly; a different version of a listed suite is not found.
// The tables have static storage, so a pointer handed out outlives a Reset of the host.
const SuiteEntry kSuites[] = {
    {"MediaCore Export Param Suite", 7, &kParamSuite},
    {"Premiere Memory Manager Suite", 4, &kMemorySuite},
    {"MediaCore Export Progress Suite", 2, &kProgressSuite},
    {"MediaCore Export File Suite", 2, &exportside::kFileSuite},
    {"MediaCore Export Info Suite", 1, &kInfoSuite},
    {"MediaCore Exporter Utility Suite", 1, &exportside::kUtilitySuite},
    {"Premiere Time Suite", 1, &kTimeSuite},
    {"Premiere Error Suite", 3, &exportside::kErrorSuite},
    {"Premiere Window Suite", 1, &kWindowSuite},
    {"MediaCore Sequence Render Suite", 6, &kRenderSuite},
    {"MediaCore Sequence Audio Suite", 2, &exportside::kAudioSuite},
    {"MediaCore StringSuite", 1, &kStringSuite},
    {"Premiere Clip Render Suite", 3, &kClipSuite},
    {"Premiere PPix Suite", 1, &exportside::kPPixSuite},
    {"Premiere PPix 2 Suite", 3, &exportside::kPPix2Suite},
    {"Captioning Suite", 3, &exportside::kCaptionSuite},
};

// Kept apart from -1, which the two functions below return for null arguments.
constexpr Result kNoSuchSuite = -2;

// The output is nulled before any lookup, so a refused or unknown suite leaves no stale pointer.
// Refusals come before the table and so also apply to names it lacks. With `noParamSuite` the
// parameter suite reports success with a null table, and is recorded neither as acquired nor as
// held.
Result AcquireSuite(const char* name, std::int32_t version, const void** suite) {
    if (name == nullptr || suite == nullptr) return -1;
    *suite = nullptr;
    const std::string key(name);
    const auto refused = host->refuse.find(key);
    if (refused != host->refuse.end()) return refused->second;
    for (const SuiteEntry& e : kSuites) {
        if (key != e.name || version != e.version) continue;
        if (key == "MediaCore Export Param Suite" && host->noParamSuite) return kSuccess;
        *suite = e.table;
        host->acquired.push_back(key);
        // `held` is a set, not a count: after two acquisitions of one suite the first release
        // removes it and a second gets kNoSuchSuite, while `acquired` shows both.
        host->held.insert(key);
        return kSuccess;
    }
    return kNoSuchSuite;
}

Result ReleaseSuite(const char* name, std::int32_t) {
    if (name == nullptr) return -1;
    const std::string key(name);
    const auto refused = host->refuseRelease.find(key);
    // A refused release leaves the suite in `held` and out of `released`.
    if (refused != host->refuseRelease.end()) return refused->second;
    if (host->held.erase(key) == 0) return kNoSuchSuite;
    host->released.push_back(key);
    return kSuccess;
}

BasicSuite basicSuite = {AcquireSuite, ReleaseSuite};

BasicSuite* GetBasicSuite() {
    return host->noBasicSuite ? nullptr : &basicSuite;
}

}  // namespace

// Deletes the previous host, so references from Reset or Get, pointers from Find and the
// Standard() record taken earlier are all invalid afterwards.
ExportHost& ExportHost::Reset() {
    delete host;
    host = new ExportHost();
    host->standard_.interfaceVersion = 10;
    host->standard_.GetBasicSuite = &GetBasicSuite;
    return *host;
}

ExportHost& ExportHost::Get() {
    return host != nullptr ? *host : Reset();
}

// The pointer goes straight into the map; adding other parameters does not move it, but a Reset
// ends its life.
HostParam* ExportHost::Find(const std::string& id) {
    const auto it = params.find(id);
    return it != params.end() ? &it->second : nullptr;
}

namespace {

// Fifteen significant digits print any 32-bit whole number without an exponent and keep 0.1 as
// "0.1", where seventeen would show its binary rounding.
std::string NumberText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Why `v` is not a value the parameter offers (one of its choices, within its range, 0 or
// 1 for a switch); empty when it is.
std::string NotOffered(const HostParam& p, const ValueRecord& v) {
    const bool whole = p.type == kParamInt32 || p.type == kParamBool;
    // Other types, such as frame rates and strings, pass unchecked even if they have a list.
    if (!whole && p.type != kParamFloat64) return {};
    // A double holds every 32-bit integer exactly, so whole and floating values can share the
    // comparisons below.
    auto number = [&](const ValueSlot& slot) {
        return whole ? static_cast<double>(slot.intValue) : slot.floatValue;
    };
    const double value = number(v.value);
    // Where choices exist they alone decide, and the range is not looked at. With choices 1
    // labelled "Low" and 2 without a label, the value 5 gives "it is none of its 2 choices: 1
    // (Low), 2".
    if (!p.list.empty()) {
        std::string choices;
        for (const auto& [choice, label] : p.list) {
            if (number(choice.value) == value) return {};
            choices += (choices.empty() ? "" : ", ") + NumberText(number(choice.value));
            if (!label.empty()) choices += " (" + Narrow(label.c_str()) + ")";
        }
        return "it is none of its " + std::to_string(p.list.size()) + " choices: " + choices;
    }
    if (p.type == kParamBool) {
        return value == 0 || value == 1 ? std::string() : "it is neither 0 (off) nor 1 (on)";
    }
    // The limits come from the stored parameter. They count only when the minimum is below the
    // maximum, so a range of 0 to 0 means no limit.
    const double least = number(p.value.rangeMin);
    const double most = number(p.value.rangeMax);
    if (least < most && (value < least || value > most))
        return "it lies outside " + NumberText(least) + " to " + NumberText(most);
    return {};
}

}  // namespace

// Parses into a copy of the stored record and writes it back only at the end, so a refusal leaves
// the parameter as it was. `why` is written only on refusal.
bool ExportHost::SetFromText(const std::string& id, const std::string& text, std::string* why,
                             bool offeredOnly) {
    auto refuse = [why](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    HostParam* p = Find(id);
    if (p == nullptr) return refuse("the exporter has no such setting");
    // A number is its digits alone, as the importer's settings take them: a blank before or
    // after one (which strtoll and strtod would skip) is refused, and said, since it cannot
    // be seen in the text.
    const bool numeric = p->type == kParamBool || p->type == kParamInt32 ||
                         p->type == kParamTicksFrameRate || p->type == kParamFloat64;
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // Empty text has to skip this test, since front() and back() need a character; the parsers
    // below refuse it because they consume nothing.
    if (numeric && !text.empty() && (blank(text.front()) || blank(text.back()))) {
        return refuse(
            std::string(p->type == kParamFloat64 ? "it is no finite number"
                                                 : "it is no whole number") +
            (blank(text.front()) ? ": it begins with a blank" : ": it ends with a blank"));
    }
    char* end = nullptr;
    ValueRecord v = p->value;
    switch (p->type) {
        case kParamBool:
        case kParamInt32: {
            // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE
            // would otherwise refuse a good number.
            errno = 0;
            const long long n = std::strtoll(text.c_str(), &end, 10);
            if (end == text.c_str() || *end != 0) return refuse("it is no whole number");
            // Out of 32 bits is refused, not wrapped into another value.
            if (errno == ERANGE || n < std::numeric_limits<std::int32_t>::min() ||
                n > std::numeric_limits<std::int32_t>::max()) {
                // A setting of choices names them.
                v.value.intValue = n < 0 ? std::numeric_limits<std::int32_t>::min()
                                         : std::numeric_limits<std::int32_t>::max();
                // The clamped value serves only to get the more helpful reason and is never
                // stored. "3000000000" becomes 2147483647 here, and a setting with choices then
                // lists them.
                const std::string offered = offeredOnly ? NotOffered(*p, v) : std::string();
                return refuse(offered.empty() ? std::string("it lies outside 32 bits") : offered);
            }
            v.value.intValue = static_cast<std::int32_t>(n);
            break;
        }
        case kParamFloat64: {
            const double d = std::strtod(text.c_str(), &end);
            // The finite test refuses "inf" and "nan", which strtod accepts, and "1e999", which it
            // turns into infinity.
            if (end == text.c_str() || *end != 0 || !std::isfinite(d))
                return refuse("it is no finite number");
            v.value.floatValue = d;
            break;
        }
        case kParamTicksFrameRate: {
            errno = 0;
            const long long n = std::strtoll(text.c_str(), &end, 10);
            if (end == text.c_str() || *end != 0 || errno == ERANGE)
                return refuse("it is no whole number of 64 bits");
            v.value.timeValue = n;
            break;
        }
        case kParamString: {
            // The comparison keeps one unit free for the terminator written below.
            if (text.size() >= static_cast<std::size_t>(kTextUnits))
                return refuse("it is longer than 255 characters");
            std::size_t i = 0;
            // Each byte becomes one unit. The cast stops a signed char from extending its sign:
            // 0xE9 is stored as 0x00E9, not 0xFFE9.
            for (; i < text.size(); ++i) v.text[i] = static_cast<unsigned char>(text[i]);
            v.text[i] = 0;
            break;
        }
        default:
            return refuse("the setting takes no text");
    }
    if (offeredOnly) {
        const std::string offered = NotOffered(*p, v);
        if (!offered.empty()) return refuse(offered);
    }
    v.hasValue = 1;
    p->value = v;
    return true;
}

std::string ExportHost::ValueText(const HostParam& p) const {
    char text[64];
    const ValueRecord& v = p.value;
    switch (p.type) {
        case kParamBool:
        case kParamInt32:
            // Unlike NumberText, the floating form below uses %g with six digits, so 1234567
            // prints as 1.23457e+06: a text for display, not for exact return through SetFromText.
            std::snprintf(text, sizeof text, "%d", v.value.intValue);
            break;
        case kParamFloat64:
            std::snprintf(text, sizeof text, "%g", v.value.floatValue);
            break;
        case kParamTicksFrameRate:
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v.value.timeValue));
            break;
        case kParamRatio:
            std::snprintf(text, sizeof text, "%d:%d", v.value.ratioValue.numerator,
                          v.value.ratioValue.denominator);
            break;
        case kParamString:
            // Returned directly, since a string value can be longer than the 64-byte buffer.
            return "\"" + Narrow(v.text) + "\"";
        default:
            return "?";
    }
    return text;
}

// Null gives an empty string. Each unit from 0x80 up becomes one '?', so a character stored as a
// surrogate pair shows as two.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

}  // namespace hostsdk
