#include "morlet.h"

int main(int argc, char** argv) { return morletMain(argc, argv); }
