#include "run/run.h"

int main(int argc, char** argv) { return dlrate::run(argc, argv); }
