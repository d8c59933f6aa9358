#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/fsb_allocator.h"
#include "toolkit/refcount.h"
#include "toolkit/tk_string.h"
#include "toolkit/xml_expat.h"

namespace TK {

// The tree's literals in its character type.
template <class Ch>
struct XMLNodeConstants {
    using Text = std::basic_string<Ch>;
    static const Text& CharData();   // "$chardata$"
    static const Text& Parameter();  // "Parameter"
    static const Text& Name();       // "name"
    static const Text& Value();      // "value"
    static const Text& Root();       // "Root"
};

// An XML document as an ordered tree of named nodes, each with named values
// and named children, read with expat and written through a formatter. Built
// over char (UTF-8 in memory) for the cache server and over char16_t (UTF-16)
// for the importer; files are UTF-8 when written.
template <class Ch>
class XMLNodeTree_I : public TObjLocalLock, public ExpatWrapper, public XMLNodeConstants<Ch> {
public:
    using Text = std::basic_string<Ch>;
    using String = String_Impl<Ch>;
    // A value's text; null for a value without text (reads as empty).
    using ValueText = Ptr<String>;
    struct Node;
    using ValueMap = std::map<Text, ValueText, std::less<Text>,
                              LockedFSBAllocator<std::pair<const Text, ValueText>>>;
    using ChildMap =
        std::map<Text, Node*, std::less<Text>, LockedFSBAllocator<std::pair<const Text, Node*>>>;

    // Deepest nesting of nodes read (the root is level 1), as the framework's
    // parser: a document nested deeper ends its read at the first element beyond.
    static constexpr size_t kMaxDepth = 256;

    // Map entries come from process-wide pools of these chunk sizes.
    static constexpr uint64_t kValueEntriesPerChunk = 100;
    static constexpr uint64_t kChildEntriesPerChunk = 50;

    struct Node {
        Node();
        ~Node();
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        Node* Clone() const;
        // The root flag and the values (not the children) into a new node.
        void CopyValuesTo(Node& copy) const;

        bool root = false;
        ValueMap values;
        ChildMap children;
    };

    // Writes what Write walks; all operations abstract.
    class XMLNodeTreeFormatter {
    public:
        virtual ~XMLNodeTreeFormatter() = default;
        virtual void WriteHeader(std::ostream& out, size_t topLevelCount) = 0;
        virtual void OpenElement(std::ostream& out, const Text& name, size_t childCount) = 0;
        virtual void WriteParameter(std::ostream& out, const Text& name, const Text& value) = 0;
        virtual void WriteText(std::ostream& out, const Text& text) = 0;
        virtual void CloseElement(std::ostream& out, const Text& name, size_t childCount) = 0;
        virtual void WriteEmptyTemplate(std::ostream& out, size_t topLevelCount) = 0;

        // The text with & < > " ' as entities; valid until the next call.
        const Ch* Escape(const Text& text);

    protected:
        int depth_ = 0;

    private:
        std::vector<Ch> escapeBuffer_;
    };

    XMLNodeTree_I();
    ~XMLNodeTree_I() override;

    // Trims tab, line feed, carriage return and blank from both ends in
    // place; true when nothing is left.
    virtual bool TrimText(Node* node, Text& text);

    void StartElement(const char* name, const char** attributes) override;
    void EndElement(const char* name) override;
    void CharacterData(const char* text, int length) override;

    // The root; an empty tree first gets a root of that name.
    Node* GetRootNode(const Ch* name);
    Node* GetRootNode() { return GetRootNode(this->Root().c_str()); }
    bool HasRoot() const { return !topLevel_.empty(); }
    const Text* RootName() const;
    Node* FindChild(Node* node, const Text& name) const;
    // Whether the node has the value; its text (empty for a value without
    // text) into text when given.
    bool FindValue(Node* node, const Text& name, Text* text = nullptr) const;
    // The value's text, null when absent; valid until the value is replaced.
    const Ch* FindValueText(Node* node, const Text& name) const;
    // A path whose first character is its separator; empty components are
    // skipped. With create, missing children are made.
    bool FindPath(const Ch* path, Node*& node, bool create);
    void SetValue(Node* node, const Text& name, const Ch* text);
    void SetNumberValue(Node* node, const Text& name, uint64_t value);
    Node* AddChild(Node* node, const Text& name);

    // Always 0x20000000; the caller checks its stream.
    uint32_t Write(std::ostream& out, XMLNodeTreeFormatter& formatter);

    static Text FromUtf8(const char* text, size_t length);
    static std::string ToUtf8(const Text& text);
    static Text DecimalText(uint64_t value, bool negative);

protected:
    // The node's values, then its children as elements, all levels below.
    void WriteContents(std::ostream& out, Node* node, XMLNodeTreeFormatter& formatter);
    void WriteValues(std::ostream& out, Node* node, XMLNodeTreeFormatter& formatter);
    void ClearTree();
    void CopyTreeFrom(const XMLNodeTree_I& other);

    ChildMap topLevel_;
    Node* current_ = nullptr;
    std::vector<Node*> parents_;
    int state_ = 0;
};

extern template class XMLNodeTree_I<char>;
extern template class XMLNodeTree_I<char16_t>;

}  // namespace TK
