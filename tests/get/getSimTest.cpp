// The get command end to end: the program, the library and the in-band
// interface talk through the SCSI generic stand-in to expanders emulated by
// trivane-sim.
#include <gtest/gtest.h>

#include "../frontend/runBinary.h"

namespace {

TEST(GetSim, Placeholder) {}

}  // namespace
