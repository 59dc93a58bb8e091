// kst: the host program.
#include "cli.h"

int main(int argc, char** argv) { return kst::cli::RunKst(argc, argv); }
