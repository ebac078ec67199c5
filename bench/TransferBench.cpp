// File benchmarks, each beside its reference in the same run:
//  - vantrel-cli downloading and uploading a file over 127.0.0.1 with vantrel-testserver --root, timed from
//    the command to its result line, against a plain socket-to-file copy of the same bytes (and, to tell
//    the client's share from the server's, the same download read by a bare client);
//  - the peak memory of vantrel-cli moving a 100 MiB and a 4 GiB file (counters, MiB);
//  - a listing of 10,000 entries read into the files model, against decoding the same reply into a vector.
//
// VANTREL_BENCH_TRANSFER_MIB sets the size of the timed transfers (default 1024).

#include "BareSession.h"
#include "BenchSupport.h"
#include "base/ByteOrder.h"
#include "files/FileList.h"
#include "files/UFileSys.h"
#include "peer/PeerWire.h"
#include "protocol/Catalogue.h"
#include "protocol/UFieldData.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace BenchSupport;

// Gives 1024 MiB when the variable is unset. Text that is not a number reads as 0, and std::max
// raises that, like a negative value, to 1 MiB. The count is widened to qint64 before the shift,
// because a value such as 4096 shifted by 20 bits would not fit an int; the default gives 1024 <<
// 20 = 1073741824 bytes.
qint64 TransferBytes() {
    const int mib = qEnvironmentVariableIsSet("VANTREL_BENCH_TRANSFER_MIB")
                        ? qEnvironmentVariableIntValue("VANTREL_BENCH_TRANSFER_MIB")
                        : 1024;
    return qint64(std::max(mib, 1)) << 20;
}

// A sparse file (read back as zeros without touching the disk), on both sides alike.
bool MakeSparse(const QString& path, qint64 size) {
    QFile file(path);
    // WriteOnly truncates an existing file, so resize() extends from empty and what is read back
    // is zeros throughout.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// A test server serving a folder, and vantrel-cli logged in to it reading commands from its input.
class Rig {
public:
    // The steps depend on each other: the server needs its root folder and accounts file in place,
    // and the client needs the port, which is known once the server runs. A true return means that
    // the client has printed its connected line, so Command() may be used straight away.
    bool Start(qint64 size, QString& error) {
        EnsureQt();
        QDir base(fDir.path());
        // mkpath creates missing parents as well, so "root/Uploads" also makes "root", where the
        // server's big.bin goes next.
        for (const char* sub : {"root/Uploads", "home", "dl", "local"})
            base.mkpath(QLatin1String(sub));
        // The copy under root is the one "get" fetches, and the copy under local is the source for
        // "put". Both have the same size, so downloads and uploads move equal amounts.
        if (!MakeSparse(Path("root/big.bin"), size) || !MakeSparse(Path("local/big.bin"), size)) {
            error = QStringLiteral("cannot make the test files");
            return false;
        }
        QFile accounts(Path("accounts"));
        if (!accounts.open(QIODevice::WriteOnly) || accounts.write("bench:pw:Bench:all\n") <= 0) return false;
        // Closing flushes QFile's buffer, so the account line is on disk before the server is
        // started with this file.
        accounts.close();
        accounts.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!fServer.Start(error, {QStringLiteral("--root"), Path("root"), QStringLiteral("--accounts"),
                                   Path("accounts")}))
            return false;
        // Must come before start(), since QProcess applies the working directory when it launches
        // the program. It lets "put big.bin" name the file in local without a path.
        fCli.setWorkingDirectory(Path("local"));
        fCli.start(Program("VANTREL_CLI", QStringLiteral("src/cli/vantrel-cli")),
                   {QStringLiteral("--home"), Path("home"), QStringLiteral("--downloads"), Path("dl"),
                    QStringLiteral("--login"), QStringLiteral("bench"), QStringLiteral("--password"),
                    QStringLiteral("pw"), QStringLiteral("127.0.0.1:%1").arg(fServer.Port())});
        if (!fCli.waitForStarted(10000) || !Await("Connected to", 20000)) {
            // Await() gathers standard output alone, so standard error is read here to make the
            // message carry what the client complained about.
            error = QStringLiteral("vantrel-cli did not log in: ") +
                    QString::fromLocal8Bit(fOut + fCli.readAllStandardError());
            return false;
        }
        return true;
    }
    // Closing the client's input gives it end of file, its cue to leave; after 5 seconds without
    // an exit it is killed, and the last wait collects the ended process. If Start() failed before
    // launching the client, the waits return at once.
    ~Rig() {
        fCli.closeWriteChannel();
        if (!fCli.waitForFinished(5000)) fCli.kill();
        fCli.waitForFinished(1000);
    }

    // Runs one command and waits for `until` in its output.
    bool Command(const QByteArray& line, const char* until, int ms = 600000) {
        // Output of earlier commands has to go first: on a second download the previous
        // "Downloaded" would otherwise satisfy Await() before the new transfer had finished.
        fOut.clear();
        fCli.write(line + '\n');
        return Await(until, ms);
    }

    // The highest resident memory of vantrel-cli so far, in MiB.
    double PeakMiB() const {
        // Linux keeps the high-water mark in the VmHWM line in kB, so a line reading "51200 kB"
        // becomes 51200 / 1024 = 50 MiB. The result is -1 when the process has no status file or
        // the line is absent.
        QFile status(QStringLiteral("/proc/%1/status").arg(fCli.processId()));
        if (!status.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
        return -1;
    }

    QString Path(const char* name) const { return fDir.filePath(QString::fromLatin1(name)); }
    uint16_t Port() const { return fServer.Port(); }

private:
    // Waits until the text appears, the time runs out or the client stops running. Output is
    // appended to fOut and searched as a whole, so a text split over two reads is still found. The
    // 100 ms slice bounds one wait, after which the clock and process state are checked again;
    // arriving data ends the slice early.
    bool Await(const char* text, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!fOut.contains(text) && clock.elapsed() < ms && fCli.state() == QProcess::Running) {
            fCli.waitForReadyRead(100);
            fOut += fCli.readAllStandardOutput();
        }
        return fOut.contains(text);
    }

    // Declared first and therefore destroyed last: the client and server objects are gone before
    // the folder they work in is removed.
    QTemporaryDir fDir;
    TestServerProcess fServer;
    QProcess fCli;
    QByteArray fOut;
};

