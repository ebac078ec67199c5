#pragma once
// The program's random generator: a 20-byte pool stretched by HMAC-SHA1 under a counter, seeded from
// the "rand_seed" file in the client home's "Data" folder and from the system.

#include "crypto/DataBuffer.h"

#include <cstdint>

class VTRand {
public:
    // Seeds the pool from the seed file, mixing in fresh system randomness so a copied or stale seed
    // never repeats a run; without a usable file the seed is 256 bytes of system randomness.
    static void Init();
    // Replaces the seed file with 256 fresh bytes (readable by the user only, swapped in atomically).
    // Returns false, leaving any old seed in place, when it cannot be written.
    static bool Cleanup();

    // Fills `out`; the pool stays as it is, the counter advances by one per 20 bytes or part of them.
    static void GetBytes(DataBuffer out);
    // pool = HMAC-SHA1(key = data, message = pool).
    static void Churn(DataBuffer data);

    static constexpr uint32_t kSeedFileSize = 256;
    // The largest seed file read; beyond it the rest of the file is ignored.
    static constexpr uint32_t kMaxSeedRead = 65536;

    struct State {
        unsigned char pool[20];
        uint32_t counter;
    };
    static State GetState();
    static void SetState(const State& state);

private:
    static void SeedFrom(DataBuffer seed);
    static void EnsureSeeded();
};
