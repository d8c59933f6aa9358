/*
 * Reads XML configuration text into a node tree, answers section/key lookups on it and writes it
 * back as Parameter lines. BasicXMLFile_I::Read feeds expat, whose callbacks return to
 * ConfigFile_I: a Parameter element becomes a value of the section that is open, and other
 * elements go on to the tree class. The parser must exist before Parse, and its error must be
 * fetched before it is freed. ConfigFile_Env holds the document by a counted handle, parses into a
 * copy that it swaps in on success, and detaches a shared document before a text is set. For
 * output, the tree's Write drives XMLFormatter.
 */
#include "toolkit/xml_config.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/os/calendar_time.h"
#include "platform/os/file_io.h"

namespace TK {

namespace {

// '0'-'9' 0-9, 'A'-'Z' and 'a'-'z' 10-35, '+' 62, '/' 63; -1 for the rest.
int DigitValue(uint32_t c) {
    // Both letter cases give the same digit, so 0xfF and 0xFF are equal. The caller refuses a
    // digit that is not below its radix, which also keeps '+' and '/' out of numbers.
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 10);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Reads the sign and digits apart, so that the signed and unsigned parsers share one overflow
// check. The text must be a number from its first character to its last: a blank, a '+' or a
// trailing unit gives nullopt, and so does null, which lets an absent key pass straight through.
template <class Ch>
std::optional<uint64_t> ParseMagnitude(const Ch* p, bool allowSign, bool& negative) {
    negative = false;
    if (p == nullptr) return std::nullopt;
    if (allowSign && *p == Ch('-')) {
        negative = true;
        ++p;
    }
    size_t length = 0;
    while (p[length] != Ch(0)) ++length;
    unsigned radix = 10;
    // The sign is already behind p, so "-0x10" is hexadecimal too. A bare "0x" passes here, finds
    // no digit and is refused at the end.
    if (length > 1 && p[0] == Ch('0') && (p[1] == Ch('x') || p[1] == Ch('X'))) {
        radix = 16;
        p += 2;
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (; *p != Ch(0); ++p) {
        const int d = DigitValue(static_cast<uint32_t>(*p));
        if (d < 0 || static_cast<unsigned>(d) >= radix) break;
        // Tests before multiplying, since the product could wrap unnoticed. With radix 10 and
        // value 1844674407370955161, a next digit 5 gives exactly the 64-bit maximum and passes;
        // for 6 the bound drops to 1844674407370955160 and the text is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / radix) {
            return std::nullopt;  // does not fit: no number rather than a wrapped one
        }
        value = value * radix + static_cast<uint64_t>(d);
        ++digits;
    }
    if (digits == 0 || *p != Ch(0)) return std::nullopt;
    return value;
}

// The negative range reaches one further than the positive: "-9223372036854775808" is accepted,
// the same digits without the sign are not. Subtracting in unsigned arithmetic gives the right
// bits for that lowest value, where negating a signed one would overflow.
template <class Ch>
std::optional<int64_t> ParseSigned(const Ch* text) {
    bool negative;
    auto magnitude = ParseMagnitude(text, true, negative);
    if (!magnitude) return std::nullopt;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative) {
        if (*magnitude > limit) return std::nullopt;
        return static_cast<int64_t>(*magnitude);
    }
    if (*magnitude > limit + 1) return std::nullopt;
    return static_cast<int64_t>(uint64_t(0) - *magnitude);
}

template <class Ch>
std::basic_string<Ch> Ascii(const char* text) {
    std::basic_string<Ch> out;
    for (; *text; ++text) out.push_back(static_cast<Ch>(*text));
    return out;
}

}  // namespace

// Signs are not allowed here, so "-5" is no number at all rather than a wrapped one; negative only
// satisfies the shared signature.
std::optional<uint64_t> ParseUnsignedText(const char16_t* text) {
    bool negative;
    return ParseMagnitude(text, false, negative);
}
std::optional<uint64_t> ParseUnsignedText(const char* text) {
    bool negative;
    return ParseMagnitude(text, false, negative);
}
std::optional<int64_t> ParseSignedText(const char16_t* text) {
    return ParseSigned(text);
}
std::optional<int64_t> ParseSignedText(const char* text) {
    return ParseSigned(text);
}

// --- BasicXMLFile_I ---

