#pragma once

#include <cstddef>
#include <string>

namespace TK {

// Owner of one expat parser. Expat is used in its UTF-8 configuration: every
// callback gets UTF-8 text whatever the document's own encoding (UTF-8,
// UTF-16 with or without a byte-order mark, ISO-8859-1, US-ASCII), and the
// wide build of the XML classes converts from there.
class ExpatWrapper {
public:
    ExpatWrapper() = default;
    virtual ~ExpatWrapper();
    ExpatWrapper(const ExpatWrapper&) = delete;
    ExpatWrapper& operator=(const ExpatWrapper&) = delete;

    // Callbacks, in UTF-8; they do nothing here. attributes is the expat
    // list: name, value, name, value ..., null.
    virtual void StartElement(const char* name, const char** attributes) {}
    virtual void EndElement(const char* name) {}
    virtual void CharacterData(const char* text, int length) {}

    // Makes the parser when there is none, resets it for a new document
    // (with the given encoding, or the document's own when null) and routes
    // the callbacks to this object. Internal entities may expand only as far
    // as the framework's XML parser lets them (XMLPARSER's limits).
    virtual bool CreateParser(const char* encoding);
    virtual void FreeParser();

    // Feeds bytes; true when expat reports no error.
    bool Parse(const char* bytes, size_t length, bool isFinal);
    // Expat's error code and text of the last failed Parse (or the depth or
    // entity refusal), and its line.
    int ErrorCode() const;
    const char* ErrorText() const;
    unsigned long ErrorLine() const;

    // Expat's code for "no element found" (an input without any element).
    static int NoElementsError();

protected:
    // Ends the parse from a callback, a document nested deeper than `limit` levels:
    // the error text says so, and no callback follows.
    void RefuseDepth(int limit);

private:
    static void OnStart(void* self, const char* name, const char** attributes);
    static void OnEnd(void* self, const char* name);
    static void RefuseEntity(void* self, const char* name, int parameterEntity, const char* value,
                             int valueLength, const char* base, const char* systemId,
                             const char* publicId, const char* notationName);

    void* parser_ = nullptr;
    bool entityRefused_ = false;
    int depthRefused_ = 0;  // the limit a document passed, 0 when none
    std::string depthText_;
};

}  // namespace TK
