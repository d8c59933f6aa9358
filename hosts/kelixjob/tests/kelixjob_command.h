#pragma once
// The kelixjob command line the "hls" tests share: the test plug-ins first (the reader, the
// decoder and, for the listed ids, the dump multiplexer), then the installed modules.
#include <string>

#include "jobengine/tests/mud/mud_test_support.h"

namespace kelixjob_test {

inline std::string CommandWithTestPlugins(const std::string& ids, const std::string& record,
                                          const std::string& job) {
    std::string command = "KELIX_TEST_PLUGIN_IDS=" + ids +
                          " KELIX_TEST_MUX_RECORD=" + kelix_test::Quote(record) + " " +
                          KELIXJOB_PROGRAM;
    for (const char* plugins :
         {KELIX_TEST_PLUGINS_DIR, KELIX_TEST_DEMUXERS_DIR, KELIX_TEST_LAVF_DIR,
          KELIX_TEST_H264_DECODER_DIR, KELIX_PLUGIN_FOLDER})
        command += " --plugins " + kelix_test::Quote(plugins);
    return command + " --alias 86:86 " + kelix_test::Quote(job);
}

}  // namespace kelixjob_test