template <class Ch>
uint32_t BasicXMLFile_I<Ch>::Read(std::istream& in) {
    uint32_t result = 0x20000000u;
    if (!this->CreateParser(nullptr)) return kXmlParseError;
    // GetRootNode would create a root named "Root" in an empty tree, and the document's own top
    // element would then be merged into that node instead of giving the root its name.
    this->current_ = this->HasRoot() ? this->GetRootNode() : nullptr;
    this->parents_.clear();
    this->state_ = 0;
    // The whole text goes to expat in one call: expat scans an unfinished token again
    // from its start at each later call, so a long start tag (many attributes) fed in
    // small blocks costs time quadratic in its length.
    std::string text;
    char buffer[65536];
    for (;;) {
        in.read(buffer, sizeof(buffer));
        const auto n = static_cast<size_t>(in.gcount());
        if (n == 0) break;
        text.append(buffer, n);
    }
    // The text goes in as not final, and an empty final call then tells expat that the input is
    // over; only that call can report a document that stops too early.
    bool failed = !this->Parse(text.data(), text.size(), false);
    if (!failed && !this->Parse(nullptr, 0, true)) {
        // An input without any element (empty, blanks, a declaration only)
        // leaves the document as it was; anything else that ends early or
        // breaks the syntax is a failure.
        failed = !(this->state_ == 0 && this->ErrorCode() == ExpatWrapper::NoElementsError());
    }
    readError_.clear();
    if (failed) {
        result = kXmlParseError;
        // Line and cause come from the live parser, so they are taken before FreeParser.
        readError_ = "line " + std::to_string(this->ErrorLine()) + ": " + this->ErrorText();
    }
    this->FreeParser();
    return result;
}

template <class Ch>
void BasicXMLFile_I<Ch>::CopyFrom(const BasicXMLFile_I& other) {
    this->CopyTreeFrom(other);
}

// Sections are direct children of the root; a null section counts as an empty name. A missing
// section is made only with create, otherwise the result is null, which the value lookups accept.
// The root itself is made in either case when the tree is empty.
template <class Ch>
typename BasicXMLFile_I<Ch>::Node* BasicXMLFile_I<Ch>::Section(const Ch* section, bool create) {
    Node* root = this->GetRootNode();
    const Text name(section ? section : Text().c_str());
    Node* node = this->FindChild(root, name);
    if (node == nullptr && create) node = this->AddChild(root, name);
    return node;
}

// As in the other section/key methods, key must not be null, because a Text is built from it.
template <class Ch>
bool BasicXMLFile_I<Ch>::HasKey(const Ch* section, const Ch* key) {
    return this->FindValue(Section(section, false), Text(key));
}

// Clamps the stored number but hands out the default as it is. With minimum 1, default 5 and
// maximum 10, "20" gives 10, "0" gives 1, and "abc", "-3" or an absent key gives 5.
template <class Ch>
uint64_t BasicXMLFile_I<Ch>::GetNumber(const Ch* section, const Ch* key, uint64_t minimum,
                                       uint64_t defaultValue, uint64_t maximum) {
    const Ch* text = this->FindValueText(Section(section, false), Text(key));
    const auto value = ParseUnsignedText(text);
    if (!value) return defaultValue;
    if (*value < minimum) return minimum;
    if (*value > maximum) return maximum;
    return *value;
}

// Same rules as GetNumber, but a leading '-' is read, so "-3" is clamped against the limits
// instead of giving the default.
template <class Ch>
int64_t BasicXMLFile_I<Ch>::GetSignedNumber(const Ch* section, const Ch* key, int64_t minimum,
                                            int64_t defaultValue, int64_t maximum) {
    const Ch* text = this->FindValueText(Section(section, false), Text(key));
    const auto value = ParseSignedText(text);
    if (!value) return defaultValue;
    if (*value < minimum) return minimum;
    if (*value > maximum) return maximum;
    return *value;
}

template <class Ch>
const Ch* BasicXMLFile_I<Ch>::GetString(const Ch* section, const Ch* key, const Ch* defaultValue) {
    const Ch* text = this->FindValueText(Section(section, false), Text(key));
    return text ? text : defaultValue;
}

template <class Ch>
void BasicXMLFile_I<Ch>::SetString(const Ch* section, const Ch* key, const Ch* text) {
    this->SetValue(Section(section, true), Text(key), text);
}

template <class Ch>
void BasicXMLFile_I<Ch>::SetNumber(const Ch* section, const Ch* key, uint64_t value) {
    SetString(section, key, Tree::DecimalText(value, false).c_str());
}

template <class Ch>
void BasicXMLFile_I<Ch>::SetSignedNumber(const Ch* section, const Ch* key, int64_t value) {
    // The lowest int64_t has no positive counterpart, so its magnitude is formed in unsigned
    // arithmetic: -5 gives 5, and the lowest value gives 9223372036854775808. DecimalText puts the
    // sign back.
    const uint64_t magnitude =
        value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    SetString(section, key, Tree::DecimalText(magnitude, value < 0).c_str());
}

// A lookup creates no path nodes: a missing component, or a null or empty path, gives the default.
// Only the upper limit is applied.
template <class Ch>
uint64_t BasicXMLFile_I<Ch>::GetPathNumber(const Ch* path, const Ch* key, uint64_t defaultValue,
                                           uint64_t maximum) {
    Node* node = nullptr;
    if (!this->FindPath(path, node, false)) return defaultValue;
    const auto value = ParseUnsignedText(this->FindValueText(node, Text(key)));
    if (!value) return defaultValue;
    return *value > maximum ? maximum : *value;
}

