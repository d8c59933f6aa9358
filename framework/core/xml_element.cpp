/*
 * Builds the nodes of a decoded XML tree and the path/value entries. A node's value grows through
 * AppendValue and becomes readable through Value once TerminateValue has added the closing NUL.
 * AddChild hands a child to its parent, whose destructor deletes it and with it the whole subtree.
 */
#include "framework/core/xml_element.h"

#include <new>

XMLELEMENT::XMLELEMENT(const char* path, const char* name, const char* value) {
    path_.Assign(path);
    name_.Assign(name);
    if (value != nullptr) value_.Assign(value);
}

XMLELEMENT::~XMLELEMENT() {
    for (XMLELEMENT* child : children_) delete child;
    children_.clear();
}

bool XMLELEMENT::AppendValue(const char* text, std::size_t length) {
    return value_.Append(text, length);
}

bool XMLELEMENT::SetValue(const char* text) {
    return value_.Assign(text);
}

bool XMLELEMENT::TerminateValue() {
    return value_.AppendNul();
}

bool XMLELEMENT::AddChild(XMLELEMENT* child) {
    if (child == nullptr) return false;
    try {
        children_.push_back(child);
    } catch (const std::bad_alloc&) {
        // On failure the child is not taken over, so the caller still owns it.
        return false;
    }
    return true;
}

XMLELEMENT* XMLELEMENT::ChildAt(std::size_t index) const {
    if (index >= children_.size()) return nullptr;
    return children_[index];
}

const char* XMLELEMENT::Value() const {
    const std::size_t count = value_.Count();
    // The count includes the terminator, so a value whose last byte is still text reads as ""
    // rather than as an unterminated string.
    if (count == 0 || value_.Data()[count - 1] != 0) return "";
    return value_.Data();
}

bool XMLELEMENT::HasValueText() const {
    return value_.Count() > 0;
}

bool XMLPATHVALUE::Set(const char* pathIn, const char* valueIn) {
    if (pathIn == nullptr) return false;
    if (!path.Assign(pathIn) || path.Data() == nullptr) return false;
    pathText = path.Data();
    value.Clear();
    valueText = nullptr;
    if (valueIn != nullptr) {
        if (!value.Assign(valueIn) || value.Data() == nullptr) return false;
        valueText = value.Data();
    }
    return true;
}
