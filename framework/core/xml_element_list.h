#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/array.h"
#include "framework/core/xml_element.h"
#include "framework/core/xml_socket.h"

// Writes a list of elements (owned elsewhere) back as XML: an element without
// children as one line, one with children as a start tag carrying them as
// attributes, its value on a line of its own and the end tag. A missing name or
// value is written as "{unset}".
class XMLELEMENTLIST : public XMLSOCKET {
public:
    bool Add(XMLELEMENT* element);
    std::size_t Count() const { return elements_.Count(); }
    void Clear() { elements_.Clear(); }

    std::int32_t Write();
    // The list inside an enclosing element (plain, with "type", with "id", or
    // both); nothing is written for an empty list.
    std::int32_t WriteInElement(const char* name);
    std::int32_t WriteInElementWithType(const char* name, const char* type);
    std::int32_t WriteInElementWithId(const char* name, std::int32_t id);
    std::int32_t WriteInElementWithTypeAndId(const char* name, const char* type, std::int32_t id);

private:
    std::int32_t WriteClosing(const char* name);

    CHILDARRAY<XMLELEMENT*> elements_;
};
