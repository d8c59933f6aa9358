#pragma once
// The sections and keys of the importer's configuration file that it does not read (a
// misspelt "BuferCount", a section "Frontend" of another letter case), each told with the
// names near it: otherwise such a line is ignored without a word and its default holds.

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/xml_config.h"

namespace DPIPEL {

// One text for each section or key of the document that the importer does not read, in the
// order of their names: "section Frontend is not read: the importer has no section of that name
// (near it: FrontEnd)", "key FrontEnd/BuferCount is not read: ... (near it:
// FrontEnd/BufferCount)". Empty when it reads them all.
std::vector<std::string> UnreadConfiguration(TK::ConfigFile_Env<char16_t>& configuration);

// One text for each number key of the document whose value the importer does not take as
// written: "key \"Web/WorkerCount\" has the value \"x\", which is no whole number: its default
// 4 holds", "... has the value \"0\", below its least 4: 4 is used", "... past its most ...".
std::vector<std::string> ValuesNotTaken(TK::ConfigFile_Env<char16_t>& configuration);

// One text for each key and section the document gave more than once in one section, which
// reading joins without a word: "key \"FrontEnd/BufferCount\" is given more than once: the
// last one acts", "section \"FrontEnd\" is given more than once: its keys are read from
// each, the last of a key acting".
std::vector<std::string> GivenMoreThanOnce(TK::ConfigFile_Env<char16_t>& configuration);

// Why a panel script cannot set `name`, as HLS::UnknownSettingRefusal gives it, except for a
// key of the configuration file (FrontEnd/BufferCount, of any letter case): that refusal says
// it is set in ingestor.xml. Empty when it is a setting.
std::string ScriptSettingRefusal(std::u16string_view name);

}  // namespace DPIPEL
