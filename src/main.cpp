/*
 * Starts the program by handing all control to the shell's run function.
 */
#include "shell/run.h"

int main() { qm::shell::run(); }
