#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/refcount.h"
#include "toolkit/xml_node_tree.h"

namespace TK {

// Result of a read that did not parse.
constexpr uint32_t kXmlParseError = 0xB1040201u;

// Number text of the configuration getters: an optional '-' (signed only),
// "0x"/"0X" for hexadecimal, then digits to the end. No number (nullopt)
// for anything else, and for a value that does not fit 64 bits.
std::optional<uint64_t> ParseUnsignedText(const char16_t* text);
std::optional<uint64_t> ParseUnsignedText(const char* text);
std::optional<int64_t> ParseSignedText(const char16_t* text);
std::optional<int64_t> ParseSignedText(const char* text);

// An XML document with reading, copying and section/key access: a key's
// value is found as root, then the child named after the section, then the
// value named after the key.
template <class Ch>
class BasicXMLFile_I : public XMLNodeTree_I<Ch> {
public:
    using Tree = XMLNodeTree_I<Ch>;
    using Text = typename Tree::Text;
    using Node = typename Tree::Node;

    // Adds the stream's document to what this one holds, 2048 bytes at a
    // time. 0x20000000, or 0xB1040201 when the input does not parse or ends
    // inside the document (what was read before stays). An input without any
    // element (an empty file) reads successfully and changes nothing.
    uint32_t Read(std::istream& in);
    // Why the last Read failed: "line N: cause" (empty after a read that did not).
    const std::string& ReadError() const { return readError_; }
    // Replaces this document's nodes by a deep copy of the other's.
    void CopyFrom(const BasicXMLFile_I& other);

    uint64_t GetNumber(const Ch* section, const Ch* key, uint64_t minimum, uint64_t defaultValue,
                       uint64_t maximum);
    int64_t GetSignedNumber(const Ch* section, const Ch* key, int64_t minimum, int64_t defaultValue,
                            int64_t maximum);
    // The stored text (valid until the value is replaced or the document
    // goes), or the default pointer itself when the key is absent.
    const Ch* GetString(const Ch* section, const Ch* key, const Ch* defaultValue);
    bool HasKey(const Ch* section, const Ch* key);
    void SetNumber(const Ch* section, const Ch* key, uint64_t value);
    void SetSignedNumber(const Ch* section, const Ch* key, int64_t value);
    void SetString(const Ch* section, const Ch* key, const Ch* text);
    // Under a node path ("/a/b" or "_a_b"): no lower bound.
    uint64_t GetPathNumber(const Ch* path, const Ch* key, uint64_t defaultValue, uint64_t maximum);
    void SetPathNumber(const Ch* path, const Ch* key, uint64_t value);

protected:
    Node* Section(const Ch* section, bool create);

private:
    std::string readError_;
};

// A configuration document: "Parameter" elements with a name and a value
// attribute become values of the element that encloses them.
template <class Ch>
class ConfigFile_I : public BasicXMLFile_I<Ch> {
public:
    using Base = BasicXMLFile_I<Ch>;
    using Text = typename Base::Text;

    // Writes each value as a Parameter line, children as elements, two
    // blanks per level, after the declaration and a local-time comment. The
    // text of a node never reaches a configuration file.
    class XMLFormatter : public XMLNodeTree_I<Ch>::XMLNodeTreeFormatter {
    public:
        void WriteHeader(std::ostream& out, size_t topLevelCount) override;
        void OpenElement(std::ostream& out, const Text& name, size_t childCount) override;
        void WriteParameter(std::ostream& out, const Text& name, const Text& value) override;
        void WriteText(std::ostream& out, const Text& text) override {}
        void CloseElement(std::ostream& out, const Text& name, size_t childCount) override;
        void WriteEmptyTemplate(std::ostream& out, size_t topLevelCount) override;

        // "MM/DD hh:mm:ss" of the local time.
        static std::string LocalTimeText();

    private:
        void Indent(std::ostream& out);
        void Put(std::ostream& out, const Ch* text);
    };

    void StartElement(const char* name, const char** attributes) override;
    void EndElement(const char* name) override;

