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
#include <map>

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

// Shares one bucket evenly among the transfers drawing from it. Each asks for a slice when its pass comes;
// one whose passes come more often (its connection is processed first, or woken more) would otherwise take
// most of the bucket. So a transfer that has taken a full slice more than another one still asking waits
// for that one to catch up. A transfer that stopped asking (finished, paused, waiting on the server) is
// forgotten after a while, so the others never wait long for it.
class CMyRateShare {
public:
    // How much `who` may move now, at most `want`: one slice, or 0 (a later pass, once `wakeBytes` are in
    // the bucket, has a slice for every transfer asking). `nowMs` is a steady time in milliseconds.
    uint64_t Take(CMyRateLimiter& limiter, const void* who, uint64_t want, int64_t nowMs,
                  uint64_t& wakeBytes);
    // The transfers asking lately.
    size_t Sharing() const { return fAskers.size(); }

private:
    struct SAsker {
        int64_t lastAskedMs = 0;
        uint64_t taken = 0;
    };
    std::map<const void*, SAsker> fAskers;
};
