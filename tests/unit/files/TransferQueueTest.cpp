// The parts of the transfer queue that need no server: the kept-queue file (what is kept, merged,
// reordered and read back, and what a damaged file gives), the retry policy and the bandwidth bucket on a
// clock of our own.
#include "files/TransferQueue.h"
#include "base/SError.h"
#include "files/RateLimiter.h"
#include "files/TransferRetry.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

SMyKeptTransfer Entry(const QByteArray& name, const QString& server = QStringLiteral("host:5500")) {
    SMyKeptTransfer e;
    e.server = server;
    e.login = QStringLiteral("guest");
    e.path = QByteArray::fromHex("0001000006") + "Public";
    e.name = name;
    e.localPath = QStringLiteral("/tmp/dl/") + QString::fromLatin1(name);
    return e;
}

std::vector<QByteArray> Names(const std::vector<SMyKeptTransfer>& entries) {
    std::vector<QByteArray> out;
    for (const SMyKeptTransfer& e : entries)
        out.push_back(e.name);
    return out;
}

TEST(KeptQueue, KeepsEachTransferOnceInItsPlaceAndReadsItBackAfterARestart) {
    QTemporaryDir dir;
    CMyTransferQueue queue(dir.path());
    queue.Load();
    const uint64_t a = queue.Keep(Entry("a"));
    const uint64_t b = queue.Keep(Entry("b"));
    const uint64_t c = queue.Keep(Entry("c", QStringLiteral("other:5500")));
    // The same transfer again (a resumed one) is the same entry, where it was.
    bool existed = false;
    EXPECT_EQ(queue.Keep(Entry("a"), &existed), a);
    EXPECT_TRUE(existed);
    SMyKeptTransfer upload = Entry("a");
    upload.upload = true;
    const uint64_t up = queue.Keep(upload, &existed);
    EXPECT_NE(up, a);
    EXPECT_FALSE(existed);

    queue.SetState(b, SMyKeptTransfer::State::Retrying, 3, QStringLiteral("Connection lost."));
    queue.SetStarted(b);
    queue.Reorder({b, a});
    queue.Remove(c);

    CMyTransferQueue again(dir.path());
    again.Load();
    ASSERT_EQ(Names(again.Entries()), (std::vector<QByteArray>{"b", "a", "a"}));
    const SMyKeptTransfer& kept = again.Entries()[0];
    EXPECT_EQ(kept.id, b);
    EXPECT_TRUE(kept.started);
    EXPECT_EQ(kept.attempt, 3);
    EXPECT_EQ(kept.error, QStringLiteral("Connection lost."));
    EXPECT_EQ(kept.path, Entry("b").path);
    // Nothing runs in a new run: what was retrying waits to be taken up again.
    EXPECT_EQ(kept.state, SMyKeptTransfer::State::Queued);
    EXPECT_EQ(again.ForServer(QStringLiteral("host:5500"), QStringLiteral("guest")).size(), 3u);
    EXPECT_TRUE(again.ForServer(QStringLiteral("host:5500"), QStringLiteral("admin")).empty());
    // New ids never reuse a kept one.
    EXPECT_GT(again.Keep(Entry("d")), std::max({a, b, c, up}));
}

