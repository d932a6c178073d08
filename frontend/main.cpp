#include <csignal>

#include "morlet.h"

int main(int argc, char** argv) {
    // A reader that goes away (a closed pipe) makes a write fail with EPIPE
    // instead of killing the program, so the failure is reported below.
    std::signal(SIGPIPE, SIG_IGN);
    return finishStandardOutput(morletMain(argc, argv));
}
