#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/array.h"
#include "framework/core/stringbuffer.h"
#include "framework/core/xml_element.h"
#include "framework/core/xml_parser.h"

// Turns parser callbacks into element paths ("job/input/url"), text values and
// variables. Text: the pieces expat delivers for one run of character data
// (split at entity references, line ends, CDATA markers, comments) are joined
// as they are and the run is trimmed at its two ends only; separate runs of one
// element (before and after child elements) are joined with one blank.
// Variables: <?define name = "value"?> defines, $(name) in later text refers.
class XMLDECODERBASE : public XMLPARSER {
public:
    // Opens the expat parser at once: ready for one parse.
    XMLDECODERBASE();
    ~XMLDECODERBASE() override;

    bool OnStartElement(std::int32_t depth, const char* name, const char** attributes) override;
    bool OnCharacterData(std::int32_t depth, const char* text, std::int32_t length) override;
    bool OnEndElement(std::int32_t depth, const char* name) override;
    bool OnProcessingInstruction(const char* target, const char* data) override;

    // Hooks for the result; the base builds no tree (finished elements are freed).
    virtual bool AddChild(XMLELEMENT* parent, XMLELEMENT* child);
    virtual bool OnAttribute(XMLELEMENT* element, const char* path, const char* name,
                             const char* value);
    virtual bool OnRootPath(const char* path);
    virtual bool OnPathValue(const char* path, const char* value);
    virtual bool OnEmptyPath(const char* path);

    // The value of the latest definition of name, or null.
    const char* FindVariable(const char* name) const;
    // Replaces $(name) references; copies text unchanged while nothing is
    // defined. False on a malformed or unknown reference, and when the values
    // substituted in the document so far pass the parser's expansion limits
    // (each value is counted before it is copied). out ends with its terminator.
    bool ExpandVariables(const char* text, STRINGBUFFER& out);

    // The finished root element (set when the root ends), or null.
    XMLELEMENT* Root() const { return root_; }

private:
    const char* FindVariable(const char* name, std::size_t length) const;
    bool FlushRun();
    XMLELEMENT* PopParent();

    // Lists and texts that grow with the document are standard containers: they grow
    // by a factor, so a document is read in time linear in its size (the framework's
    // arrays grow by a fixed step, which copies a long list once per step).
    std::vector<XMLPATHVALUE*> variables_;
    // The latest definition of each name.
    std::unordered_map<std::string, const XMLPATHVALUE*> latest_;
    CHILDARRAY<XMLELEMENT*> stack_;
    XMLELEMENT* root_ = nullptr;
    XMLELEMENT* current_ = nullptr;
    std::string run_;  // the character data of the current run, untrimmed
    // The value text of each open element, the current one last; given to the element
    // when it ends.
    std::vector<std::string> texts_;
};

// Collects the decoded document as an ordered list of (path, value) entries: the
// root entry (no value), attribute entries at the start of their element,
// element entries when they end, the root's own end entry last. Builds the tree.
class XMLDECODER : public XMLDECODERBASE {
public:
    XMLDECODER() = default;
    ~XMLDECODER() override;

    bool AddChild(XMLELEMENT* parent, XMLELEMENT* child) override;
    bool OnAttribute(XMLELEMENT* element, const char* path, const char* name,
                     const char* value) override;
    bool OnRootPath(const char* path) override;
    bool OnPathValue(const char* path, const char* value) override;
    bool OnEmptyPath(const char* path) override;

    // Appends an entry; value null gives an entry without value. False for a null path.
    bool AddPathValue(const char* path, const char* value);
    void FreePathValues();

    std::size_t Count() const { return results_.size(); }
    XMLPATHVALUE* const* Entries() const { return results_.empty() ? nullptr : results_.data(); }
    const XMLPATHVALUE* At(std::size_t index) const {
        return index < results_.size() ? results_[index] : nullptr;
    }

private:
    std::vector<XMLPATHVALUE*> results_;
};
