// The job text: every entry of the document in order, inputs opened at the
// end of their element, outputs opened after the job-level values reached
// the parameters.
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contract/attribute_set_interface.h"
#include "framework/core/xml_element.h"
#include "jobengine/mud.h"
#include "jobengine/mud_input_check.h"
#include "jobengine/mud_job_tables.h"
#include "jobengine/mud_results.h"
#include "jobengine/mud_source.h"

using namespace KelixResult;

namespace {

// A job-level value: its element, the parameter it goes to, the code of a
// second or refused value. Listed in the order the parameters are written.
struct JobValue {
    const char* path;
    const char* parameter;
    // Returned both for a value given twice and for one the parameters refuse.
    std::int32_t code;
};

// A row's position is also its index in JobReading::values, so both loops over the table find the
// right slot by the same number.
constexpr JobValue kJobValues[] = {
    {"job/muxprofile", "MUXPROFILE", kRemuxBadMuxProfile},
    {"job/videotype", "VIDEOTYPE", kRemuxBadVideoType},
    {"job/audiotype", "AUDIOTYPE", kRemuxBadAudioType},
    {"job/audiotrackmode", "AUDIOTRACKMODE", kRemuxBadAudioTrackMode},
    {"job/audiobitrate", "AUDIOBITRATE", kRemuxBadAudioBitRate},
    {"job/frameorigin", "FRAMEORIGIN", kRemuxBadFrameOrigin},
    {"job/frameduration", "FRAMEDURATION", kRemuxBadFrameDuration},
    {"job/framecount", "FRAMECOUNT", kRemuxBadFrameCount},
    {"job/h264processing", "H264PROCESSING", kRemuxBadH264Processing},
};
constexpr std::size_t kJobValueCount = sizeof kJobValues / sizeof kJobValues[0];

// Stores a value that is the first of its kind; false for a second one.
bool StoreOnce(std::optional<std::string>& slot, const char* value) {
    // An empty element counts as given: an empty value followed by another is refused as a second
    // one.
    if (slot.has_value()) return false;
    slot.emplace(value);
    return true;
}

// Seconds as an unsigned decimal without anything after the digits, not 0,
// and small enough that its milliseconds fit the sources' signed waits.
bool ParseTimeout(const std::string& text, std::uint32_t& seconds) {
    // The limit of 10 characters is what lets stoull run without an overflow exception: the
    // largest text, 9999999999, fits an unsigned long long. Leading zeros count towards it, so
    // "0000000030" is 30 but one more zero is refused. Signs, blanks and fractions fail the digit
    // test.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long value = std::stoull(text);
    // Compared while still in the wide type; narrowing first could turn a large number into a
    // small one that passes.
    if (value == 0 || value > MUDSOURCE::kMaxTimeoutSeconds) return false;
    seconds = static_cast<std::uint32_t>(value);
    return true;
}

// What the children of one input element have given so far. An optional without a value means the
// element was absent, which differs from present but empty.
struct InputReading {
    std::optional<std::string> type;
    std::optional<std::string> url;
    // Each language element of the input, joined with commas.
    std::optional<std::string> languages;
    std::optional<std::string> timeout;
};

struct OutputReading {
    std::optional<std::string> type;
    std::optional<std::string> url;
};

}  // namespace

// The state of one pass over the job text. The input and output members hold only the element
// being read and are emptied when it ends; the values and outputs gather over the whole job.
struct MUD::JobReading {
    InputReading input;
    OutputReading output;
    std::optional<std::string> values[kJobValueCount];
    // Type text and URL in document order, the type still with any ":profile" part.
    std::vector<std::pair<std::string, std::string>> outputs;
};

