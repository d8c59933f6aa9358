/*
 * Keeps an XML document as nodes with named values and named children, builds it from parse events
 * and writes it through a formatter. During a read, current_ is the open node and parents_ the
 * nodes above it: StartElement goes down, CharacterData gathers text under a reserved value name,
 * and EndElement trims that text and goes back up. Children are unique by name, so repeated
 * elements merge into one node. Each node owns its children and the tree owns the top node;
 * lookups hand out pointers into the tree, which last only as long as the entry.
 */
#include "toolkit/xml_node_tree.h"

#include <algorithm>
#include <utility>

#include "toolkit/utf.h"

namespace TK {

namespace {

// Widens unit by unit, which is right only for 7-bit text, where both character types have the
// same codes.
template <class Ch>
std::basic_string<Ch> Ascii(const char* text) {
    std::basic_string<Ch> out;
    for (; *text; ++text) out.push_back(static_cast<Ch>(*text));
    return out;
}

template <class Ch>
bool IsBlank(Ch c) {
    return c == Ch('\t') || c == Ch('\n') || c == Ch('\r') || c == Ch(' ');
}

}  // namespace

// '$' cannot occur in an XML name, so no attribute read from a document can collide with this key.
template <class Ch>
const std::basic_string<Ch>& XMLNodeConstants<Ch>::CharData() {
    static const Text text = Ascii<Ch>("$chardata$");
    return text;
}
template <class Ch>
const std::basic_string<Ch>& XMLNodeConstants<Ch>::Parameter() {
    static const Text text = Ascii<Ch>("Parameter");
    return text;
}
template <class Ch>
const std::basic_string<Ch>& XMLNodeConstants<Ch>::Name() {
    static const Text text = Ascii<Ch>("name");
    return text;
}
template <class Ch>
const std::basic_string<Ch>& XMLNodeConstants<Ch>::Value() {
    static const Text text = Ascii<Ch>("value");
    return text;
}
template <class Ch>
const std::basic_string<Ch>& XMLNodeConstants<Ch>::Root() {
    static const Text text = Ascii<Ch>("Root");
    return text;
}

// --- nodes ---

template <class Ch>
XMLNodeTree_I<Ch>::Node::Node()
    : values(typename ValueMap::allocator_type(kValueEntriesPerChunk)),
      children(typename ChildMap::allocator_type(kChildEntriesPerChunk)) {}

// Freeing, copying and writing walk the tree with a list of their own, never by
// recursion: a tree made in code may be deeper than the stack.
template <class Ch>
XMLNodeTree_I<Ch>::Node::~Node() {
    std::vector<Node*> pending;
    for (auto& child : children) pending.push_back(child.second);
    children.clear();
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        for (auto& child : node->children) pending.push_back(child.second);
        // Emptied before the delete, so that the node's own destructor finds no children.
        // Otherwise it would delete nodes that are already on the list.
        node->children.clear();
        delete node;
    }
}

// Copies the root mark and the values but not the children, which Clone handles. Every text is
// created anew, so that the two trees share none; an empty handle stays empty.
template <class Ch>
void XMLNodeTree_I<Ch>::Node::CopyValuesTo(Node& copy) const {
    copy.root = root;
    for (const auto& v : values) {
        copy.values.emplace(
            v.first, v.second ? String::Create(v.second->c_str(), v.second->size()) : ValueText());
    }
}

// Each pending pair is a source node and its copy, whose values are done and whose children are
// not. The caller owns the result.
template <class Ch>
typename XMLNodeTree_I<Ch>::Node* XMLNodeTree_I<Ch>::Node::Clone() const {
    auto* copy = new Node();
    CopyValuesTo(*copy);
    std::vector<std::pair<const Node*, Node*>> pending{{this, copy}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (const auto& c : from->children) {
            auto* child = new Node();
            c.second->CopyValuesTo(*child);
            to->children.emplace(c.first, child);
            pending.emplace_back(c.second, child);
        }
    }
    return copy;
}

// --- text helpers ---

template <class Ch>
std::basic_string<Ch> XMLNodeTree_I<Ch>::FromUtf8(const char* text, size_t length) {
    // The narrow build keeps the UTF-8 bytes as they came; only the wide build converts, and there
    // invalid bytes are dropped.
    if constexpr (std::is_same_v<Ch, char>) {
        return Text(text, length);
    } else {
        return Utf8ToUtf16(text, length);
    }
}

