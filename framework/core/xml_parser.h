#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct XML_ParserStruct;

// One expat parser (UTF-8, no namespace processing) whose callbacks become
// virtual hooks. Counts the element depth and latches the first failure: once a
// hook returns false, later callbacks are skipped and parse reports false.
class XMLPARSER {
public:
    // Deepest element nesting accepted: each level keeps its whole path, so
    // deeper documents are refused as malformed rather than let memory grow
    // with the square of the depth.
    static constexpr std::int32_t kMaxDepth = 256;
    // What internal entities may expand to: once a document's text with its
    // entities replaced passes the threshold, it may be at most this many times
    // the document's own bytes. Nested entities (a few hundred bytes that expand
    // to gigabytes) end there with expat's "amplification" error.
    static constexpr unsigned long long kEntityExpansionThreshold = 1ull << 20;
    static constexpr float kMaxEntityAmplification = 10.0f;

    // Sets those limits on an expat parser; false where the expat library has
    // no such limits, and the owner refuses entity declarations instead.
    static bool LimitEntityExpansion(XML_ParserStruct* parser);

    XMLPARSER();
    virtual ~XMLPARSER();
    XMLPARSER(const XMLPARSER&) = delete;
    XMLPARSER& operator=(const XMLPARSER&) = delete;

    virtual bool open();
    virtual bool close();
    // depth counts from 1 for the root; attributes are name/value pairs ending in null.
    virtual bool OnStartElement(std::int32_t depth, const char* name, const char** attributes);
    virtual bool OnCharacterData(std::int32_t depth, const char* text, std::int32_t length);
    virtual bool OnEndElement(std::int32_t depth, const char* name);
    virtual bool OnProcessingInstruction(const char* target, const char* data);
    // Receives the diagnostic texts; does nothing here.
    virtual void Report(const char* format, va_list arguments);

    // Parses one complete document; false on a syntax error (reported with its
    // line), on nesting deeper than kMaxDepth, on entities or substitutions
    // (AllowExpansion) that expand past the limits above, or when a hook failed.
    bool parse(const char* text, std::size_t length);

    bool IsOpen() const { return parser_ != nullptr; }
    bool IsOk() const { return ok_ != 0; }
    std::int32_t Depth() const { return depth_; }

protected:
    void ReportF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // For an owner that substitutes text of its own (variables) into the
    // document: counts `bytes` more of substituted text, and false once the
    // document with all its substitutions passes the entity limits above. The
    // parse then ends with the same amplification error, before the text is
    // made, so a chain of substitutions that doubles at each step stops there.
    bool AllowExpansion(std::size_t bytes);

private:
    static void StartHandler(void* user, const char* name, const char** attributes);
    static void CharacterHandler(void* user, const char* text, int length);
    static void EndHandler(void* user, const char* name);
    static void ProcessingInstructionHandler(void* user, const char* target, const char* data);
    static void EntityDeclarationHandler(void* user, const char* name, int parameterEntity,
                                         const char* value, int valueLength, const char* base,
                                         const char* systemId, const char* publicId,
                                         const char* notationName);

    XML_ParserStruct* parser_ = nullptr;
    std::uint8_t ok_ = 1;
    bool tooDeep_ = false;
    bool entityRefused_ = false;
    bool expansionRefused_ = false;
    std::int32_t depth_ = 0;
    // The bytes handed to parse, and the substituted bytes AllowExpansion counted.
    unsigned long long documentBytes_ = 0;
    unsigned long long expandedBytes_ = 0;
};
