#include "peer/TransferServer.h"

#include "peer/FileArea.h"
#include "peer/HttpTunnelServer.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTransferHeaderSize = 16;
constexpr qint64 kChunkSize = 256 * 1024;
constexpr qint64 kHighWater = 1024 * 1024; // bytes queued on a connection before waiting for it to drain
constexpr uint64_t kNoCut = UINT64_MAX;

uint32_t ReadU32(const char* p) {
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 8 |
           uint32_t(uint8_t(p[3]));
}

bool WriteAt(void* context, uint64_t offset, const char* bytes, size_t size) {
    const int fd = *static_cast<int*>(context);
    while (size > 0) {
        const ssize_t n = pwrite(fd, bytes, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

} // namespace

struct TransferServer::Plan {
    enum class Kind { Download, Upload };
    Kind kind = Kind::Download;
    uint32_t ref = 0;
    uint16_t user = 0;
    Link* link = nullptr;
    QElapsedTimer since; // agreed, or given its download slot
    // Download.
    int fd = -1;
    uint64_t offset = 0;
    QByteArray prefix; // file header, information fork and the data fork's header
    uint64_t total = 0;
    bool holdsSlot = false;
    uint32_t lastPosition = 0;
    // Upload.
    QByteArray partial, finalPath;
    bool resume = false;

    ~Plan() {
        if (fd >= 0) close(fd);
    }
};

struct TransferServer::Link {
    enum class State { Header, Waiting, Sending, Receiving, Done };
    QIODevice* io = nullptr;
    bool owned = false;
    State state = State::Header;
    QByteArray header;
    Plan* plan = nullptr;
    uint64_t cut = kNoCut;
    uint64_t counted = 0; // every byte received, header included (for the cut)
    uint64_t sent = 0;
    // Upload.
    int fd = -1;
    uint64_t expected = 0;
    uint64_t received = 0;
    std::unique_ptr<FlatFormat::Reader> reader;
};

TransferServer::TransferServer(Options options, PositionNotice notice, QObject* parent)
    : QObject(parent), mOptions(std::move(options)), mNotice(std::move(notice)) {
    connect(&mServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = mServer.nextPendingConnection()) {
            socket->setParent(nullptr);
            Accept(socket, true);
        }
    });
    mSweep.setInterval(1000);
    connect(&mSweep, &QTimer::timeout, this, [this] { Sweep(); });
    mSweep.start();
}

TransferServer::~TransferServer() {
    for (auto& [io, link] : mLinks) {
        disconnect(io, nullptr, this, nullptr);
        if (link->fd >= 0) close(link->fd);
        if (link->owned) delete io;
    }
}

bool TransferServer::Listen(quint16 port, const QHostAddress& address) {
    return mServer.listen(address, port);
}

bool TransferServer::ListenTunnel(quint16 port, const QHostAddress& address) {
    mTunnels = std::make_unique<HttpTunnelServer>();
    mTunnels->SetRecording(false); // an upload must not pile up in memory
    connect(mTunnels.get(), &HttpTunnelServer::newTunnel, this,
            [this](HttpTunnelConnection* c) { Accept(c, false); });
    return mTunnels->Listen(address, port);
}

quint16 TransferServer::TunnelPort() const {
    return mTunnels ? mTunnels->Port() : 0;
}

void TransferServer::Close() {
    mServer.close();
    mTunnels.reset();
}

uint32_t TransferServer::NewRef() {
    uint32_t ref = 0;
    while (!ref || mPlans.count(ref))
        ref = QRandomGenerator::global()->generate();
    return ref;
}

uint64_t TransferServer::NextCut() {
    const size_t n = mConnections++;
    return n < mOptions.cutAfter.size() ? mOptions.cutAfter[n] : kNoCut;
}

