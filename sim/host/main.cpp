/*
 * Passes the arguments to trivaneSimMain, whose result becomes the exit status.
 */
#include "simCli.h"

int main(int argc, char** argv) { return sim::trivaneSimMain(argc, argv); }
