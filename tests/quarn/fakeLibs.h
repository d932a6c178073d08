// Configurable stand-ins for the seven built-in libraries: the tests link
// these under the real lookup-function names, so the library core sees them
// exactly as it sees the real interface and chip libraries.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quarn/lib.h"
#include "quarn/quarnTypes.h"

enum FakeLibId { FAKE_COM, FAKE_CLI, FAKE_TCP, FAKE_SAS, FAKE_TOLM, FAKE_OSTREL, FAKE_VANTOR, FAKE_LIB_COUNT };

struct FakeLib {
    std::set<std::string> missing;         // slot names the lookup does not answer
    int8_t major = 1;
    int8_t minor = 0;
    QuarnStatus versionStatus = STATUS_SUCCESS;
    std::deque<QuarnStatus> openResults;   // one per open call; 0 once they run out
    std::vector<uint32_t> families{FAMILY_VANTOR};  // what getExpanders reports
    QuarnStatus getExpandersStatus = STATUS_SUCCESS;
    std::map<std::string, QuarnStatus> slotResults;  // any other slot: its result (default 0)

    // What the library saw.
    int openCalls = 0;
    int closeCalls = 0;
    uint32_t openedFamily = 0;
    QuarnInstance* openedInstance = nullptr;
    InterfaceArg openedArgument{};
    std::vector<std::string> calls;        // slot names of the other calls, in order
    void* lastHandle = nullptr;            // handle the last slot call received
    std::vector<uint64_t> lastValues;      // scalar arguments of the last slot call
};

struct FakeWorld {
    FakeLib libs[FAKE_LIB_COUNT];
    int liveHandles = 0;                   // handles opened and not yet closed
};

extern FakeWorld gFake;

// Restores every library to its defaults (keeps nothing of earlier calls).
void fakeReset();