uint64_t TransferServer::DownloadSize(uint64_t fileSize, uint64_t offset, qsizetype infoSize) {
    return uint64_t(FlatFormat::kFileHeaderSize + 2 * FlatFormat::kForkHeaderSize + infoSize) + fileSize -
           offset;
}

TransferServer::Agreed TransferServer::AddDownload(uint16_t user, int fd, uint64_t fileSize, uint64_t offset,
                                                   const QByteArray& infoFork) {
    auto plan = std::make_unique<Plan>();
    plan->kind = Plan::Kind::Download;
    plan->ref = NewRef();
    plan->user = user;
    plan->fd = fd;
    plan->offset = offset;
    plan->prefix = FlatFormat::FileHeader(2) + FlatFormat::ForkHeader("INFO", uint32_t(infoFork.size())) +
                   infoFork + FlatFormat::ForkHeader("DATA", uint32_t(fileSize - offset));
    plan->total = DownloadSize(fileSize, offset, infoFork.size());
    plan->since.start();
    Agreed agreed{plan->ref, 0};
    const int slotCount = mOptions.downloadSlots;
    if (slotCount <= 0 || (mSlotsTaken < slotCount && mWaiting.empty())) {
        plan->holdsSlot = true;
        ++mSlotsTaken;
    } else {
        mWaiting.push_back(plan->ref);
        agreed.position = plan->lastPosition = uint32_t(mWaiting.size());
    }
    mPlans[plan->ref] = std::move(plan);
    return agreed;
}

uint32_t TransferServer::AddUpload(uint16_t user, const QByteArray& partial, const QByteArray& finalPath,
                                   bool resume) {
    auto plan = std::make_unique<Plan>();
    plan->kind = Plan::Kind::Upload;
    plan->ref = NewRef();
    plan->user = user;
    plan->partial = partial;
    plan->finalPath = finalPath;
    plan->resume = resume;
    plan->since.start();
    const uint32_t ref = plan->ref;
    mPlans[ref] = std::move(plan);
    return ref;
}

bool TransferServer::UploadBusy(const QByteArray& partial) const {
    for (const auto& [ref, plan] : mPlans)
        if (plan->kind == Plan::Kind::Upload && plan->partial == partial) return true;
    return false;
}

int TransferServer::RunningCount() const {
    int n = 0;
    for (const auto& [io, link] : mLinks)
        if (link->state == Link::State::Sending || link->state == Link::State::Receiving) ++n;
    return n;
}

bool TransferServer::Kill(uint16_t user, uint32_t ref) {
    const auto it = mPlans.find(ref);
    if (it == mPlans.end() || it->second->user != user || it->second->kind != Plan::Kind::Download)
        return false;
    DropPlan(ref);
    return true;
}

void TransferServer::UserLeft(uint16_t user) {
    std::vector<uint32_t> gone;
    for (const auto& [ref, plan] : mPlans)
        if (plan->user == user && !plan->link) gone.push_back(ref);
    for (uint32_t ref : gone)
        DropPlan(ref);
}

void TransferServer::Sweep() {
    std::vector<uint32_t> gone;
    const qint64 limit = qint64(mOptions.unclaimedSeconds) * 1000;
    for (const auto& [ref, plan] : mPlans)
        if (!plan->link && (plan->kind == Plan::Kind::Upload || plan->holdsSlot) &&
            plan->since.elapsed() > limit)
            gone.push_back(ref);
    for (uint32_t ref : gone)
        DropPlan(ref);
}

void TransferServer::DropPlan(uint32_t ref) {
    const auto it = mPlans.find(ref);
    if (it == mPlans.end()) return;
    if (it->second->link) {
        Finish(*it->second->link, false, false);
        return;
    }
    ReleaseSlot(*it->second);
    std::erase(mWaiting, ref);
    mPlans.erase(it);
    Promote();
}

void TransferServer::ReleaseSlot(Plan& plan) {
    if (!plan.holdsSlot) return;
    plan.holdsSlot = false;
    --mSlotsTaken;
}