// The rig is started once, ahead of the loop, so making the files, starting the server and logging
// in stay out of the measured time.
void BM_Transfer_Download(benchmark::State& state) {
    const qint64 size = TransferBytes();
    Rig rig;
    QString error;
    if (!rig.Start(size, error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        // Removing the previous result is kept off the clock, and each pass then writes a new file
        // rather than replacing one.
        state.PauseTiming();
        QFile::remove(rig.Path("dl/big.bin"));
        state.ResumeTiming();
        if (!rig.Command("get --replace big.bin", "Downloaded")) {
            state.SkipWithError("the download failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
}
// Wall time is the measure that counts here, as the copying happens in the client and server
// processes and this process mostly waits.
BENCHMARK(BM_Transfer_Download)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Mirrors the download with the direction reversed: the source is local/big.bin and the result
// lands in the server's Uploads folder.
void BM_Transfer_Upload(benchmark::State& state) {
    const qint64 size = TransferBytes();
    Rig rig;
    QString error;
    if (!rig.Start(size, error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        // The server's copy from the last pass is deleted off the clock, so "put", which is given
        // no replace option, finds the name free each time.
        state.PauseTiming();
        QFile::remove(rig.Path("root/Uploads/big.bin"));
        state.ResumeTiming();
        if (!rig.Command("put big.bin Uploads", "Uploaded")) {
            state.SkipWithError("the upload failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Transfer_Upload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Reference for the server's side alone: the same download from vantrel-testserver read by a bare client
// with plain blocking reads into a file, without vantrel-cli.
void BM_Transfer_Reference_ServerToBareClient(benchmark::State& state) {
    const qint64 size = TransferBytes();
    Rig rig;
    QString error;
    // The rig also logs in its own vantrel-cli, which gets no commands here and sits idle while
    // the bare client does the transfer.
    if (!rig.Start(size, error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    BareSession session;
    if (!session.Login(rig.Port(), "bench", "pw")) {
        state.SkipWithError("the bare client could not log in");
        return;
    }
    const QByteArray target = QFile::encodeName(rig.Path("dl/bare.bin"));
    constexpr size_t kPiece = 256 * 1024;
    std::vector<char> buffer(kPiece);
    for (auto _ : state) {
        // Each pass asks anew over the same session, since the transfer needs its own reference
        // number and size. The request is inside the measured time, as it is for the client's
        // "get" command.
        if (!session.Ask(Tran_DownloadFile, {{Field_FileName, "big.bin"}})) {
            state.SkipWithError("the download was refused");
            return;
        }
        const uint32_t ref = session.numbers[Field_RefNum];
        const uint64_t total = session.numbers[Field_TransferSize];
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // File data travels on a second connection, to the port one above the session's: a session
        // on 40000 has its transfers on 40001.
        address.sin_port = htons(uint16_t(rig.Port() + 1));
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            state.SkipWithError("no transfer connection");
            return;
        }
        // The header goes out before anything is read, and its reference number ties this
        // connection to the download just requested.
        const QByteArray header = MakeTransferHeader(ref, 0, 0);
        if (::send(s, header.constData(), size_t(header.size()), MSG_NOSIGNAL) != header.size()) break;
        const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        uint64_t got = 0;
        // Testing got against total first ends the loop at the announced size without waiting for
        // the server to close. A short write breaks out before the increment runs, so that piece
        // is not counted and the size check below reports it.
        for (ssize_t n; got < total && (n = ::recv(s, buffer.data(), kPiece, 0)) > 0; got += uint64_t(n))
            if (::write(out, buffer.data(), size_t(n)) != n) break;
        ::close(out);
        ::close(s);
        if (got != total) {
            state.SkipWithError("the download was short");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Transfer_Reference_ServerToBareClient)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Reference: the same bytes read from the same kind of file, sent over a 127.0.0.1 socket by one thread
// and written to a file by another, in 256 KiB pieces.
void BM_Transfer_Reference_SocketToFile(benchmark::State& state) {
    const qint64 size = TransferBytes();
    QTemporaryDir dir;
    const QByteArray source = QFile::encodeName(dir.filePath(QStringLiteral("source.bin")));
    const QByteArray target = QFile::encodeName(dir.filePath(QStringLiteral("target.bin")));
    if (!MakeSparse(QString::fromLocal8Bit(source), size)) {
        state.SkipWithError("cannot make the source file");
        return;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0 for the system to choose, and getsockname writes the chosen one back
    // into address, which the sender thread then connects to.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    constexpr size_t kPiece = 256 * 1024;
    for (auto _ : state) {
        // The lambda captures by reference, so source, address and the other locals must outlive
        // the thread; the join at the end of the pass guarantees it. The connection can complete
        // before accept4 is reached, because the listening socket queues it.
        std::thread sender([&] {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
            const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
            std::vector<char> buffer(kPiece);
            for (ssize_t n; (n = ::read(in, buffer.data(), kPiece)) > 0;)
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t m = ::send(s, buffer.data() + sent, size_t(n - sent), MSG_NOSIGNAL);
                    if (m <= 0) break;
                    sent += m;
                }
            ::close(in);
            ::close(s);
        });
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> buffer(kPiece);
        qint64 total = 0;
        // The loop ends when recv returns 0, after the sender has closed its socket. Bytes are
        // added once they are written, so a failed write leaves total short and is caught below.
        for (ssize_t n; (n = ::recv(connection, buffer.data(), kPiece, 0)) > 0;) {
            if (::write(out, buffer.data(), size_t(n)) != n) break;
            total += n;
        }
        ::close(out);
        ::close(connection);
        // A std::thread destroyed while still joinable terminates the program, so the join has to
        // precede both the size check and the end of the pass.
        sender.join();
        if (total != size) {
            state.SkipWithError("the copy was short");
            // Uses break rather than return, so that the listener is still closed after the loop.
            break;
        }
    }
    ::close(listener);
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Transfer_Reference_SocketToFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Peak memory of vantrel-cli for a download and then an upload of a file of the given MiB (the format
// carries sizes below 4 GiB: 4095 MiB stands for 4 GiB).
void BM_Transfer_PeakMemory(benchmark::State& state) {
    // The argument is widened before the shift: 4095 << 20 is 4293918720, too large for a 32-bit
    // int but still below 2^32 = 4294967296.
    const qint64 size = qint64(state.range(0)) << 20;
    for (auto _ : state) {
        // A new rig for each pass, because a process's peak never falls again; a reused client
        // would report the peak of an earlier run.
        Rig rig;
        QString error;
        if (!rig.Start(size, error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        // The three counters are successive readings of one rising peak. This first one is the
        // baseline, and the last covers the download and the upload together, exceeding the second
        // only if the upload needed more.
        state.counters["logged_in_MiB"] = rig.PeakMiB();
        if (!rig.Command("get big.bin", "Downloaded")) {
            state.SkipWithError("the download failed");
            return;
        }
        state.counters["after_download_MiB"] = rig.PeakMiB();
        if (!rig.Command("put big.bin Uploads", "Uploaded")) {
            state.SkipWithError("the upload failed");
            return;
        }
        state.counters["after_upload_MiB"] = rig.PeakMiB();
    }
}
BENCHMARK(BM_Transfer_PeakMemory)
    ->Arg(100)
    ->Arg(4095)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// --- listing 10,000 entries ---------------------------------------------------------------------------

constexpr int kEntries = 10000;

// Builds the reply as raw bytes: a 16-bit field count, then for each entry an id, a size and the
// entry's data.
QByteArray ListingBlock() {
    QByteArray fields;
    ByteWriter w(fields);
    for (int i = 0; i < kEntries; ++i) {
        // 7919 shares no factor with 10000, so each number from 0 to 9999 occurs exactly once, in
        // scattered order: 0, 7919, 5838, 3757 and so on. The names are thus unique and unsorted,
        // which gives the sorting real work.
        const QByteArray name =
            "Track " + QByteArray::number((i * 7919) % kEntries) + " of the benchmark.mp3";
        // The 20 bytes are the fixed part: four 4-byte values and two 2-byte ones. "Track 7919 of
        // the benchmark.mp3" has 31 characters, so its field size is 51 and, with id and size in
        // front, it takes 55 bytes.
        w.U16(Field_FileNameWithInfo).U16(uint16_t(20 + name.size()));
        w.Bytes("MP3 ")
            .Bytes("SNd2")
            .U32(uint32_t(1000 + i))
            .U32(0)
            .U16(0)
            .U16(uint16_t(name.size()))
            .Bytes(name);
    }
    QByteArray block;
    ByteWriter(block).U16(uint16_t(kEntries)).Bytes(fields);
    return block;
}

void BM_Listing_IntoModel(benchmark::State& state) {
    EnsureQt();
    const QByteArray bytes = ListingBlock();
    for (auto _ : state) {
        // Built inside the loop, so turning the bytes into a field block counts towards the
        // measured time along with reading the list and filling the model.
        TFieldDataPtr block(UFieldData::NewFromBytes(bytes.constData(), unsigned(bytes.size())));
        // The braces matter: with QByteArray() instead, this line would declare a function rather
        // than a model.
        CMyFileListModel model(QByteArray{});
        model.SetContent(ReadFileList(block.get()));
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Listing_IntoModel)->Unit(benchmark::kMillisecond);

// Reference: the same entries walked and decoded straight from the bytes into a vector, unsorted.
void BM_Listing_Reference_DecodeToVector(benchmark::State& state) {
    const QByteArray bytes = ListingBlock();
    for (auto _ : state) {
        std::vector<SMyFileItem> items;
        items.reserve(kEntries);
        ByteReader in(bytes);
        const uint16_t count = in.ReadU16();
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t id = in.ReadU16();
            const uint16_t size = in.ReadU16();
            SMyFileItem item;
            // fromRawData wraps the bytes without copying them, which holds because the block
            // outlives the loop. A field with another id would still add a default item, keeping
            // one item per field.
            if (id == Field_FileNameWithInfo)
                ParseFileListEntry(QByteArray::fromRawData(reinterpret_cast<const char*>(in.Current()), size),
                                   item);
            // The reader moves on by the stated size, whatever the parser used, so the next read
            // starts at the following field's id.
            in.Skip(size);
            items.push_back(std::move(item));
        }
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Listing_Reference_DecodeToVector)->Unit(benchmark::kMillisecond);

// Reference: the same decode, then the entries put in the list's name order (what the model adds beyond
// decoding).
void BM_Listing_Reference_DecodeAndSort(benchmark::State& state) {
    // The decoding loop matches the previous benchmark step for step, so the difference between
    // the two times is the cost of the sort.
    const QByteArray bytes = ListingBlock();
    for (auto _ : state) {
        std::vector<SMyFileItem> items;
        items.reserve(kEntries);
        ByteReader in(bytes);
        const uint16_t count = in.ReadU16();
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t id = in.ReadU16();
            const uint16_t size = in.ReadU16();
            SMyFileItem item;
            if (id == Field_FileNameWithInfo)
                ParseFileListEntry(QByteArray::fromRawData(reinterpret_cast<const char*>(in.Current()), size),
                                   item);
            in.Skip(size);
            items.push_back(std::move(item));
        }
        // std::sort does not keep the order of equal elements, which makes no difference here
        // because no two names in the block are the same.
        std::sort(items.begin(), items.end(),
                  [](const SMyFileItem& a, const SMyFileItem& b) { return FileNameLess(a.name, b.name); });
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Listing_Reference_DecodeAndSort)->Unit(benchmark::kMillisecond);

} // namespace