// Missing nodes on the way are created; with a null or empty path nothing is stored.
template <class Ch>
void BasicXMLFile_I<Ch>::SetPathNumber(const Ch* path, const Ch* key, uint64_t value) {
    Node* node = nullptr;
    if (this->FindPath(path, node, true)) this->SetNumberValue(node, Text(key), value);
}

// --- ConfigFile_I ---

template <class Ch>
void ConfigFile_I<Ch>::StartElement(const char* name, const char** attributes) {
    // State 1 means that the root has been met, so a root element that is itself called Parameter
    // is still treated as an element. A Parameter opens no node, and current_ stays at the
    // enclosing section.
    if (this->state_ == 1 && std::strcmp(name, "Parameter") == 0) {
        // A Parameter's name and value attributes, in whichever order a
        // writer put them; a Parameter without both is ignored.
        const char* key = nullptr;
        const char* value = nullptr;
        for (const char** a = attributes; a && a[0] && a[1]; a += 2) {
            if (!key && std::strcmp(a[0], "name") == 0) key = a[1];
            if (!value && std::strcmp(a[0], "value") == 0) value = a[1];
        }
        if (key && value && this->current_) {
            const Text k = Base::FromUtf8(key, std::char_traits<char>::length(key));
            const Text v = Base::FromUtf8(value, std::char_traits<char>::length(value));
            // A failed insertion marks a key met before in the same node. ReadDocument parses into
            // a new object whose sets start empty, so overriding a key copied from the earlier
            // document is not counted as a repeat.
            if (!seen_keys_.emplace(this->current_, k).second) repeated_keys_.push_back(PathOf(k));
            this->SetValue(this->current_, k, v.c_str());
        }
        return;
    }
    if (this->state_ == 1 && this->current_ != nullptr) {
        // A section below the root: its keys join those of an earlier one of its name.
        const Text n = Base::FromUtf8(name, std::char_traits<char>::length(name));
        // The path is taken before the name is pushed; afterwards PathOf would list the section
        // twice.
        if (!seen_sections_.emplace(this->current_, n).second) repeated_sections_.push_back(PathOf(n));
        path_.push_back(n);
    }
    Base::StartElement(name, attributes);
}

template <class Ch>
void ConfigFile_I<Ch>::EndElement(const char* name) {
    // The start of a Parameter opened no node, so its end must close none. Passed on, it would
    // move current_ up to the parent and put the following keys in the wrong section.
    if (this->state_ == 1 && std::strcmp(name, "Parameter") == 0) return;
    if (this->state_ == 1 && !path_.empty()) path_.pop_back();
    Base::EndElement(name);
}

// Joins the open sections and the name with '/', leaving out the root: with A and B open, k gives
// "A/B/k".
template <class Ch>
typename ConfigFile_I<Ch>::Text ConfigFile_I<Ch>::PathOf(const Text& name) const {
    Text path;
    for (const Text& part : path_) {
        path += part;
        path += Ch('/');
    }
    return path + name;
}

template <class Ch>
uint32_t ConfigFile_I<Ch>::WriteConfiguration(std::ostream& out) {
    // A formatter of its own for each write, so that no indentation is carried over from an
    // earlier one.
    XMLFormatter formatter;
    return this->Write(out, formatter);
}

template <class Ch>
void ConfigFile_I<Ch>::XMLFormatter::Indent(std::ostream& out) {
    for (int i = 0; i < this->depth_; ++i) out << "  ";
}

// Converts to UTF-8 whatever Ch is, which is what the declaration in WriteHeader promises.
template <class Ch>
void ConfigFile_I<Ch>::XMLFormatter::Put(std::ostream& out, const Ch* text) {
    out << XMLNodeTree_I<Ch>::ToUtf8(Text(text));
}

