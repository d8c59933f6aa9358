/*
 * Turns a list of borrowed element nodes into XML text through the writer methods inherited from
 * XMLSOCKET. The WriteInElement variants open an enclosing element, and WriteClosing then writes
 * the list and closes it. Children are written one level deep, as attributes, so grandchildren do
 * not appear.
 */
#include "framework/core/xml_element_list.h"

bool XMLELEMENTLIST::Add(XMLELEMENT* element) {
    if (element == nullptr) return false;
    return elements_.Append(element);
}

std::int32_t XMLELEMENTLIST::Write() {
    // Overwritten for each element: the caller gets the result of the last one, or 0 for an empty
    // list.
    std::int32_t result = 0;
    for (std::size_t i = 0; i < elements_.Count(); ++i) {
        const XMLELEMENT* element = *elements_.At(i);
        if (element->ChildCount() == 0) {
            // Passing the value as an argument to "%s" keeps a percent sign in it from being read
            // as a format.
            result = WriteElement(element->Name(), "%s", element->ValueOrUnset());
            continue;
        }
        BeginStartTag(element->Name());
        for (std::size_t c = 0; c < element->ChildCount(); ++c) {
            const XMLELEMENT* child = element->ChildAt(c);
            WriteAttribute(child->Name(), "%s", child->ValueOrUnset());
        }
        EndStartTag(false);
        Indent();
        Printf("%s\n", Escape(element->ValueOrUnset()));
        result = CloseElement(element->Name());
    }
    return result;
}

std::int32_t XMLELEMENTLIST::WriteClosing(const char* name) {
    // The list's own result is dropped; the caller gets that of the end tag.
    Write();
    return CloseElement(name);
}

std::int32_t XMLELEMENTLIST::WriteInElement(const char* name) {
    if (elements_.Count() == 0) return 0;
    OpenElement(name);
    return WriteClosing(name);
}

std::int32_t XMLELEMENTLIST::WriteInElementWithType(const char* name, const char* type) {
    if (elements_.Count() == 0) return 0;
    OpenElementWithType(name, type);
    return WriteClosing(name);
}

std::int32_t XMLELEMENTLIST::WriteInElementWithId(const char* name, std::int32_t id) {
    if (elements_.Count() == 0) return 0;
    OpenElementWithId(name, id);
    return WriteClosing(name);
}

std::int32_t XMLELEMENTLIST::WriteInElementWithTypeAndId(const char* name, const char* type,
                                                         std::int32_t id) {
    if (elements_.Count() == 0) return 0;
    OpenElementWithTypeAndId(name, type, id);
    return WriteClosing(name);
}
