// One run of the program: parse the command line, run one command, show a
// failed status once, release everything, return the status.
#pragma once

// Returns the run's status; the shell sees its low eight bits.
int morletMain(int argc, char** argv);

// The end of the program's output: flushes standard output and checks that
// every write reached it (a full disk, a closed pipe). When one did not, a
// message goes to standard error and a run that had succeeded fails with
// status 1; a failed run keeps its status. Returns the status to exit with.
int finishStandardOutput(int status);
