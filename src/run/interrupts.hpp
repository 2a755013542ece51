// Ctrl+C, SIGTERM, SIGHUP, and SIGPIPE when an output is a pipe that was closed: the programs
// note the signal and end at their next check, keeping what they have written, with status
// 128 + the signal's number. Waiting calls (on a pipe or a terminal) are not restarted after
// a signal, so that a blocked write cannot hold the run.
#pragma once

namespace quelda {

// Installs the handlers: once, at the start of a program's main.
void handle_interrupts();

// The number of the last of those signals received; 0 while none has come.
int interrupt_signal();

} // namespace quelda
