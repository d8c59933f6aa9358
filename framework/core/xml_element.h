#pragma once

#include <cstddef>
#include <vector>

#include "framework/core/array.h"
#include "framework/core/stringbuffer.h"

// A node of a decoded XML tree: an element or one of its attributes. Owns its
// children (attribute nodes first, then child elements in the order they end).
class XMLELEMENT {
public:
    // value null: the value starts empty, without terminator, ready for AppendValue.
    XMLELEMENT(const char* path, const char* name, const char* value = nullptr);
    ~XMLELEMENT();
    XMLELEMENT(const XMLELEMENT&) = delete;
    XMLELEMENT& operator=(const XMLELEMENT&) = delete;

    bool AppendValue(const char* text, std::size_t length);
    bool SetValue(const char* text);
    bool TerminateValue();
    bool AddChild(XMLELEMENT* child);
    std::size_t ChildCount() const { return children_.size(); }
    // Null beyond the count.
    XMLELEMENT* ChildAt(std::size_t index) const;
    void DeletingDestroy() { delete this; }

    const char* Path() const { return path_.CStr(); }
    const char* Name() const { return name_.CStr(); }
    // The value once terminated ("" when empty).
    const char* Value() const;
    // The value as written out: "{unset}" while it has no terminator.
    const char* ValueOrUnset() const { return value_.CStr(); }
    // True once text has been appended (before or after the terminator).
    bool HasValueText() const;

    STRINGBUFFER& ValueBuffer() { return value_; }

private:
    STRINGBUFFER path_;
    STRINGBUFFER name_;
    STRINGBUFFER value_;
    // Grows by a factor: an element with many attributes or children is built in
    // linear time.
    std::vector<XMLELEMENT*> children_;
};

// One decoded (path, value) entry; also a defined variable (path = its name).
// valueText is null for an entry without value (the root's start entry).
struct XMLPATHVALUE {
    STRINGBUFFER path;
    STRINGBUFFER value;
    const char* pathText = nullptr;
    const char* valueText = nullptr;

    XMLPATHVALUE() = default;
    XMLPATHVALUE(const XMLPATHVALUE&) = delete;
    XMLPATHVALUE& operator=(const XMLPATHVALUE&) = delete;

    // False for a null path or when the storage cannot be had.
    bool Set(const char* pathIn, const char* valueIn);
};
