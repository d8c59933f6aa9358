#pragma once
// The folders one export made for its local output, as the file sockets make
// a missing folder, so that they go again when nothing was written into them:
// an export refused before it wrote its files leaves no folders behind.
#include <string>
#include <vector>

namespace QXLibrary {

class OUTPUTFOLDERS {
public:
    OUTPUTFOLDERS() = default;
    OUTPUTFOLDERS(const OUTPUTFOLDERS&) = delete;
    OUTPUTFOLDERS& operator=(const OUTPUTFOLDERS&) = delete;

    // Makes the missing folders of `folder` (an absolute path), parents
    // first, noting each one made. True when the folder is there; false when
    // one cannot be made (the output's own open then says why).
    bool Make(const std::string& folder);
    // The same for the folder a file path lies in.
    bool MakeFor(const std::string& file);
    // Removes the folders made, deepest first, each only while it is empty
    // (a folder that holds anything, the export's files or another's, stays),
    // and forgets them.
    void RemoveEmpty();

private:
    std::vector<std::string> made_;
};

}  // namespace QXLibrary