template <class Ch>
std::string XMLNodeTree_I<Ch>::ToUtf8(const Text& text) {
    if constexpr (std::is_same_v<Ch, char>) {
        return text;
    } else {
        return Utf16ToUtf8(text);
    }
}

// Digits come out lowest first and are reversed at the end: 305 with negative set collects "503-"
// and gives "-305". The loop runs at least once, so 0 gives "0".
template <class Ch>
std::basic_string<Ch> XMLNodeTree_I<Ch>::DecimalText(uint64_t value, bool negative) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
    Text out;
    do {
        out.push_back(static_cast<Ch>(digits[value % 10]));
        value /= 10;
    } while (value != 0);
    if (negative) out.push_back(Ch('-'));
    std::reverse(out.begin(), out.end());
    return out;
}

// --- tree ---

template <class Ch>
XMLNodeTree_I<Ch>::XMLNodeTree_I()
    : topLevel_(typename ChildMap::allocator_type(kChildEntriesPerChunk)) {}

template <class Ch>
XMLNodeTree_I<Ch>::~XMLNodeTree_I() {
    ClearTree();
    FreeParser();
}

// parents_ and current_ point into the nodes just deleted, so they are reset along with them.
template <class Ch>
void XMLNodeTree_I<Ch>::ClearTree() {
    for (auto& top : topLevel_) delete top.second;
    topLevel_.clear();
    parents_.clear();
    current_ = nullptr;
}

template <class Ch>
void XMLNodeTree_I<Ch>::CopyTreeFrom(const XMLNodeTree_I& other) {
    // Copying from itself would clear the source before it is read.
    if (&other == this) return;
    ClearTree();
    for (const auto& top : other.topLevel_) topLevel_.emplace(top.first, top.second->Clone());
    current_ = topLevel_.empty() ? nullptr : topLevel_.begin()->second;
}

