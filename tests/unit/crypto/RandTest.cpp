/*
 * Checks the random generator, whose state is a 20-byte pool and a counter. Tests set that state
 * directly and compare the output with an HMAC-SHA1 reference, so exact bytes can be expected. The
 * fixture points the client's home at a temporary folder and follows the seed file through
 * start-up and Cleanup, including odd files and a failed save. Generator state is shared by all
 * tests, so those that expect exact bytes set it first.
 */
#include "CryptoTestSupport.h"

#include "crypto/VTRand.h"
#include "platform/ClientHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace cryptotest;

namespace {

Bytes Pool(const VTRand::State& s) {
    return Bytes(s.pool, s.pool + 20);
}

// Spells out the counter low byte first, whatever the machine's byte order: 7 becomes 07 00 00 00.
Bytes CounterKey(uint32_t counter) {
    return {static_cast<unsigned char>(counter), static_cast<unsigned char>(counter >> 8),
            static_cast<unsigned char>(counter >> 16), static_cast<unsigned char>(counter >> 24)};
}

// What GetBytes must produce from a state, computed with OpenSSL.
Bytes ExpectedOutput(const VTRand::State& s, size_t n) {
    Bytes out;
    // Each block is the HMAC of the pool keyed by the counter, and the last block is cut to what
    // is still needed. The unsigned counter wraps from 0xffffffff to 0, as the generator's must.
    for (uint32_t counter = s.counter; out.size() < n; ++counter) {
        const Bytes block = OpenSslHmac(EVP_sha1(), CounterKey(counter), Pool(s));
        out.insert(out.end(), block.begin(), block.begin() + std::min<size_t>(20, n - out.size()));
    }
    return out;
}

// The pool is the fixed pattern 1, 8, 15 up to 134, so each byte is distinct and a misplaced one
// would show.
VTRand::State SomeState(uint32_t counter) {
    VTRand::State s;
    for (int i = 0; i < 20; ++i)
        s.pool[i] = static_cast<unsigned char>(i * 7 + 1);
    s.counter = counter;
    return s;
}

class RandSeedFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // The override has to be set before DataFolder is asked for the path, or the seed file
        // would be looked for in the real home.
        ClientHome::SetOverride(home.path());
        seedPath = QDir(ClientHome::DataFolder()).filePath(QStringLiteral("rand_seed"));
    }
    void TearDown() override { ClientHome::SetOverride(QString()); }

    void WriteSeed(const Bytes& bytes) {
        QFile f(seedPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    QStringList DataEntries() const {
        return QDir(ClientHome::DataFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    struct stat Stat() const {
        struct stat st {};
        EXPECT_EQ(stat(QFile::encodeName(seedPath).constData(), &st), 0);
        return st;
    }

    QTemporaryDir home;
    QString seedPath;
};

TEST(VTRand, GetBytesUsesOneHmacBlockPerTwentyBytes) {
    const VTRand::State start = SomeState(7);
    VTRand::SetState(start);
    Bytes out(45);
    VTRand::GetBytes(DataBuffer(out.data(), 45));
    EXPECT_EQ(Hex(out), Hex(ExpectedOutput(start, 45)));
    const VTRand::State after = VTRand::GetState();
    // 45 bytes take three blocks (20 + 20 + 5), moving the counter from 7 to 10. The 15 unused
    // bytes of the last block are dropped, and the pool stays as it was.
    EXPECT_EQ(after.counter, 10u);
    EXPECT_EQ(Hex(Pool(after)), Hex(Pool(start)));

    VTRand::SetState(start);
    Bytes again(45);
    VTRand::GetBytes(DataBuffer(again.data(), 45));
    EXPECT_EQ(Hex(again), Hex(out));

    // The counter's bytes are little-endian and it wraps.
    const VTRand::State nearWrap = SomeState(0xffffffffu);
    VTRand::SetState(nearWrap);
    // 21 bytes need a second block for one byte, so counters 0xffffffff and 0 are used and 1 comes
    // next.
    Bytes wrap(21);
    VTRand::GetBytes(DataBuffer(wrap.data(), 21));
    EXPECT_EQ(Hex(wrap), Hex(ExpectedOutput(nearWrap, 21)));
    EXPECT_EQ(VTRand::GetState().counter, 1u);
}

TEST(VTRand, ChurnReplacesThePoolByItsHmacUnderTheData) {
    const VTRand::State start = SomeState(0);
    VTRand::SetState(start);
    const Bytes event = FromText("mouse down at 120,45");
    VTRand::Churn(DataBuffer(event.data(), static_cast<uint32_t>(event.size())));
    // The event data is the HMAC key and the old pool is the message; swapping the two would give
    // a different pool.
    EXPECT_EQ(Hex(Pool(VTRand::GetState())), Hex(OpenSslHmac(EVP_sha1(), event, Pool(start))));
    EXPECT_EQ(VTRand::GetState().counter, 0u);
}

TEST_F(RandSeedFile, WithoutASeedFileTheSystemSeedsThePool) {
    ASSERT_FALSE(QFile::exists(seedPath));
    VTRand::Init();
    const Bytes first = Pool(VTRand::GetState());
    // A second Init with the same surroundings must give another pool, which shows that fresh
    // system bytes go in.
    VTRand::Init();
    EXPECT_NE(Hex(Pool(VTRand::GetState())), Hex(first));
    EXPECT_FALSE(QFile::exists(seedPath)) << "seeding writes nothing";
}

TEST_F(RandSeedFile, ASeedFileIsMixedWithFreshSystemBytes) {
    std::mt19937 rng(256);
    const Bytes seed = RandomBytes(rng, 256);
    WriteSeed(seed);
    VTRand::Init();
    const Bytes first = Pool(VTRand::GetState());
    // Without the fresh bytes the pool would be HMAC(seed, seed), the same in every run.
    EXPECT_NE(Hex(first), Hex(OpenSslHmac(EVP_sha1(), seed, seed)));
    VTRand::Init();
    EXPECT_NE(Hex(Pool(VTRand::GetState())), Hex(first));
}

TEST_F(RandSeedFile, ShortEmptyAndOddSeedFilesDoNotStopStartUp) {
    // Nothing is asserted about the pool in these cases: the test passes when each Init returns
    // without hanging or throwing and GetBytes can still be called at the end.
    WriteSeed(Bytes{1, 2, 3});
    VTRand::Init();
    WriteSeed(Bytes{});
    VTRand::Init();
    QFile::remove(seedPath);
    // A FIFO would block a plain open; a folder cannot be read.
    ASSERT_EQ(mkfifo(QFile::encodeName(seedPath).constData(), 0600), 0);
    VTRand::Init();
    QFile::remove(seedPath);
    ASSERT_TRUE(QDir().mkdir(seedPath));
    VTRand::Init();
    Bytes out(8);
    VTRand::GetBytes(DataBuffer(out.data(), 8));
}

TEST_F(RandSeedFile, CleanupWritesTheNextBytesPrivatelyAndReplacesTheFile) {
    WriteSeed(Bytes(100, 0x55));
    ASSERT_EQ(chmod(QFile::encodeName(seedPath).constData(), 0644), 0);
    const ino_t oldInode = Stat().st_ino;
    // With the mask cleared, the mode of the new file shows what Cleanup itself asks for. It is
    // restored before the first assertion, because a failed ASSERT returns at once and would leave
    // the mask at 0 for later tests.
    const mode_t oldMask = umask(0);

    const VTRand::State before = SomeState(42);
    VTRand::SetState(before);
    const bool saved = VTRand::Cleanup();
    umask(oldMask);
    ASSERT_TRUE(saved);

    QFile f(seedPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    // 256 bytes are twelve full blocks and 16 bytes of a thirteenth, taken from the state set just
    // before Cleanup.
    ASSERT_EQ(written.size(), 256);
    EXPECT_EQ(Hex(reinterpret_cast<const unsigned char*>(written.constData()), 256),
              Hex(ExpectedOutput(before, 256)));
    const struct stat st = Stat();
    // The old file had mode 0644, so 0600 also shows that its permissions were not carried over.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(st.st_ino, oldInode) << "a new file is renamed over the old one";
    EXPECT_EQ(DataEntries(), QStringList{QStringLiteral("rand_seed")}) << "no temporary file is left";
}

TEST_F(RandSeedFile, CleanupCreatesTheDataFolderAndReportsFailure) {
    QDir(ClientHome::DataFolder()).removeRecursively();
    ASSERT_TRUE(VTRand::Cleanup());
    EXPECT_EQ(QFileInfo(seedPath).size(), 256);

    // Something that cannot be replaced stands in the seed's place: nothing is half-written.
    QFile::remove(seedPath);
    // A file cannot be renamed over a folder, and the nested folder also keeps it from being
    // removed as an empty one.
    ASSERT_TRUE(QDir().mkpath(seedPath + QStringLiteral("/keep")));
    EXPECT_FALSE(VTRand::Cleanup());
    // The blocking folder must be the only entry, so a temporary file from the failed save has to
    // be gone as well.
    EXPECT_EQ(DataEntries(), QStringList{QStringLiteral("rand_seed")});
}

} // namespace
