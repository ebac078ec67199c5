/*
 * Turns SIGINT into a flag and a byte in a non-blocking pipe, so that a waiting event loop wakes
 * up.
 */
#include "cli/CliInterrupt.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

int gPipe[2] = {-1, -1};
volatile std::sig_atomic_t gPending = 0;

void OnSignal(int) {
    gPending = 1;
    const char byte = 1;
    if (gPipe[1] >= 0) (void)!::write(gPipe[1], &byte, 1);
}

} // namespace

void CliInterrupt::Install() {
    // A repeated call keeps the open pipe, so a descriptor from ReadFd stays valid.
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) gPipe[0] = gPipe[1] = -1;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

int CliInterrupt::ReadFd() {
    return gPipe[0];
}

bool CliInterrupt::Pending() {
    return gPending != 0;
}

void CliInterrupt::Drain() {
    // Cleared before reading: a signal in between may lose its byte but still leaves Pending true.
    gPending = 0;
    char buffer[64];
    if (gPipe[0] >= 0)
        while (::read(gPipe[0], buffer, sizeof buffer) > 0) {
        }
}