// Cuts blanks at both ends only and tells whether nothing is left: "\n ab c \n" becomes "ab c" and
// gives false. For text of blanks alone, begin reaches the end, the second loop stops at once and
// the result is true.
template <class Ch>
bool XMLNodeTree_I<Ch>::TrimText(Node*, Text& text) {
    size_t begin = 0;
    while (begin < text.size() && IsBlank(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && IsBlank(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    return text.empty();
}

template <class Ch>
void XMLNodeTree_I<Ch>::StartElement(const char* name, const char** attributes) {
    const Text element = FromUtf8(name, std::char_traits<char>::length(name));
    if (state_ == 0) {
        // A root that exists already is reused whatever the new element is called, so a second
        // document merges into the first one's tree and the root keeps its name.
        if (topLevel_.empty()) {
            auto* root = new Node();
            topLevel_.emplace(element, root);
        }
        current_ = topLevel_.begin()->second;
        current_->root = true;
        state_ = 1;
    } else {
        // The child's level: the root's parents are none, and it is level 1.
        if (parents_.size() + 2 > kMaxDepth) {
            // Returns with current_ and parents_ untouched, since no node was opened for this
            // element.
            this->RefuseDepth(static_cast<int>(kMaxDepth));
            return;
        }
        // AddChild returns the existing child when the name is taken, so a second element of the
        // same name adds to the first one's node.
        Node* child = AddChild(current_, element);
        parents_.push_back(current_);
        current_ = child;
    }
    for (const char** a = attributes; a && a[0] && a[1]; a += 2) {
        const Text key = FromUtf8(a[0], std::char_traits<char>::length(a[0]));
        const Text value = FromUtf8(a[1], std::char_traits<char>::length(a[1]));
        // An attribute the node holds already keeps its earlier value.
        current_->values.emplace(key, String::Create(value.c_str(), value.size()));
    }
}

// The name is not needed, because expat has already matched the tags. Text of blanks alone, such
// as the indentation between child elements, is removed. Trimming happens at each end tag, so <a>
// x </a><a> y </a> in one parent stores "x", appends " y " and ends as "x y".
template <class Ch>
void XMLNodeTree_I<Ch>::EndElement(const char*) {
    if (state_ != 1 || current_ == nullptr) return;
    auto it = current_->values.find(this->CharData());
    if (it != current_->values.end()) {
        Text text = String::CStr(it->second);
        if (TrimText(current_, text)) {
            current_->values.erase(it);
        } else {
            it->second = String::Create(text.c_str(), text.size());
        }
    }
    // The root is never left: after its end tag current_ still points to it.
    if (!current_->root && !parents_.empty()) {
        current_ = parents_.back();
        parents_.pop_back();
    }
}

// Appends, because expat may split one text over several calls and child elements may stand
// between its parts. The value is made at the first piece.
template <class Ch>
void XMLNodeTree_I<Ch>::CharacterData(const char* text, int length) {
    if (state_ != 1 || current_ == nullptr || length <= 0) return;
    const Text piece = FromUtf8(text, static_cast<size_t>(length));
    auto it = current_->values.find(this->CharData());
    if (it == current_->values.end()) {
        it = current_->values.emplace(this->CharData(), String::Create(Text().c_str())).first;
    }
    String::Append(it->second, piece.data(), piece.size());
}

// Never returns null. The name matters only when the root has to be made; an existing root is
// returned even if it is called something else.
template <class Ch>
typename XMLNodeTree_I<Ch>::Node* XMLNodeTree_I<Ch>::GetRootNode(const Ch* name) {
    if (topLevel_.empty()) {
        auto* root = new Node();
        root->root = true;
        topLevel_.emplace(Text(name ? name : this->Root().c_str()), root);
    }
    return topLevel_.begin()->second;
}

// The pointer refers to the key inside the map and lasts until the tree is cleared.
template <class Ch>
const std::basic_string<Ch>* XMLNodeTree_I<Ch>::RootName() const {
    return topLevel_.empty() ? nullptr : &topLevel_.begin()->first;
}

// A null node gives null, so the result of a failed lookup can be passed on without a test.
template <class Ch>
typename XMLNodeTree_I<Ch>::Node* XMLNodeTree_I<Ch>::FindChild(Node* node, const Text& name) const {
    if (node == nullptr) return nullptr;
    auto it = node->children.find(name);
    return it == node->children.end() ? nullptr : it->second;
}

// Unlike the lookups, this needs a node that is not null.
template <class Ch>
typename XMLNodeTree_I<Ch>::Node* XMLNodeTree_I<Ch>::AddChild(Node* node, const Text& name) {
    auto it = node->children.find(name);
    if (it != node->children.end()) return it->second;
    auto* child = new Node();
    node->children.emplace(name, child);
    return child;
}

template <class Ch>
bool XMLNodeTree_I<Ch>::FindValue(Node* node, const Text& name, Text* text) const {
    if (node == nullptr) return false;
    auto it = node->values.find(name);
    if (it == node->values.end()) return false;
    if (text) *text = String::CStr(it->second);
    return true;
}

// Returns the stored text itself, not a copy, so replacing the value ends the pointer's life.
template <class Ch>
const Ch* XMLNodeTree_I<Ch>::FindValueText(Node* node, const Text& name) const {
    if (node == nullptr) return nullptr;
    auto it = node->values.find(name);
    if (it == node->values.end()) return nullptr;
    return String::CStr(it->second);
}

// The first character is the separator, so a path can use one that does not occur in its names.
// Empty components are skipped: "/a//b" splits "a//b" into "a", nothing and "b", and reaches the
// same node as "/a/b". A path of the separator alone gives the root. On failure node is left at
// the last node found.
template <class Ch>
bool XMLNodeTree_I<Ch>::FindPath(const Ch* path, Node*& node, bool create) {
    node = GetRootNode();
    if (path == nullptr || path[0] == Ch(0)) return false;
    const Ch separator = path[0];
    const Text rest(path + 1);
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(separator, start);
        if (end == Text::npos) end = rest.size();
        if (end > start) {
            const Text component = rest.substr(start, end - start);
            Node* child = FindChild(node, component);
            if (child == nullptr) {
                if (!create) return false;
                child = AddChild(node, component);
            }
            node = child;
        }
        start = end + 1;
    }
    return true;
}

template <class Ch>
void XMLNodeTree_I<Ch>::SetValue(Node* node, const Text& name, const Ch* text) {
    // emplace keeps an entry that is already there, so the old value has to go first.
    node->values.erase(name);
    node->values.emplace(name, String::Create(text));
}

template <class Ch>
void XMLNodeTree_I<Ch>::SetNumberValue(Node* node, const Text& name, uint64_t value) {
    SetValue(node, name, DecimalText(value, false).c_str());
}

// Only the first top-level node is written. The result does not reflect the state of the stream; a
// caller who needs to know whether the output arrived must check the stream, as WriteFile does.
template <class Ch>
uint32_t XMLNodeTree_I<Ch>::Write(std::ostream& out, XMLNodeTreeFormatter& formatter) {
    formatter.WriteHeader(out, topLevel_.size());
    if (!topLevel_.empty()) {
        auto& [name, root] = *topLevel_.begin();
        formatter.OpenElement(out, name, root->children.size());
        WriteContents(out, root, formatter);
        formatter.CloseElement(out, name, root->children.size());
    }
    formatter.WriteEmptyTemplate(out, topLevel_.size());
    return 0x20000000u;
}

// The text value is held back during the loop, so that it follows the parameters wherever the map
// places it.
template <class Ch>
void XMLNodeTree_I<Ch>::WriteValues(std::ostream& out, Node* node,
                                    XMLNodeTreeFormatter& formatter) {
    const ValueText* chardata = nullptr;
    for (const auto& [name, value] : node->values) {
        if (name == this->CharData()) {
            chardata = &value;
            continue;
        }
        formatter.WriteParameter(out, name, Text(String::CStr(value)));
    }
    if (chardata) formatter.WriteText(out, Text(String::CStr(*chardata)));
}

// Write has already opened the starting node and will close it, so that entry has no name. For a
// child a with a child b the calls are: open a, values of a, open b, values of b, close b, close
// a.
template <class Ch>
void XMLNodeTree_I<Ch>::WriteContents(std::ostream& out, Node* node,
                                      XMLNodeTreeFormatter& formatter) {
    // Each open element with the child to write next; its values went out on opening.
    struct Open {
        const Text* name;
        Node* node;
        typename ChildMap::iterator next;
    };
    WriteValues(out, node, formatter);
    std::vector<Open> open{{nullptr, node, node->children.begin()}};
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.node->children.end()) {
            if (top.name) formatter.CloseElement(out, *top.name, top.node->children.size());
            open.pop_back();
            continue;
        }
        const Text& name = top.next->first;
        Node* child = top.next->second;
        // Must come before the push_back below, which may move the list's storage and leave top
        // dangling. The name refers to a map key and stays valid.
        ++top.next;
        formatter.OpenElement(out, name, child->children.size());
        WriteValues(out, child, formatter);
        open.push_back({&name, child, child->children.begin()});
    }
}

