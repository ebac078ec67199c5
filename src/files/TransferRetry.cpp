#include "files/TransferRetry.h"

#include "base/SError.h"

#include <algorithm>
#include <cerrno>

bool TransferRetry::IsRetryable(const SError& err) {
    // The transfer connection closing before the data was complete.
    if (err.errClass == ErrClass::Network && err.code == 102) return true;
    // Errors of the system's network calls: the connection refused, reset, timed out or unreachable.
    switch (err.extra) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EPIPE:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return true;
    default:
        return false;
    }
}

uint32_t TransferRetry::DelayMs(int attempt, uint32_t firstDelayMs) {
    const int doublings = std::clamp(attempt - 2, 0, 20);
    const uint64_t delay = uint64_t(firstDelayMs) << doublings;
    return uint32_t(std::min<uint64_t>(delay, kMaxDelayMs));
}