void TransferServer::Promote() {
    const int slotCount = mOptions.downloadSlots;
    while (!mWaiting.empty() && (slotCount <= 0 || mSlotsTaken < slotCount)) {
        const uint32_t ref = mWaiting.front();
        mWaiting.pop_front();
        Plan& plan = *mPlans.at(ref);
        plan.holdsSlot = true;
        ++mSlotsTaken;
        plan.since.restart();
        plan.lastPosition = 0;
        mNotice(plan.user, ref, 0);
        // A client that connected while waiting gets its data on the connection it kept open.
        if (plan.link && plan.link->state == Link::State::Waiting) Start(*plan.link);
    }
    uint32_t position = 1;
    for (uint32_t ref : mWaiting) {
        Plan& plan = *mPlans.at(ref);
        if (plan.lastPosition != position) mNotice(plan.user, ref, position);
        plan.lastPosition = position++;
    }
}

void TransferServer::Accept(QIODevice* io, bool owned) {
    auto link = std::make_unique<Link>();
    link->io = io;
    link->owned = owned;
    link->cut = NextCut();
    mLinks[io] = std::move(link);
    connect(io, &QIODevice::readyRead, this, [this, io] {
        if (const auto it = mLinks.find(io); it != mLinks.end()) OnReadable(*it->second);
    });
    connect(io, &QIODevice::readChannelFinished, this, [this, io] {
        if (const auto it = mLinks.find(io); it != mLinks.end()) OnClosed(*it->second);
    });
    connect(io, &QIODevice::bytesWritten, this, [this, io] {
        if (const auto it = mLinks.find(io); it != mLinks.end() && it->second->state == Link::State::Sending)
            Pump(*it->second);
    });
    if (auto* socket = qobject_cast<QTcpSocket*>(io)) {
        connect(socket, &QAbstractSocket::disconnected, this, [this, io] {
            if (const auto it = mLinks.find(io); it != mLinks.end()) OnClosed(*it->second);
        });
    }
    if (io->bytesAvailable() > 0) OnReadable(*mLinks.at(io));
}

