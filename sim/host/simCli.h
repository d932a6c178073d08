// The trivane-sim command line: init, serve, run, list and profiles.
#pragma once

namespace sim {

int trivaneSimMain(int argc, char** argv);

}  // namespace sim