// Works out the calendar from a count of days, with the zone offset already added. Day 59 of 1970,
// counted from 0, passes January (31) and February (28), leaving 0 days in month index 2, which
// prints as 03/01.
template <class Ch>
std::string ConfigFile_I<Ch>::XMLFormatter::LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    const int64_t offset = platform::LocalOffsetSeconds(static_cast<int64_t>(now));
    int64_t seconds = static_cast<int64_t>(now) + offset;
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder; it is moved
    // into the day before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int year = 1970;
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    while (days >= (leap(year) ? 366 : 365)) days -= leap(year++) ? 366 : 365;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    for (; month < 12; ++month) {
        const int length = lengths[month] + (month == 1 && leap(year) ? 1 : 0);
        if (days < length) break;
        days -= length;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%2.2d/%2.2d %2.2d:%2.2d:%2.2d", month + 1,
                  static_cast<int>(days) + 1, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

template <class Ch>
void ConfigFile_I<Ch>::XMLFormatter::WriteHeader(std::ostream& out, size_t) {
    out << "<?xml version=\"1.0\""
        << " encoding=\"UTF-8\""
        << "?>" << std::endl;
    out << "<!-- " << LocalTimeText() << " -->" << std::endl;
}

// The depth rises after the tag is written, so the contents are indented one step further;
// CloseElement lowers it first, and both tags line up.
template <class Ch>
void ConfigFile_I<Ch>::XMLFormatter::OpenElement(std::ostream& out, const Text& name, size_t) {
    Indent(out);
    out << "<";
    Put(out, this->Escape(name));
    out << ">" << std::endl;
    ++this->depth_;
}

// Escape returns a buffer that its next call overwrites, so the name must be written out before
// the value is escaped.
template <class Ch>
void ConfigFile_I<Ch>::XMLFormatter::WriteParameter(std::ostream& out, const Text& name,
                                                    const Text& value) {
    Indent(out);
    out << "<Parameter name=\"";
    Put(out, this->Escape(name));
    out << "\" value=\"";
    Put(out, this->Escape(value));
    out << "\" />" << std::endl;
}

template <class Ch>
void ConfigFile_I<Ch>::XMLFormatter::CloseElement(std::ostream& out, const Text& name, size_t) {
    --this->depth_;
    Indent(out);
    out << "</";
    Put(out, this->Escape(name));
    out << ">" << std::endl;
}

// The tree's Write calls this after every document; the sample appears only when there was no top
// element. Its group is commented out, so reading it back gives a root without keys.
template <class Ch>
void ConfigFile_I<Ch>::XMLFormatter::WriteEmptyTemplate(std::ostream& out, size_t count) {
    if (count != 0) return;
    out << "<Configuration>" << std::endl;
    out << "<!-- <Group> -->" << std::endl;
    out << "<!--     <Parameter name=\"Enable\" value=\"1\" /> -->" << std::endl;
    out << "<!-- </Group> -->" << std::endl;
    out << "</Configuration>" << std::endl;
}

// --- ConfigFile_Env ---

template <class Ch>
void ConfigFile_Env<Ch>::MakeUnique() {
    // Counts the references and copies under the document's lock. The handle is switched only
    // after Unlock, because giving up its reference earlier could end the document while it is
    // still locked.
    Document* document = Instance();
    Document* copy = nullptr;
    document->Lock();
    if (document->GetRefCount() >= 2) {
        copy = new Document();
        copy->CopyFrom(*document);
    }
    document->Unlock();
    if (copy) document_ = Ptr<Document>(copy);
}

template <class Ch>
uint32_t ConfigFile_Env<Ch>::ReadDocument(std::istream& in) {
    // The copy starts with the present contents, so new input adds to them. Other holders of the
    // old document keep it unchanged, and on failure the handle stays where it was while the error
    // text is still taken over.
    Ptr<Document> trial(new Document());
    trial->CopyFrom(*Instance());
    const uint32_t result = trial->Read(in);
    readError_ = trial->ReadError();
    if (result == 0x20000000u) document_ = trial;
    return result;
}

template <class Ch>
bool ConfigFile_Env<Ch>::ReadFile(const std::string& utf8Path) {
    // Only a regular file: a FIFO would hold the read for ever.
    int fd = -1;
    if (platform::file::OpenRegularForReading(utf8Path, &fd) != 0) return false;
    std::string bytes;
    char block[4096];
    std::int64_t n = 0;
    while ((n = platform::file::Read(fd, block, sizeof block)) > 0)
        bytes.append(block, static_cast<size_t>(n));
    platform::file::Close(fd);
    // The loop ends on 0 at the end of the file and on a negative result for an error; a partly
    // read file is not parsed. The descriptor is closed by then in both cases.
    if (n < 0) return false;
    std::istringstream in(bytes);
    return ReadDocument(in) == 0x20000000u;
}

template <class Ch>
bool ConfigFile_Env<Ch>::WriteFile(const std::string& utf8Path) {
    // Opening with trunc empties an existing file before anything is written, and binary keeps the
    // line ends as they are.
    std::ofstream out(utf8Path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    WriteDocument(out);
    // Flushing first brings out errors of data still in the stream's buffer, so that good() covers
    // the whole document.
    out.flush();
    return out.good();
}

// The member definitions are visible only here and the header declares these instances extern, so
// another character type needs a line in both places.
template class BasicXMLFile_I<char>;
template class BasicXMLFile_I<char16_t>;
template class ConfigFile_I<char>;
template class ConfigFile_I<char16_t>;
template class ConfigFile_Env<char>;
template class ConfigFile_Env<char16_t>;

}  // namespace TK
