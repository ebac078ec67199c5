#include "protocol/SocketWait.h"

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <unistd.h>

namespace SocketWait {

namespace {

bool Ready(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool CanSpin() {
    static const bool several = ::sysconf(_SC_NPROCESSORS_ONLN) > 1;
    return several;
}

} // namespace

bool WaitReadable(int fd, int spinMicroseconds, int ms) {
    if (spinMicroseconds > 0 && CanSpin()) {
        // A poll that does not sleep leaves no waiter on the socket, so the peer's send wakes nobody.
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicroseconds);
        do {
            if (Ready(fd, 0)) return true;
        } while (std::chrono::steady_clock::now() < end);
    }
    return Ready(fd, ms);
}

} // namespace SocketWait