void TransferServer::OnReadable(Link& link) {
    QByteArray bytes = link.io->readAll();
    if (link.state == Link::State::Header) {
        const qsizetype take = std::min<qsizetype>(kTransferHeaderSize - link.header.size(), bytes.size());
        link.header += bytes.left(take);
        link.counted += uint64_t(take);
        bytes.remove(0, take);
        if (link.header.size() < kTransferHeaderSize) return;
        const auto it = mPlans.find(ReadU32(link.header.constData() + 4));
        const uint16_t kind = uint16_t(uint8_t(link.header[12]) << 8 | uint8_t(link.header[13]));
        if (!link.header.startsWith("VTXF") || it == mPlans.end() || it->second->link || kind != 0) {
            Finish(link, false, false);
            return;
        }
        Plan& plan = *it->second;
        plan.link = &link;
        link.plan = &plan;
        if (plan.kind == Plan::Kind::Download) {
            if (plan.holdsSlot)
                Start(link);
            else
                link.state = Link::State::Waiting;
            return; // a downloading client sends nothing but idle keep-alive bytes
        }
        const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (plan.resume ? 0 : O_TRUNC);
        link.fd = open(plan.partial.constData(), flags, 0644);
        struct stat st {};
        if (link.fd < 0 || fstat(link.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Finish(link, false, false);
            return;
        }
        link.expected = ReadU32(link.header.constData() + 8);
        link.reader = std::make_unique<FlatFormat::Reader>(uint64_t(st.st_size), WriteAt, &link.fd);
        link.state = Link::State::Receiving;
        if (link.expected == 0) {
            CompleteUpload(link);
            return;
        }
    }
    if (link.state == Link::State::Receiving && !bytes.isEmpty()) Receive(link, bytes);
}

void TransferServer::Receive(Link& link, const QByteArray& bytes) {
    uint64_t take = std::min<uint64_t>(uint64_t(bytes.size()), link.expected - link.received);
    const bool cut = link.cut != kNoCut && link.counted + take >= link.cut;
    if (cut) take = link.cut > link.counted ? link.cut - link.counted : 0;
    QByteArray error;
    if (take && !link.reader->Feed(bytes.constData(), size_t(take), error)) {
        Finish(link, false, false);
        return;
    }
    link.counted += take;
    link.received += take;
    if (link.received == link.expected)
        CompleteUpload(link);
    else if (cut)
        Finish(link, false, false);
}

void TransferServer::CompleteUpload(Link& link) {
    close(link.fd);
    link.fd = -1;
    const Plan& plan = *link.plan;
    // The finished file never replaces another one that appeared meanwhile.
    QByteArray target = plan.finalPath;
    for (int n = 2;
         renameat2(AT_FDCWD, plan.partial.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0;
         ++n) {
        if (errno != EEXIST || n > 999) {
            Finish(link, false, false);
            return;
        }
        target = plan.finalPath + ' ' + QByteArray::number(n);
    }
    Finish(link, true, true);
}

void TransferServer::Start(Link& link) {
    link.state = Link::State::Sending;
    Pump(link);
}

void TransferServer::Pump(Link& link) {
    Plan& plan = *link.plan;
    const uint64_t limit = std::min(plan.total, link.cut);
    while (link.sent < limit && link.io->bytesToWrite() < kHighWater) {
        QByteArray chunk;
        const uint64_t prefix = uint64_t(plan.prefix.size());
        if (link.sent < prefix) {
            chunk = plan.prefix.mid(qsizetype(link.sent), qsizetype(std::min(prefix, limit) - link.sent));
        } else {
            chunk.resize(qsizetype(std::min<uint64_t>(kChunkSize, limit - link.sent)));
            const uint64_t at = plan.offset + (link.sent - prefix);
            const ssize_t n = pread(plan.fd, chunk.data(), size_t(chunk.size()), off_t(at));
            if (n != ssize_t(chunk.size())) { // the file shrank or cannot be read: the client resumes later
                Finish(link, false, false);
                return;
            }
        }
        if (link.io->write(chunk) != chunk.size()) {
            Finish(link, false, false);
            return;
        }
        link.sent += uint64_t(chunk.size());
    }
    if (link.sent == limit) Finish(link, true, limit == plan.total);
}

void TransferServer::OnClosed(Link& link) {
    QIODevice* io = link.io;
    if (link.state == Link::State::Receiving && io->bytesAvailable() > 0) {
        OnReadable(link); // what arrived before the close still counts
        if (!mLinks.count(io)) return;
    }
    Finish(link, false, false);
}

void TransferServer::Finish(Link& link, bool graceful, bool complete) {
    if (link.state == Link::State::Done) return;
    link.state = Link::State::Done;
    QIODevice* io = link.io;
    disconnect(io, nullptr, this, nullptr);
    if (link.fd >= 0) {
        close(link.fd);
        link.fd = -1;
    }
    uint32_t ref = 0;
    if (Plan* plan = link.plan) {
        ref = plan->ref;
        if (plan->kind == Plan::Kind::Upload && !complete) {
            // An empty partial file holds nothing worth resuming.
            struct stat st {};
            if (lstat(plan->partial.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
                unlink(plan->partial.constData());
        }
        ReleaseSlot(*plan);
        std::erase(mWaiting, ref);
        mPlans.erase(ref);
    }
    if (auto* socket = qobject_cast<QTcpSocket*>(io)) {
        if (graceful) {
            // Whatever is still queued goes out before the close.
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
        } else {
            socket->abort();
            socket->deleteLater();
        }
    } else {
        io->close();
    }
    mLinks.erase(io);
    if (ref) emit TransferEnded(ref, complete);
    Promote();
}