namespace {

// The job text's blanks (XML white space): the reader trims an element's text of them
// at its ends, and a value after "mxf:" in an output's type is trimmed alike.
bool IsBlank(char c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

// Text of blanks alone gives "", since begin then meets end. For " mxf " begin stops at 1 and end
// at 4, which leaves "mxf".
std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool Is(const XMLPATHVALUE* entry, const char* path) {
    return std::strcmp(entry->pathText, path) == 0;
}

// What is wrong with an entry that gave "bad XML syntax" in a text that parsed: the code
// alone reads as a fault of the XML. Its value is not shown (an element's text may be a URL
// with a password).
std::string BadEntryText(const XMLPATHVALUE* entry) {
    // Covers a null entry too, so the caller can pass on whatever it was given.
    if (entry == nullptr || entry->pathText == nullptr || entry->pathText[0] == 0)
        return "the job text has an entry without a name";
    const std::string path = entry->pathText;
    // The root is the part before the first slash: "foo/bar/baz" is reported as <foo>, and a path
    // without a slash is taken whole. The slash in the comparison keeps "jobs" from passing as
    // "job".
    if (path != "job" && path.compare(0, 4, "job/") != 0)
        return "the job text's root element is <" + path.substr(0, path.find('/')) +
               ">, not <job>";
    // These three are containers, known names that fail only by carrying text; any other path that
    // gets here is an unknown name.
    if (path == "job" || path == "job/input" || path == "job/output")
        return path + " holds text of its own; it takes elements only";
    return path + ": a job takes no element or attribute of that name";
}

std::int32_t ReadInputEntry(InputReading& input, const XMLPATHVALUE* entry) {
    const char* value = entry->valueText;
    if (Is(entry, "job/input/type")) return StoreOnce(input.type, value) ? kOk : kRemuxBadInputType;
    if (Is(entry, "job/input/url")) return StoreOnce(input.url, value) ? kOk : kRemuxBadInputUrl;
    if (Is(entry, "job/input/timeout"))
        return StoreOnce(input.timeout, value) ? kOk : kRemuxBadInputTimeout;
    // Unlike the other values, languages may repeat and accumulate: "en" and then "de" become
    // "en,de". The comma is added only once there is text before it.
    if (Is(entry, "job/input/language") || Is(entry, "job/input/languages")) {
        if (!input.languages.has_value()) input.languages.emplace();
        if (!input.languages->empty()) input.languages->push_back(',');
        input.languages->append(value);
        return kOk;
    }
    // An unknown child name; OnElements turns this code into a message with the entry's path.
    return kRemuxBadXmlSyntax;
}

std::int32_t ReadOutputEntry(OutputReading& output, const XMLPATHVALUE* entry) {
    const char* value = entry->valueText;
    if (Is(entry, "job/output/type"))
        return StoreOnce(output.type, value) ? kOk : kRemuxBadOutputType;
    if (Is(entry, "job/output/url")) return StoreOnce(output.url, value) ? kOk : kRemuxBadOutputUrl;
    return kRemuxBadXmlSyntax;
}

}  // namespace

// Relies on an element's entry coming after those of its children: "job/input" is the signal that
// its type, URL and the rest are complete. The first negative result ends the reading, by which
// time earlier inputs have already been handed to AddTypedSource.
std::int32_t MUD::OnElements(const char*, XMLPATHVALUE* const* entries, std::size_t count) {
    JobReading job;
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const XMLPATHVALUE* entry = entries[i];
            // Must come first, since the comparisons below read both texts without checking for
            // null.
            if (entry == nullptr || entry->pathText == nullptr || entry->valueText == nullptr) {
                jobTextFailureText_ = BadEntryText(entry);
                return kRemuxBadXmlSyntax;
            }
            const bool empty = entry->valueText[0] == 0;
            // Stays as it is when no row of the job values matches, which is how an unknown name
            // is refused.
            std::int32_t result = kRemuxBadXmlSyntax;
            if (Is(entry, "job")) {
                result = empty ? kOk : kRemuxBadXmlSyntax;
            } else if (Is(entry, "job/input")) {
                result = empty ? OpenInput(job) : kRemuxBadXmlSyntax;
            } else if (Is(entry, "job/output")) {
                result = empty ? RecordOutput(job) : kRemuxBadXmlSyntax;
            } else if (std::strncmp(entry->pathText, "job/input/", 10) == 0) {
                result = ReadInputEntry(job.input, entry);
            } else if (std::strncmp(entry->pathText, "job/output/", 11) == 0) {
                result = ReadOutputEntry(job.output, entry);
            } else {
                for (std::size_t v = 0; v < kJobValueCount; ++v) {
                    if (!Is(entry, kJobValues[v].path)) continue;
                    // Only stored here. A job value may stand after the inputs and outputs in the
                    // text, so the values are applied once the whole text is read.
                    result = StoreOnce(job.values[v], entry->valueText) ? kOk : kJobValues[v].code;
                    if (result < 0)
                        jobTextFailureText_ = std::string(kJobValues[v].path) +
                                              ": given twice; a job takes one value";
                    break;
                }
            }
            // Other codes keep the text already set, such as the one for a value given twice.
            if (result == kRemuxBadXmlSyntax) jobTextFailureText_ = BadEntryText(entry);
            if (result < 0) return result;
        }
        std::int32_t result = ApplyJobValues(job);
        if (result < 0) return result;
        // Comes before the outputs are opened, so the members already hold the job's values when
        // sinks are added.
        ReadBackJobValues();
        // Found only after the whole text was read, so the inputs have been opened by then.
        if (job.outputs.empty()) return kRemuxNoOutput;
        return OpenOutputs(job.outputs);
    } catch (const std::bad_alloc&) {
        return kRemuxOutOfMemory;
    }
}

std::int32_t MUD::OpenInput(JobReading& job) {
    InputReading input = std::move(job.input);
    // The reset is needed: a moved-from optional still has a value, and the next input's first URL
    // would be refused as a second one. It happens before any check, so a refused input leaves
    // nothing behind either.
    job.input = InputReading{};
    // A missing type is passed as null, for which FindInput finds no row, so it is refused like an
    // unknown type.
    const MUDTABLES::InputRow* row =
        MUDTABLES::FindInput(input.type ? input.type->c_str() : nullptr);
    if (row == nullptr) return kRemuxBadInputType;
    if (!input.url.has_value()) return kRemuxBadInputUrl;
    // A caption source takes no language. Language elements that are all empty and joined to
    // nothing are let through.
    if (row->kind == MUDTABLES::kCaptionSource && input.languages.has_value() &&
        !input.languages->empty())
        return kRemuxSpuriousLanguage;
    // Stands when no timeout element was given; an empty one is refused by ParseTimeout and does
    // not fall back to this.
    std::uint32_t timeout = kDefaultTimeoutSeconds;
    if (input.timeout.has_value() && !ParseTimeout(*input.timeout, timeout))
        return kRemuxBadInputTimeout;
    // Null says that no language element was given, as distinct from an empty text.
    const char* languages = input.languages.has_value() ? input.languages->c_str() : nullptr;
    return AddTypedSource(row->type, input.url->c_str(), languages, timeout);
}

