#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/plugin_list.h"
#include "framework/core/stringbuffer.h"
#include "framework/core/xml_transaction.h"

namespace KelixDLL {

// "Generic: operation failed": the description file names its modules wrongly.
constexpr std::int32_t kPluginFileFailed = static_cast<std::int32_t>(0xB0000001u);

// Reads a plug-in folder's "plugins.xml":
//   <plugins><plugin><file>name.so</file></plugin>...</plugins>
// and adds exactly the modules it names, in file order, through the list.
// The first misplaced element ends the reading; modules added before it stay.
class PLUGINFOLDERFILE : public XMLHANDLER {
public:
    PLUGINFOLDERFILE(IKelixPluginList& list, const char* folder);

    // NotFound when the folder has no readable "plugins.xml" (the list then takes
    // every module of the folder); Read otherwise, also when the file does not
    // parse (then nothing of it is added).
    FolderDescription Read();
    // The code that ended the reading: "XML: end of file" after a good file.
    std::int32_t LastResult() const { return lastResult_; }
    // The system's error number of a file that is there but did not open (read as
    // absent); 0 otherwise.
    int OpenError() const { return openError_; }

    std::int32_t OnError(std::int32_t code) override;
    std::int32_t OnElements(const char* rootPath, XMLPATHVALUE* const* entries,
                            std::size_t count) override;

private:
    IKelixPluginList& list_;
    STRINGBUFFER folder_;
    std::int32_t lastResult_ = 0;
    int openError_ = 0;
};

// The folder description reader the plug-in list calls from AddFolder.
FolderDescription ReadPluginFolderFile(KELIXPLUGINLIST& list, const char* folder);

}  // namespace KelixDLL