template <class Ch>
const Ch* XMLNodeTree_I<Ch>::XMLNodeTreeFormatter::Escape(const Text& text) {
    // The longest entities, &quot; and &apos;, take six characters, so six for each input
    // character always suffice, and the extra six hold the terminator. "a<b" reserves 24 and uses
    // 7. The buffer only grows, and a result lasts until the next call on the same formatter.
    const size_t needed = 6 * text.size() + 6;
    if (escapeBuffer_.size() < needed) escapeBuffer_.resize(needed);
    size_t n = 0;
    auto put = [&](const char* entity) {
        for (; *entity; ++entity) escapeBuffer_[n++] = static_cast<Ch>(*entity);
    };
    for (Ch c : text) {
        switch (c) {
            case Ch('&'):
                put("&amp;");
                break;
            case Ch('<'):
                put("&lt;");
                break;
            case Ch('>'):
                put("&gt;");
                break;
            case Ch('"'):
                put("&quot;");
                break;
            case Ch('\''):
                put("&apos;");
                break;
            default:
                escapeBuffer_[n++] = c;
                break;
        }
    }
    escapeBuffer_[n] = Ch(0);
    return escapeBuffer_.data();
}

// These are the only character types built; the member templates are defined in this file alone.
template struct XMLNodeConstants<char>;
template struct XMLNodeConstants<char16_t>;
template class XMLNodeTree_I<char>;
template class XMLNodeTree_I<char16_t>;

}  // namespace TK
