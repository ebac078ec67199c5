#pragma once
// A token bucket shared by the transfers of one direction: each transfer takes what it may move now
// before reading or sending, so all of them together keep to the limit. The bucket holds at most a tenth
// of a second of bytes, so the rate stays smooth instead of coming in bursts. A limit of 0 is off and
// costs a single comparison.

#include <chrono>
#include <cstdint>
#include <functional>

class CMyRateLimiter {
public:
    using Clock = std::function<std::chrono::nanoseconds()>;

    // `clock` gives a steady time (tests give their own); empty means the steady clock.
    explicit CMyRateLimiter(Clock clock = {});

    // Bytes per second; 0 turns the limit off.
    void SetRate(uint64_t bytesPerSecond);
    uint64_t Rate() const { return fRate; }
    bool IsLimited() const { return fRate != 0; }

    // Takes up to `want` bytes from the bucket: what may be moved now, or 0 while the bucket holds less
    // than `atLeast` (so a caller is not woken for every few bytes that trickle in).
    uint64_t Take(uint64_t want, uint64_t atLeast = 1);
    // The slice a transfer waits for before it reads or sends again: a quarter of the bucket, at least
    // 16 KiB, at most `want`.
    uint64_t Slice(uint64_t want) const;
    // Gives back bytes taken but not moved (the connection had fewer to give).
    void GiveBack(uint64_t bytes);
    // Milliseconds until at least `bytes` (no more than the bucket holds) may be taken; 0 when now.
    uint32_t MillisecondsUntil(uint64_t bytes);
    // What the bucket holds at most.
    uint64_t Capacity() const;

private:
    void Refill();

    Clock fClock;
    uint64_t fRate = 0;
    double fTokens = 0;
    std::chrono::nanoseconds fLast{0};
};
