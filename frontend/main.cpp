#include <csignal>

#include "morlet.h"
#include "osal/osalCleanup.h"

int main(int argc, char** argv) {
    // A reader that goes away (a closed pipe) makes a write fail with EPIPE
    // instead of killing the program, so the failure is reported below.
    std::signal(SIGPIPE, SIG_IGN);
    // Interrupted, the program still removes its temporary files and puts
    // a serial line back as it found it.
    osal_cleanupInstallSignalHandlers();
    return finishStandardOutput(morletMain(argc, argv));
}
