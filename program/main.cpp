#include "program/run_control.h"

int main(int argc, char** argv) { return runAnalyzer(argc, argv); }