// Only checks and keeps the output; OpenOutputs splits the type and looks it up later, so an
// unknown type is reported after the job values were applied.
std::int32_t MUD::RecordOutput(JobReading& job) {
    OutputReading output = std::move(job.output);
    // Reset for the same reason as in OpenInput: moved-from optionals would count as given.
    job.output = OutputReading{};
    if (!output.type.has_value() || output.type->empty()) return kRemuxBadOutputType;
    if (!output.url.has_value() || output.url->empty()) return kRemuxBadOutputUrl;
    job.outputs.emplace_back(std::move(*output.type), std::move(*output.url));
    return kOk;
}

// Goes in table order, not document order, and stops at the first refusal; values written before
// it stay in the parameters.
std::int32_t MUD::ApplyJobValues(const JobReading& job) {
    for (std::size_t v = 0; v < kJobValueCount; ++v) {
        // A value the job does not name leaves its parameter as it was.
        if (!job.values[v].has_value()) continue;
        // A profile no writer has would be written as the first of its codings' group.
        if (std::strcmp(kJobValues[v].parameter, "MUXPROFILE") == 0) {
            const std::string unknown = MUDINPUTCHECK::UnknownProfile(*job.values[v]);
            if (!unknown.empty()) {
                jobTextFailureText_ = std::string(kJobValues[v].path) + ": " + unknown;
                return kJobValues[v].code;
            }
        }
        if (parameters_->SetString(kJobValues[v].parameter, job.values[v]->c_str()) < 0)
            return kJobValues[v].code;
    }
    return kOk;
}

// Values go in as text and come back as numbers, so the conversion is left to the parameters. It
// asks for each name, not just those the job gave, and a member whose parameter gives no number
// keeps its value.
void MUD::ReadBackJobValues() {
    std::int32_t value = 0;
    if (parameters_->GetNumeric("VIDEOTYPE", &value) >= 0) videoType_ = value;
    if (parameters_->GetNumeric("AUDIOTYPE", &value) >= 0) audioType_ = value;
    if (parameters_->GetNumeric("AUDIOTRACKMODE", &value) >= 0) audioTrackMode_ = value;
    if (parameters_->GetNumeric("H264PROCESSING", &value) >= 0) h264Processing_ = value;
    // For these four the members also record that a value is there, so a 0 that was set can be
    // told from none.
    const std::pair<const char*, OptionalValue*> optional[] = {
        {"AUDIOBITRATE", &audioBitRate_},
        {"FRAMEORIGIN", &frameOrigin_},
        {"FRAMEDURATION", &frameDuration_},
        {"FRAMECOUNT", &frameCount_},
    };
    for (const auto& [name, slot] : optional) {
        if (parameters_->GetNumeric(name, &value) >= 0) *slot = OptionalValue{value, true};
    }
}

// Opens the outputs in document order and stops at the first failure; those before it have been
// added by then.
std::int32_t MUD::OpenOutputs(const std::vector<std::pair<std::string, std::string>>& outputs) {
    std::int32_t result = kOk;
    for (const auto& [typeText, url] : outputs) {
        std::string type = typeText;
        std::optional<std::string> profile;
        // Split at the first colon only: "mxf:A:B" asks for the profile "A:B", which is refused as
        // unknown.
        const std::size_t colon = type.find(':');
        if (colon != std::string::npos) {
            // Each part as <muxprofile> would take it: " mxf : H264_AAC " is mxf and H264_AAC.
            profile = Trimmed(type.substr(colon + 1));
            type = Trimmed(type.substr(0, colon));
            // A colon with nothing after it is refused too, since the empty name is no profile.
            // Leaving the colon out is the way to ask for none.
            const std::string unknown = MUDINPUTCHECK::UnknownProfile(*profile);
            if (!unknown.empty()) {
                jobTextFailureText_ = "job/output/type: " + unknown;
                return kRemuxBadMuxProfile;
            }
        }
        const MUDTABLES::OutputRow* row = MUDTABLES::FindOutput(type.c_str());
        if (row == nullptr) return kRemuxBadOutputType;
        // Null when the type had no colon, so that the sink can tell no profile from a named one.
        result = AddTypedSink(row->type, url.c_str(), profile ? profile->c_str() : nullptr);
        if (result < 0) return result;
        // Set only once the sink was added, and one such output is enough; later ones of other
        // types do not clear it.
        if (row->hlsFamily) hlsOutput_ = true;
    }
    return result;
}
