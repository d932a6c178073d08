// One run of the program: parse the command line, run one command, show a
// failed status once, release everything, return the status.
#pragma once

// Returns the run's status; the shell sees its low eight bits.
int morletMain(int argc, char** argv);