TEST(KeptQueue, ADamagedFileGivesWhatCanBeReadAndNeverAPassword) {
    const QByteArray good = CMyTransferQueue::Serialize({[] {
        SMyKeptTransfer e = Entry("ok");
        e.id = 4;
        return e;
    }()});
    EXPECT_FALSE(good.contains("password"));
    std::vector<SMyKeptTransfer> entries;
    ASSERT_TRUE(CMyTransferQueue::Parse(good, entries));
    ASSERT_EQ(entries.size(), 1u);

    struct Case {
        const char* what;
        QByteArray bytes;
        bool parses;
        size_t kept;
    };
    QByteArray cut = good.left(good.size() / 2);
    QByteArray noName = good;
    noName.replace("\"b2s=\"", "\"\"");
    QByteArray badState = good;
    badState.replace("\"queued\"", "\"exploded\"");
    QByteArray badBase64 = good;
    badBase64.replace("\"b2s=\"", "\"*&^\"");
    QByteArray otherFormat = good;
    otherFormat.replace("\"format\": 1", "\"format\": 2");
    const Case cases[] = {
        {"half a file", cut, false, 0},
        {"not JSON", "\x01\x02garbage", false, 0},
        {"a later format", otherFormat, false, 0},
        {"an entry without a name", noName, true, 0},
        {"an unknown state", badState, true, 0},
        {"a name that is not base64", badBase64, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CMyTransferQueue::Parse(c.bytes, entries), c.parses);
        EXPECT_EQ(entries.size(), c.kept);
    }

    // A damaged queue file on disk is an empty queue, not a failed start.
    QTemporaryDir dir;
    CMyTransferQueue queue(dir.path());
    QFile file(queue.QueueFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(cut);
    file.close();
    queue.Load();
    EXPECT_TRUE(queue.Entries().empty());
}

TEST(KeptQueue, SettingsAreKeptWithinTheirBounds) {
    QTemporaryDir dir;
    CMyTransferQueue queue(dir.path());
    SMyTransferSettings s;
    s.maxRunning = 12;
    s.downloadKBps = 10000;
    s.alwaysResume << SMyTransferSettings::ServerKey(QStringLiteral("host:5500"), QStringLiteral("guest"));
    queue.SetSettings(s);
    CMyTransferQueue again(dir.path());
    again.Load();
    EXPECT_EQ(again.Settings().maxRunning, 8);
    EXPECT_EQ(again.Settings().downloadKBps, 10000u);
    EXPECT_EQ(again.Settings().uploadKBps, 0u);
    EXPECT_EQ(again.Settings().alwaysResume, QStringList{QStringLiteral("guest@host:5500")});

    SMyTransferSettings read;
    ASSERT_TRUE(
        CMyTransferQueue::ParseSettings(R"({"maxRunning":0,"downloadKBps":-5,"maxAttempts":99})", read));
    EXPECT_EQ(read.maxRunning, 1);
    EXPECT_EQ(read.downloadKBps, 0u);
    EXPECT_EQ(read.maxAttempts, 8);
}

TEST(TransferRetry, OnlyFailuresAnotherAttemptMayGetPastAreRetried) {
    auto system = [](int error) {
        SError e(ErrClass::Network, 100);
        e.extra = error;
        return e;
    };
    struct Case {
        const char* what;
        SError error;
        bool retry;
    };
    const Case cases[] = {
        {"transfer connection closed early", SError(ErrClass::Network, 102), true},
        {"connection refused", system(ECONNREFUSED), true},
        {"timed out", system(ETIMEDOUT), true},
        {"reset", system(ECONNRESET), true},
        {"unreachable", system(EHOSTUNREACH), true},
        {"disk full", system(ENOSPC), false},
        {"no permission on the local side", system(EACCES), false},
        {"the server's refusal", SError(ErrClass::General, 1), false},
        {"a damaged stream", SError(ErrClass::General, 8), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferRetry::IsRetryable(c.error), c.retry) << c.what;

    // 2, 4, 8 ... seconds, never above five minutes.
    const uint32_t expected[] = {2000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000};
    for (int attempt = 1; attempt <= 10; ++attempt)
        EXPECT_EQ(TransferRetry::DelayMs(attempt), expected[attempt - 1]) << "attempt " << attempt;
    EXPECT_EQ(TransferRetry::DelayMs(40), TransferRetry::kMaxDelayMs);
}

TEST(RateLimiter, KeepsToTheRateWithoutBurstsAndCostsNothingWhenOff) {
    std::chrono::nanoseconds now{1'000'000'000};
    CMyRateLimiter limiter([&now] { return now; });
    EXPECT_FALSE(limiter.IsLimited());
    EXPECT_EQ(limiter.Take(1 << 30), uint64_t(1) << 30);

    limiter.SetRate(1'000'000); // 1 MB/s: the bucket holds a tenth of a second
    EXPECT_EQ(limiter.Take(65536), 0u);
    EXPECT_EQ(limiter.MillisecondsUntil(50'000), 50u);
    now += std::chrono::milliseconds(50);
    EXPECT_EQ(limiter.Take(65536), 50'000u);
    // A long idle time fills the bucket only to its brim.
    now += std::chrono::seconds(10);
    EXPECT_EQ(limiter.Take(10'000'000), limiter.Capacity());
    EXPECT_EQ(limiter.Capacity(), 100'000u);
    // What was taken but not used goes back.
    limiter.GiveBack(30'000);
    EXPECT_EQ(limiter.Take(100'000), 30'000u);

    // Over ten simulated seconds of steady demand, the bytes granted match the rate.
    uint64_t moved = 0;
    for (int step = 0; step < 1000; ++step) {
        now += std::chrono::milliseconds(10);
        moved += limiter.Take(262144);
    }
    EXPECT_NEAR(double(moved), 10'000'000.0, 1000.0);

    limiter.SetRate(0);
    EXPECT_EQ(limiter.Take(123456789), 123456789u);
    EXPECT_EQ(limiter.MillisecondsUntil(1 << 20), 0u);
}

// Transfers drawing from one 10 MB/s bucket in 1 ms steps for `ms`; each asks for 64 KiB every `period`
// ms (0: not asking). Returns the bytes each was granted.
struct SShareRun {
    std::chrono::nanoseconds now{1'000'000'000};
    CMyRateLimiter limiter{[this] { return now; }};
    CMyRateShare share;
    int askers[3] = {1, 2, 3};

    SShareRun() { limiter.SetRate(10'000'000); }
    std::vector<uint64_t> Run(int ms, std::vector<int> periods) {
        std::vector<uint64_t> got(periods.size());
        for (int t = 0; t < ms; ++t) {
            now += std::chrono::milliseconds(1);
            const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
            for (size_t i = 0; i < periods.size(); ++i) {
                if (periods[i] == 0 || t % periods[i] != 0) continue;
                uint64_t wake = 0;
                got[i] += share.Take(limiter, &askers[i], 65536, nowMs, wake);
            }
        }
        return got;
    }
};

TEST(RateShare, TransfersAskingAtDifferentPacesGetEvenSharesAndNoneWaitsForOneGone) {
    SShareRun run;
    // The first is processed every millisecond, the second every third: still half each.
    std::vector<uint64_t> got = run.Run(10'000, {1, 3});
    EXPECT_NEAR(double(got[0] + got[1]), 100e6, 1e6);
    EXPECT_NEAR(double(got[0]), double(got[1]), 0.05 * 50e6);

    // The second stops asking: after a moment's wait for it, the first has the whole rate.
    got = run.Run(2'000, {1, 0});
    EXPECT_GT(got[0], uint64_t(0.7 * 20e6));
    got = run.Run(1'000, {1, 0});
    EXPECT_NEAR(double(got[0]), 10e6, 0.02 * 10e6);

    // Back (or a new transfer in its place) after a short pause, it shares from then on: no catching up
    // on what it missed while the first ran alone.
    run.Run(300, {1, 0});
    got = run.Run(2'000, {1, 1});
    EXPECT_NEAR(double(got[0] + got[1]), 20e6, 0.02 * 20e6);
    EXPECT_NEAR(double(got[0]), double(got[1]), 0.05 * 10e6);

    // Three at once, at three paces.
    got = run.Run(10'000, {1, 2, 5});
    for (uint64_t each : got)
        EXPECT_NEAR(double(each), 100e6 / 3, 0.05 * 100e6 / 3);
}

} // namespace
