// The cache server program: the service wrapper decides between installing, removing,
// running as a service and running in the console.
#include "stashd/server/service_wrapper.h"

int main(int argc, char** argv) {
    return KRVD::ProgramMain(argc, argv);
}
