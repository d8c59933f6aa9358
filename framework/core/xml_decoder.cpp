/*
 * Turns the parser's callbacks into elements with slash-separated paths, expanded text and
 * variables. OnStartElement puts the enclosing element on stack_ and opens an entry in texts_, so
 * the two grow and shrink together. Character data gathers in run_ until the next start or end
 * tag, when FlushRun moves it to the open element's text. OnEndElement expands that text, reports
 * it through the hooks and hands the element to its parent. XMLDECODER implements the hooks to
 * keep both a list of entries and a tree.
 */
#include "framework/core/xml_decoder.h"

#include <cstring>
#include <new>

namespace {

bool IsWhiteSpace(unsigned char c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const char* SkipWhiteSpace(const char* p) {
    while (*p != 0 && IsWhiteSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

bool JoinPath(STRINGBUFFER& out, const char* parent, const char* name) {
    out.Clear();
    // Without a parent the name alone is the path: "job", then "job/input" for its child.
    if (parent != nullptr) {
        if (!out.AppendText(parent) || !out.AppendChar('/')) return false;
    }
    return out.AppendText(name) && out.AppendNul();
}

}  // namespace

XMLDECODERBASE::XMLDECODERBASE() {
    open();
}

XMLDECODERBASE::~XMLDECODERBASE() {
    close();
    // A parse that stopped early leaves elements in current_ and on stack_. A child is attached
    // only when it ends, so none of these belongs to another yet and nothing is deleted twice. The
    // null that stands below the root on stack_ is harmless to delete.
    delete root_;
    delete current_;
    for (std::size_t i = 0; i < stack_.Count(); ++i) delete *stack_.At(i);
    stack_.Clear();
    for (XMLPATHVALUE* variable : variables_) delete variable;
    variables_.clear();
}

bool XMLDECODERBASE::AddChild(XMLELEMENT*, XMLELEMENT*) {
    return false;
}
bool XMLDECODERBASE::OnAttribute(XMLELEMENT*, const char*, const char*, const char*) {
    return true;
}
bool XMLDECODERBASE::OnRootPath(const char*) {
    return true;
}
bool XMLDECODERBASE::OnPathValue(const char*, const char*) {
    return true;
}
bool XMLDECODERBASE::OnEmptyPath(const char*) {
    return true;
}

// Trims the finished run at its ends and adds it to the current element's
// value, after one blank when the value already holds an earlier run.
bool XMLDECODERBASE::FlushRun() {
    const std::size_t count = run_.size();
    if (count == 0) return true;
    if (texts_.empty()) return false;
    const char* data = run_.data();
    std::size_t begin = 0;
    std::size_t end = count;
    while (begin < end && IsWhiteSpace(static_cast<unsigned char>(data[begin]))) ++begin;
    while (end > begin && IsWhiteSpace(static_cast<unsigned char>(data[end - 1]))) --end;
    bool ok = true;
    // A run of white space alone adds nothing, not even the joining blank. In <a>one <b/> two</a>
    // the runs "one " and " two" give "one two".
    if (begin < end) {
        std::string& text = texts_.back();
        try {
            if (!text.empty()) text.push_back(' ');
            text.append(data + begin, end - begin);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    run_.clear();
    return ok;
}

XMLELEMENT* XMLDECODERBASE::PopParent() {
    const std::size_t count = stack_.Count();
    if (count == 0) return nullptr;
    XMLELEMENT* parent = *stack_.At(count - 1);
    stack_.SetCount(count - 1);
    return parent;
}

bool XMLDECODERBASE::OnStartElement(std::int32_t depth, const char* name, const char** attributes) {
    // The pending run belongs to the enclosing element, so it must be flushed before texts_ gets
    // an entry for the new one.
    if (current_ != nullptr && !FlushRun()) return false;
    STRINGBUFFER path;
    if (!JoinPath(path, current_ != nullptr ? current_->Path() : nullptr, name)) return false;
    XMLELEMENT* element = new (std::nothrow) XMLELEMENT(path.CStr(), name);
    if (element == nullptr) return false;

    // The root is reported before its attributes, which keeps its entry first in the list.
    bool ok = depth != 1 || OnRootPath(path.CStr());
    STRINGBUFFER expanded;
    STRINGBUFFER attributePath;
    for (std::size_t i = 0; ok && attributes != nullptr && attributes[i] != nullptr; i += 2) {
        const char* attributeName = attributes[i];
        const char* attributeValue = attributes[i + 1];
        // An attribute's path is formed like a child element's: attribute url of "job/input" is
        // reported as "job/input/url".
        ok = ExpandVariables(attributeValue, expanded) &&
             JoinPath(attributePath, path.CStr(), attributeName) &&
             OnAttribute(element, attributePath.CStr(), attributeName, expanded.CStr()) &&
             OnPathValue(attributePath.CStr(), expanded.CStr());
    }
    // For the root this pushes null, so stack_ holds one entry for each open element and PopParent
    // later returns null for the root.
    if (ok) ok = stack_.Append(current_);
    if (ok) {
        try {
            texts_.emplace_back();
        } catch (const std::bad_alloc&) {
            // Takes the push back. Otherwise current_ would be owned both by the member and by
            // stack_, and the destructor would delete it twice.
            stack_.SetCount(stack_.Count() - 1);
            ok = false;
        }
    }
    if (!ok) {
        delete element;
        return false;
    }
    current_ = element;
    return true;
}

bool XMLDECODERBASE::OnCharacterData(std::int32_t, const char* text, std::int32_t length) {
    if (current_ == nullptr) return false;
    if (length <= 0) return true;
    try {
        // References are not expanded here, because one such as $(dir) can arrive split over
        // several calls; OnEndElement expands the joined text.
        run_.append(text, static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool XMLDECODERBASE::OnEndElement(std::int32_t depth, const char*) {
    if (current_ == nullptr) return false;
    if (!FlushRun() || texts_.empty()) return false;
    STRINGBUFFER expanded;
    const bool expandedOk = ExpandVariables(texts_.back().c_str(), expanded);
    texts_.pop_back();
    if (!expandedOk) return false;
    if (!current_->SetValue(expanded.CStr())) return false;

    // Tested after expansion, so an element whose variables expand to nothing counts as empty too.
    const char* value = current_->Value();
    const bool reported =
        value[0] != 0 ? OnPathValue(current_->Path(), value) : OnEmptyPath(current_->Path());
    if (!reported) return false;

    // The entry popped is the element that encloses the one ending; at depth 1 it has to be the
    // null pushed for the root.
    XMLELEMENT* parent = PopParent();
    if (depth == 1) {
        if (parent != nullptr) {
            stack_.Append(parent);  // keep it owned for the destructor
            return false;
        }
        root_ = current_;
        current_ = nullptr;
        return true;
    }
    if (parent == nullptr) return false;
    // A refused child still belongs to the decoder and is deleted. The base class refuses each
    // one, so it keeps only the open elements and the finished root.
    if (!AddChild(parent, current_)) delete current_;
    current_ = parent;
    return true;
}

bool XMLDECODERBASE::OnProcessingInstruction(const char* target, const char* data) {
    // Any processing instruction other than define is refused. For <?define dir = "/media"?> the
    // data scanned below is dir = "/media".
    if (target == nullptr || data == nullptr || std::strcmp(target, "define") != 0) return false;
    const char* p = SkipWhiteSpace(data);
    const char* nameBegin = p;
    while (IsNameChar(*p)) ++p;
    if (p == nameBegin) return false;
    const char* nameEnd = p;
    p = SkipWhiteSpace(p);
    if (*p != '=') return false;
    p = SkipWhiteSpace(p + 1);
    if (*p != '"') return false;
    // The value runs to the next double quote, so it cannot contain one; it may be empty, and
    // blanks inside it are kept.
    const char* valueBegin = ++p;
    while (*p != 0 && *p != '"') ++p;
    if (*p != '"') return false;
    const char* valueEnd = p;
    if (*SkipWhiteSpace(p + 1) != 0) return false;

    STRINGBUFFER name;
    STRINGBUFFER value;
    if (!name.AssignBytes(nameBegin, static_cast<std::size_t>(nameEnd - nameBegin)) ||
        !name.AppendNul() ||
        !value.AssignBytes(valueBegin, static_cast<std::size_t>(valueEnd - valueBegin)) ||
        !value.AppendNul())
        return false;
    STRINGBUFFER expanded;
    // References in a value are resolved now, so redefining a name later does not change values
    // built from it. With root as "/a", the value "$(root)/b" is stored as "/a/b".
    if (!ExpandVariables(value.CStr(), expanded)) return false;
    XMLPATHVALUE* variable = new (std::nothrow) XMLPATHVALUE;
    if (variable == nullptr) return false;
    if (!variable->Set(name.CStr(), expanded.CStr())) {
        delete variable;
        return false;
    }
    try {
        // variables_ owns the definition and latest_ only points to it. An earlier definition of
        // the same name stays in variables_ until the destructor.
        variables_.push_back(variable);
        latest_[variable->pathText] = variable;
    } catch (const std::bad_alloc&) {
        // If the map insertion failed, the pointer is already in the list and must leave it before
        // the delete.
        if (!variables_.empty() && variables_.back() == variable) variables_.pop_back();
        delete variable;
        return false;
    }
    return true;
}

const char* XMLDECODERBASE::FindVariable(const char* name, std::size_t length) const {
    const auto it = latest_.find(std::string(name, length));
    return it == latest_.end() ? nullptr : it->second->valueText;
}

const char* XMLDECODERBASE::FindVariable(const char* name) const {
    if (name == nullptr) return nullptr;
    return FindVariable(name, std::strlen(name));
}

bool XMLDECODERBASE::ExpandVariables(const char* text, STRINGBUFFER& out) {
    out.Clear();
    if (text == nullptr) text = "";
    if (variables_.empty()) return out.Assign(text);
    // Built in a standard string (which grows by a factor), then copied once.
    std::string expanded;
    try {
        const char* p = text;
        while (*p != 0) {
            if (*p != '$') {
                const char* plain = p;
                while (*p != 0 && *p != '$') ++p;
                expanded.append(plain, static_cast<std::size_t>(p - plain));
                continue;
            }
            // Once a variable exists, a '$' that starts no reference makes the text fail: "5$"
            // stops here. Reading p[1] stays in bounds, as it is at worst the terminator.
            if (p[1] != '(') return false;
            const char* nameBegin = p + 2;
            const char* nameEnd = nameBegin;
            while (IsNameChar(*nameEnd)) ++nameEnd;
            if (*nameEnd != ')' || nameEnd == nameBegin) return false;
            const char* value =
                FindVariable(nameBegin, static_cast<std::size_t>(nameEnd - nameBegin));
            if (value == nullptr) return false;
            const std::size_t length = std::strlen(value);
            if (!AllowExpansion(length)) return false;
            expanded.append(value, length);
            // Scanning goes on after the ')', so an inserted value is not searched for references
            // again. With dir as "/media", "$(dir)/a.mp4" gives "/media/a.mp4".
            p = nameEnd + 1;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The extra unit copies the string's own terminator, which becomes the counted one.
    return out.Append(expanded.c_str(), expanded.size() + 1);
}

XMLDECODER::~XMLDECODER() {
    FreePathValues();
}

void XMLDECODER::FreePathValues() {
    for (XMLPATHVALUE* entry : results_) delete entry;
    // Emptying the list lets the destructor call this again after an earlier call without a double
    // delete.
    results_.clear();
}

// The list owns each entry and keeps call order. <job id="7"><url>x</url></job> yields job without
// a value, job/id "7", job/url "x" and finally job with "".
bool XMLDECODER::AddPathValue(const char* path, const char* value) {
    if (path == nullptr) return false;
    XMLPATHVALUE* entry = new (std::nothrow) XMLPATHVALUE;
    if (entry == nullptr) return false;
    if (!entry->Set(path, value)) {
        delete entry;
        return false;
    }
    try {
        results_.push_back(entry);
    } catch (const std::bad_alloc&) {
        delete entry;
        return false;
    }
    return true;
}

bool XMLDECODER::AddChild(XMLELEMENT* parent, XMLELEMENT* child) {
    return parent != nullptr && parent->AddChild(child);
}

bool XMLDECODER::OnAttribute(XMLELEMENT* element, const char* path, const char* name,
                             const char* value) {
    // In the tree an attribute is a child element of its element, added before any nested element
    // because attributes are handled at the start tag.
    XMLELEMENT* attribute = new (std::nothrow) XMLELEMENT(path, name, value);
    if (attribute == nullptr) return false;
    if (!AddChild(element, attribute)) {
        delete attribute;
        return false;
    }
    return true;
}

bool XMLDECODER::OnRootPath(const char* path) {
    return AddPathValue(path, nullptr);
}
bool XMLDECODER::OnPathValue(const char* path, const char* value) {
    return AddPathValue(path, value);
}
bool XMLDECODER::OnEmptyPath(const char* path) {
    // An empty string, not null, so that an empty element differs from the root's opening entry.
    return AddPathValue(path, "");
}
