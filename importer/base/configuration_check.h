#pragma once
// The sections and keys of the importer's configuration file that it does not read (a
// misspelt "BuferCount", a section "Frontend" of another letter case), each told with the
// names near it: otherwise such a line is ignored without a word and its default holds.

#include <string>
#include <vector>

#include "toolkit/xml_config.h"

namespace DPIPEL {

// One text for each section or key of the document that the importer does not read, in the
// order of their names: "section Frontend is not read: the importer has no section of that name
// (near it: FrontEnd)", "key FrontEnd/BuferCount is not read: ... (near it:
// FrontEnd/BufferCount)". Empty when it reads them all.
std::vector<std::string> UnreadConfiguration(TK::ConfigFile_Env<char16_t>& configuration);

}  // namespace DPIPEL
