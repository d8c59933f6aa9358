#pragma once

#include <cstdint>

#include "contract/attribute.h"
#include "framework/core/usecount.h"

namespace QXLibrary {
class BASESOCKET;
}

// The container through which every setting travels between modules: an
// ordered list of named attributes, read and written by name or as XML.
// Lookups compare whole names, case-sensitively, and take the first match.
// Results are framework codes (KelixResult, media_results.h).
class IKelixAttributeSet : public virtual QXLibrary::IUseCount {
public:
    virtual ~IKelixAttributeSet() = default;

    // Replaces every value by what the XML document on the socket defines; a
    // document that cannot be read or holds a refused value leaves the set as
    // it was and gives the failure code.
    virtual std::int32_t ReadXML(QXLibrary::BASESOCKET* source) = 0;
    // Writes the defined attributes as XML; always 0.
    virtual std::int32_t WriteXML(QXLibrary::BASESOCKET* sink) = 0;
    // Resets this set, then takes the source's defined values by name, through
    // their text form; stops at the first name or text this set refuses.
    virtual std::int32_t CopyFrom(IKelixAttributeSet* source) = 0;
    // Registered attributes, defined or not.
    virtual std::int32_t GetCount() = 0;
    // The named attribute when it is defined, else null.
    virtual IKelixAttribute* Find(const char* name) = 0;
    // The attribute at the index when it is defined, else null.
    virtual IKelixAttribute* GetAt(std::int32_t index) = 0;
    virtual std::int32_t SetNumeric(const char* name, std::int32_t value) = 0;
    virtual std::int32_t SetString(const char* name, const char* text) = 0;
    virtual std::int32_t GetNumeric(const char* name, std::int32_t* value) = 0;
    // The text stays owned by the attribute, valid until it changes.
    virtual std::int32_t GetString(const char* name, const char** text) = 0;
    virtual std::int32_t Reset(const char* name) = 0;
    virtual std::int32_t ResetAll() = 0;
};
