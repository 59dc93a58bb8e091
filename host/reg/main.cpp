// kst-reg: the settings store from the command line.
#include "reg_tool.h"

int main(int argc, char** argv) { return RunRegTool(argc, argv); }
