/*
 * Hands the command line to `program_main`, where the program runs.
 */
#include "shell/startup.h"

int main(int argc, char** argv) { pelora::program_main(argc, argv); }
