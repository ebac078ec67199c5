#include "files/RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace {
std::chrono::nanoseconds SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}
} // namespace

CMyRateLimiter::CMyRateLimiter(Clock clock) : fClock(clock ? std::move(clock) : Clock(SteadyNow)) {}

void CMyRateLimiter::SetRate(uint64_t bytesPerSecond) {
    fRate = bytesPerSecond;
    // A new rate starts with an empty bucket: changing the limit never lets a burst through.
    fTokens = 0;
    fLast = fClock();
}

uint64_t CMyRateLimiter::Capacity() const {
    // A tenth of a second, and never less than one receive slice, so a slow limit still moves data.
    return std::max<uint64_t>(fRate / 10, 4096);
}

void CMyRateLimiter::Refill() {
    const std::chrono::nanoseconds now = fClock();
    const double seconds = std::chrono::duration<double>(now - fLast).count();
    fLast = now;
    if (seconds > 0) fTokens = std::min(double(Capacity()), fTokens + seconds * double(fRate));
}

uint64_t CMyRateLimiter::Slice(uint64_t want) const {
    return std::min<uint64_t>(want, std::max<uint64_t>(16384, Capacity() / 4));
}

uint64_t CMyRateLimiter::Take(uint64_t want, uint64_t atLeast) {
    if (!IsLimited()) return want;
    Refill();
    if (fTokens < double(std::min(want, std::min(atLeast, Capacity())))) return 0;
    const auto granted = std::min<uint64_t>(want, uint64_t(std::floor(std::max(0.0, fTokens))));
    fTokens -= double(granted);
    return granted;
}

void CMyRateLimiter::Refund(uint64_t bytes) {
    fTokens = std::min(double(Capacity()), fTokens + double(bytes));
}

uint32_t CMyRateLimiter::MillisecondsUntil(uint64_t bytes) {
    if (!IsLimited()) return 0;
    Refill();
    const double need = double(std::min(bytes, Capacity())) - fTokens;
    if (need <= 0) return 0;
    return uint32_t(std::ceil(need * 1000.0 / double(fRate)));
}

uint64_t CMyRateShare::Take(CMyRateLimiter& limiter, const void* who, uint64_t want, int64_t nowMs,
                            uint64_t& wakeBytes) {
    // Forgotten after several rounds of slices without asking (half a second at least: at a low limit a
    // round takes longer).
    const int64_t forgetMs = std::max<int64_t>(
        500, int64_t(4 * limiter.Capacity() * 1000 / std::max<uint64_t>(limiter.Rate(), 1)));
    std::erase_if(fAskers, [nowMs, forgetMs, who](const auto& asker) {
        return asker.first != who && nowMs - asker.second.lastAskedMs > forgetMs;
    });
    SAsker& self = fAskers[who];
    self.lastAskedMs = nowMs;
    const auto sharing = uint64_t(fAskers.size());
    const uint64_t slice =
        std::max<uint64_t>(std::min<uint64_t>(limiter.Slice(want), limiter.Capacity() / sharing), 1);
    wakeBytes = std::min(limiter.Capacity(), slice * sharing);
    if (sharing > 1) {
        // Kept within two slices of the others (as far as taking turns lets them drift apart): one back
        // after a pause gets no share it did not ask for, and a new transfer that happens to sit where a
        // finished one sat inherits nothing of its count.
        uint64_t least = UINT64_MAX;
        uint64_t most = 0;
        for (const auto& [other, asker] : fAskers) {
            if (other == who) continue;
            least = std::min(least, asker.taken);
            most = std::max(most, asker.taken);
        }
        const uint64_t band = 2 * slice;
        self.taken = std::max(std::min(self.taken, least + band), most > band ? most - band : 0);
        if (self.taken >= least + slice) return 0; // a slice ahead of one still asking: its turn first
    }
    const uint64_t granted = limiter.Take(slice, slice);
    self.taken += granted;
    return granted;
}
