// The console faults that strike before any command runs: a prompt the
// greeting check does not accept, and a console that answers at another
// speed. Each must end in a clear error and a failing status, never a hang.
#include "writeSim.h"

namespace {

using namespace writesim;

class ConsoleOpen : public WriteSim {};

TEST_F(ConsoleOpen, AGreetingThatIsNotThePromptEndsInAClearError) {
    struct FaultCase {
        const char* fault;
        const char* message;  // empty: any failure without a hang
    };
    // The greeting must be the prompt exactly, so a garbled prompt or one
    // blank too many is no console; a console at another speed sends bytes
    // that match nothing.
    const FaultCase cases[] = {
        {"prompt-garbled", "Quarn cannot communicate on the specified interface."},
        {"prompt-blank", "Quarn cannot communicate on the specified interface."},
        {"wrong-speed", ""},
    };
    const std::string port = path("ttyOpen0");
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.fault);
        initState();
        const BinaryRun run = runCommandUnderSim(TRIVANE_SIM,
                                                 {"--state", state(), "--console", port, "--console-fault", c.fault},
                                                 {"timeout", "60", TRIVANE_BIN, "-c", port, "get", "ver"});
        EXPECT_NE(run.exitStatus, 124) << "timed out: " << run;
        EXPECT_NE(run.exitStatus, 0) << run;
        EXPECT_FALSE(contains(run.out, "Firmware Region Version:")) << run;
        if (*c.message) {
            EXPECT_TRUE(contains(run.out, c.message)) << run;
        }
    }
}

}  // namespace
