#pragma once
// A token bucket shared by the transfers of one direction: each transfer takes what it may move now
// before reading or sending, so all of them together keep to the limit. The bucket holds at most a tenth
// of a second of bytes, so the rate stays smooth instead of coming in bursts. A limit of 0 is off and
// costs a single comparison.
//
// A build configured with VANTREL_NO_RATE_LIMIT compiles the limiter out: every check below is a constant
// false, so the transfers' calls into it fold away. It exists only to measure what the limiter costs when
// it is off (the benchmark runs both builds side by side); such a build ignores any limit it is given.

#include <chrono>
#include <cstdint>
#include <functional>

#ifdef VANTREL_NO_RATE_LIMIT
inline constexpr bool kRateLimiterBuilt = false;
#else
inline constexpr bool kRateLimiterBuilt = true;
#endif

class CMyRateLimiter {
public:
    using Clock = std::function<std::chrono::nanoseconds()>;

    // `clock` gives a steady time (tests give their own); empty means the steady clock.
    explicit CMyRateLimiter(Clock clock = {});

    // Bytes per second; 0 turns the limit off.
    void SetRate(uint64_t bytesPerSecond);
    uint64_t Rate() const { return fRate; }
    bool IsLimited() const { return kRateLimiterBuilt && fRate != 0; }

    // Takes up to `want` bytes from the bucket: what may be moved now, or 0 while the bucket holds less
    // than `atLeast` (so a caller is not woken for every few bytes that trickle in).
    uint64_t Take(uint64_t want, uint64_t atLeast = 1);
    // The slice a transfer waits for before it reads or sends again: a quarter of the bucket, at least
    // 16 KiB, at most `want`.
    uint64_t Slice(uint64_t want) const;
    // Gives back bytes taken but not moved (the connection had fewer to give).
    void GiveBack(uint64_t bytes) {
        if (IsLimited()) Refund(bytes);
    }
    // Milliseconds until at least `bytes` (no more than the bucket holds) may be taken; 0 when now.
    uint32_t MillisecondsUntil(uint64_t bytes);
    // What the bucket holds at most.
    uint64_t Capacity() const;

private:
    void Refill();
    void Refund(uint64_t bytes);

    Clock fClock;
    uint64_t fRate = 0;
    double fTokens = 0;
    std::chrono::nanoseconds fLast{0};
};
