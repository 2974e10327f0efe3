/*
 * Program entry point: hands the arguments to runProgram and returns its exit code.
 */
#include "app/program.h"

int main(int argc, char** argv) { return dz::app::runProgram(argc, argv); }
