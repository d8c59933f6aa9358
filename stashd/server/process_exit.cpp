#include "stashd/server/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "stashd/server/server_logging.h"

namespace KRVD {

void EndProcess(int code) {
    logging::Flush();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Other threads (the service dispatcher's) may still run: no static destructors.
    std::_Exit(code);
}

}  // namespace KRVD
