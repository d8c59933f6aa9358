#pragma once
// A text as a reader can see it in a message: characters that show as nothing or as a plain
// space (a no-break space, a zero-width space, controls such as a tab) are named in angle
// brackets ("<zero-width space>", "<U+0009>"). A name that should be ASCII (a setting's, a
// key's) also has every other character named by its code point, so a Greek capital kappa
// written for a K reads "<U+039A>".

#include <string>

namespace TK {

enum class ShownAs {
    kText,  // characters outside ASCII shown as they are, but for the unseen ones
    kName,  // every character outside printable ASCII named
};

// `utf8` as it is shown in a message (not quoted: the caller quotes it).
std::string ShownText(const std::string& utf8, ShownAs as = ShownAs::kText);

}  // namespace TK
