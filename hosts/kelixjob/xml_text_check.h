#pragma once

#include <string>

namespace kelixjob {

// The framework answers an XML text that does not parse with one code for all causes;
// this parses the text again (with the framework's decoder and limits, its variables
// included, but no tree) and keeps the parser's own words and line for the user
// ("error at line 14: limit on input amplification factor"). True when it parses.
bool CheckXmlText(const std::string& text, std::string& problem);

}  // namespace kelixjob
