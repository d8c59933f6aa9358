#pragma once

#include <string>

namespace testplugins {

// A summary of how this build of the media configurations answers a few
// text and byte-array settings, for comparing a plug-in's build with the
// host's: "<audio track text>|<box 1,2,3,4>|<box 1,2,3,5001>|<box 1,2,3>|
// <box 1,2,x,4>|<empty byte array: defined,length>".
std::string ConfigurationTexts();

}  // namespace testplugins
