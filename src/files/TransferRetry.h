#pragma once
// When a transfer tries again by itself: a transfer connection that dropped, could not be made or timed
// out is worth another attempt after a growing delay (2, 4, 8 ... seconds, at most five minutes); the
// server refusing (no privilege, no such file) or a local failure (disk full) is not, since trying again
// changes nothing.

#include <cstdint>

struct SError;

namespace TransferRetry {
constexpr int kMaxAttempts = 8;
constexpr uint32_t kMaxDelayMs = 300000;

// Whether the failure is one that another attempt may get past.
bool IsRetryable(const SError& err);
// The wait before attempt `attempt` (2 is the first retry), starting at `firstDelayMs` and doubling.
uint32_t DelayMs(int attempt, uint32_t firstDelayMs = 2000);
} // namespace TransferRetry
