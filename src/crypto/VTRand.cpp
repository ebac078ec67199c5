/*
 * Produces random bytes by hashing a 20-byte pool under a running counter. The pool, the counter,
 * the hash object and the seeded flag are shared by all callers and have no lock, so calls must
 * not overlap. Init fills the pool from the seed file or the system, Churn mixes more data into
 * it, and Cleanup draws output to save as the next run's seed. GetBytes and Churn seed the pool
 * themselves when nothing has done so yet.
 */
#include "crypto/VTRand.h"

#include "base/SError.h"
#include "crypto/VTSha1.h"
#include "platform/ClientHome.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

unsigned char sRandPool[20];
// Neither seeding nor Churn resets it; only SetState sets it to a given value.
uint32_t sRandCounter = 0;
VTSha1 sTheHash;
bool sSeeded = false;

const char kSeedFileName[] = "rand_seed";

// Fills `out` from the kernel's generator; fails only when the system has no random source at all.
void SystemRandom(unsigned char* out, size_t size) {
    while (size) {
        // The call may return fewer bytes than asked for, hence the loop.
        ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // ENOSYS means the kernel lacks getrandom, and only then is the device file read
            // instead.
            if (errno != ENOSYS) _FailWinError(errno, nullptr, 0);
            int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
            if (fd < 0) _FailWinError(errno, nullptr, 0);
            while (size) {
                ssize_t n = read(fd, out, size);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // End of file sets no errno, so EIO stands in. The code is saved first because
                    // close may change errno.
                    int err = n < 0 ? errno : EIO;
                    close(fd);
                    _FailWinError(err, nullptr, 0);
                }
                out += n;
                size -= static_cast<size_t>(n);
            }
            close(fd);
            return;
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
}

QByteArray SeedPath() {
    return QFile::encodeName(QDir(ClientHome::DataFolder()).filePath(QLatin1String(kSeedFileName)));
}

// The seed file's bytes, or nothing when it is missing, empty, unreadable or not a regular file
// (opened without blocking so a FIFO in its place cannot hang the start-up).
std::vector<unsigned char> ReadSeedFile(const QByteArray& path) {
    std::vector<unsigned char> bytes;
    int fd = open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return bytes;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(VTRand::kMaxSeedRead);
        size_t have = 0;
        while (have < bytes.size()) {
            ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // A read error drops what was read so far, so the caller treats the file as
                // missing.
                have = 0;
                break;
            }
            if (n == 0) break;
            have += static_cast<size_t>(n);
        }
        bytes.resize(have);
    }
    close(fd);
    return bytes;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// The seed serves as both key and message, so nothing of the old pool carries over.
void VTRand::SeedFrom(DataBuffer seed) {
    sTheHash.HMAC_XXX(sRandPool, seed, seed);
    sSeeded = true;
}

void VTRand::EnsureSeeded() {
    if (sSeeded) return;
    unsigned char seed[kSeedFileSize];
    SystemRandom(seed, sizeof seed);
    SeedFrom(DataBuffer(seed, sizeof seed));
}

void VTRand::Init() {
    std::vector<unsigned char> seed = ReadSeedFile(SeedPath());
    if (seed.empty()) {
        // Clearing the flag makes EnsureSeeded draw a new seed even if the pool was seeded
        // earlier.
        sSeeded = false;
        EnsureSeeded();
        return;
    }
    SeedFrom(DataBuffer(seed.data(), static_cast<uint32_t>(seed.size())));
    unsigned char fresh[32];
    SystemRandom(fresh, sizeof fresh);
    Churn(DataBuffer(fresh, sizeof fresh));
}

// The 256 seed bytes take 13 blocks of output, so the counter moves on by 13 even when writing
// fails.
bool VTRand::Cleanup() {
    unsigned char seed[kSeedFileSize];
    GetBytes(DataBuffer(seed, sizeof seed));

    const QByteArray path = SeedPath();
    QByteArray temp = path + ".XXXXXX";
    // mkstemp creates the file with mode 0600, so the seed is never readable by others, not even briefly.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, seed, sizeof seed) && fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    // The rename swaps the complete file in, so a crash leaves either the old seed or the new one.
    if (ok) ok = rename(temp.constData(), path.constData()) == 0;
    if (!ok) {
        unlink(temp.constData());
        return false;
    }
    // Syncing the folder makes the rename itself durable. A failure here is ignored, since the new
    // file is already in place.
    const QByteArray folder = QFile::encodeName(ClientHome::DataFolder());
    int dirFd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

void VTRand::GetBytes(DataBuffer out) {
    EnsureSeeded();
    unsigned char* p = out.data;
    // A null buffer counts as empty, whatever its size says.
    uint32_t left = out.data ? out.size : 0;
    while (left) {
        // The bytes are laid out by hand, low byte first, so a given state yields the same output
        // on any host.
        const unsigned char counter[4] = {
            static_cast<unsigned char>(sRandCounter), static_cast<unsigned char>(sRandCounter >> 8),
            static_cast<unsigned char>(sRandCounter >> 16), static_cast<unsigned char>(sRandCounter >> 24)};
        unsigned char block[20];
        sTheHash.HMAC_XXX(block, DataBuffer(counter, 4), DataBuffer(sRandPool, sizeof sRandPool));
        ++sRandCounter;
        // The unused tail of a block is dropped. A request for 50 bytes takes 20, 20 and 10 and
        // moves the counter by 3, so two requests for 10 differ from one for 20.
        uint32_t take = left < sizeof block ? left : static_cast<uint32_t>(sizeof block);
        std::memcpy(p, block, take);
        p += take;
        left -= take;
    }
}

void VTRand::Churn(DataBuffer data) {
    EnsureSeeded();
    sTheHash.HMAC_XXX(sRandPool, data, DataBuffer(sRandPool, sizeof sRandPool));
}

VTRand::State VTRand::GetState() {
    State s;
    std::memcpy(s.pool, sRandPool, sizeof s.pool);
    s.counter = sRandCounter;
    return s;
}

void VTRand::SetState(const State& state) {
    std::memcpy(sRandPool, state.pool, sizeof sRandPool);
    sRandCounter = state.counter;
    // Marks the pool as seeded, or the next GetBytes would replace the restored state with a new
    // seed.
    sSeeded = true;
}
