/*
 * Hands the command line to runAnalyzer and returns its exit status.
 */
#include "program/run_control.h"

int main(int argc, char** argv) { return m1v::runAnalyzer(argc, argv); }