    // Writes the document with the configuration formatter.
    uint32_t WriteConfiguration(std::ostream& out);

    // The keys and sections that reading met more than once in one section ("FrontEnd/
    // BufferCount", "FrontEnd"), in the order met: the last value of a key acts, and a
    // section's keys are those of all its elements.
    const std::vector<Text>& RepeatedKeys() const { return repeated_keys_; }
    const std::vector<Text>& RepeatedSections() const { return repeated_sections_; }

private:
    Text PathOf(const Text& name) const;

    std::vector<Text> path_;  // the elements open below the root
    std::set<std::pair<typename Base::Node*, Text>> seen_keys_, seen_sections_;
    std::vector<Text> repeated_keys_, repeated_sections_;
};

// Handle of one configuration document, created empty by the first
// operation that needs it. Configuration classes derive from it.
template <class Ch>
class ConfigFile_Env {
public:
    using Document = ConfigFile_I<Ch>;

    ConfigFile_Env() = default;
    virtual ~ConfigFile_Env() = default;

    // A new empty document into the handle.
    void Create() { document_ = Ptr<Document>(new Document()); }
    Document* Instance() {
        if (!document_) Create();
        return document_.Get();
    }
    // Copy-on-write: a shared document is copied first.
    void MakeUnique();
    Ptr<Document>& DocumentHandle() { return document_; }

    uint64_t GetNumber(const Ch* section, const Ch* key, uint64_t minimum, uint64_t defaultValue,
                       uint64_t maximum) {
        return Instance()->GetNumber(section, key, minimum, defaultValue, maximum);
    }
    int64_t GetSignedNumber(const Ch* section, const Ch* key, int64_t minimum, int64_t defaultValue,
                            int64_t maximum) {
        return Instance()->GetSignedNumber(section, key, minimum, defaultValue, maximum);
    }
    const Ch* GetString(const Ch* section, const Ch* key, const Ch* defaultValue) {
        return Instance()->GetString(section, key, defaultValue);
    }
    // Number setters write into the document without detaching it.
    void SetNumber(const Ch* section, const Ch* key, uint64_t value) {
        Instance()->SetNumber(section, key, value);
    }
    void SetSignedNumber(const Ch* section, const Ch* key, int64_t value) {
        Instance()->SetSignedNumber(section, key, value);
    }
    void SetString(const Ch* section, const Ch* key, const Ch* text) {
        MakeUnique();
        Instance()->SetString(section, key, text);
    }
    uint64_t GetPathNumber(const Ch* path, const Ch* key, uint64_t defaultValue, uint64_t maximum) {
        return Instance()->GetPathNumber(path, key, defaultValue, maximum);
    }
    void SetPathNumber(const Ch* path, const Ch* key, uint64_t value) {
        Instance()->SetPathNumber(path, key, value);
    }

    // Reads the stream into the document, adding to what it holds. The read
    // goes into a copy that replaces the document only when the whole input
    // parsed, so a broken file leaves nothing of itself behind.
    uint32_t ReadDocument(std::istream& in);
    // Why the last ReadDocument failed ("line N: cause"), empty when it did not.
    const std::string& ReadError() const { return readError_; }
    // Reads a file; false when it cannot be opened, is not a regular file (a FIFO
    // is refused without waiting) or does not parse.
    bool ReadFile(const std::string& utf8Path);
    uint32_t WriteDocument(std::ostream& out) { return Instance()->WriteConfiguration(out); }
    // Writes the document to a file; false when the file cannot be written.
    bool WriteFile(const std::string& utf8Path);

protected:
    Ptr<Document> document_;
    std::string readError_;
};

// The document-level view of the same handle.
template <class Ch>
using BasicXMLFile_Env = ConfigFile_Env<Ch>;

extern template class BasicXMLFile_I<char>;
extern template class BasicXMLFile_I<char16_t>;
extern template class ConfigFile_I<char>;
extern template class ConfigFile_I<char16_t>;
extern template class ConfigFile_Env<char>;
extern template class ConfigFile_Env<char16_t>;

}  // namespace TK
