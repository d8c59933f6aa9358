#pragma once

#include <cstddef>

#include "framework/core/stringbuffer.h"
#include "framework/core/xml_element.h"

// Helpers for handlers: matching entry paths and converting entry values.

// "parent/name"; parent alone or name alone when the other is null. Ends with
// its terminator. False when the storage cannot be had.
bool XmlMakePath(STRINGBUFFER& out, const char* parent, const char* name);
// The entry's path equals path (path must not be empty).
bool XmlIsPath(const char* path, const XMLPATHVALUE* entry);
bool XmlIsPath(const char* parent, const char* name, const XMLPATHVALUE* entry);
// The entry's path starts with path followed by "/".
bool XmlIsUnder(const char* path, const XMLPATHVALUE* entry);
// The entry's path starts with path; *follower is the character after it (0
// for an exact match, '/' for a descendant).
bool XmlPathFollower(const char* path, const XMLPATHVALUE* entry, char* follower);
// The first entry whose path equals path, or null.
const XMLPATHVALUE* XmlFindEntry(const char* path, XMLPATHVALUE* const* entries, std::size_t count);
// The entry has a value and it is the empty text.
bool XmlIsEmptyValue(const XMLPATHVALUE* entry);
// The value as an unsigned 32-bit number in automatic base ("0x" hexadecimal,
// a leading "0" octal); false for no value, an empty value, a value that is
// not wholly a number (a sign included) or one beyond 32 bits.
bool XmlGetUnsigned(const XMLPATHVALUE* entry, unsigned* value);
// Assigns the value text; false when the entry has no value.
bool XmlGetString(const XMLPATHVALUE* entry, STRINGBUFFER& out);
