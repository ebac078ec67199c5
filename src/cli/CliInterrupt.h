#pragma once
// Ctrl-C in the terminal client: SIGINT is caught and handed to the event loop through a pipe, so a wait
// can be cancelled cleanly instead of the program being killed in the middle of its work.

namespace CliInterrupt {
// Installs the handler (without restarting interrupted reads, so a blocking prompt returns).
void Install();
// The end of the pipe that becomes readable on Ctrl-C; -1 before Install.
int ReadFd();
// Whether Ctrl-C came since the last Drain; Drain empties the pipe.
bool Pending();
void Drain();
} // namespace CliInterrupt
