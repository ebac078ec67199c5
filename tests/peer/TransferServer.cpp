#include "peer/TransferServer.h"

#include "peer/FileArea.h"
#include "peer/HttpTunnelServer.h"
#include "protocol/SocketWait.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTransferHeaderSize = 16;
constexpr qint64 kChunkSize = 256 * 1024;
constexpr qint64 kHighWater = 1024 * 1024; // bytes queued on a connection before waiting for it to drain
constexpr uint64_t kNoCut = UINT64_MAX;
constexpr int kMaxItemHeader = 2048;
constexpr int kAnswerWaitMs = 1;
constexpr int kAnswerSpinMicroseconds = 50;
constexpr qint64 kExchangePassMs = 10;
// Items announced ahead of the client's answers at most (its "next" after a folder or a finished file).
constexpr uint32_t kMaxOwedAnswers = 64;

// Action codes of folder transfers.
constexpr uint16_t kActionSend = 1;
constexpr uint16_t kActionResume = 2;
constexpr uint16_t kActionNext = 3;

uint16_t ReadU16(const char* p) {
    return uint16_t(uint16_t(uint8_t(p[0])) << 8 | uint8_t(p[1]));
}

uint32_t ReadU32(const char* p) {
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 8 |
           uint32_t(uint8_t(p[3]));
}

QByteArray U16(uint16_t v) {
    const char b[2] = {char(v >> 8), char(v)};
    return QByteArray(b, 2);
}

QByteArray U32(uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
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

// The data fork's header and what comes before it in a flattened file.
QByteArray FlatPrefix(const QByteArray& infoFork, uint64_t dataSize) {
    return FlatFormat::FileHeader(2) + FlatFormat::ForkHeader("INFO", uint32_t(infoFork.size())) + infoFork +
           FlatFormat::ForkHeader("DATA", uint32_t(dataSize));
}

// Renames a finished upload; a name taken meanwhile gets " 2", " 3"... instead of being replaced.
bool PlaceUpload(const QByteArray& partial, const QByteArray& finalPath) {
    QByteArray target = finalPath;
    for (int n = 2;
         renameat2(AT_FDCWD, partial.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0; ++n) {
        if (errno != EEXIST || n > 999) return false;
        target = finalPath + ' ' + QByteArray::number(n);
    }
    return true;
}

void DropIfEmpty(const QByteArray& partial) {
    struct stat st {};
    if (!partial.isEmpty() && lstat(partial.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        unlink(partial.constData());
}

} // namespace

struct TransferServer::Plan {
    enum class Kind { Download, Upload, FolderDownload, FolderUpload };
    Kind kind = Kind::Download;
    uint32_t ref = 0;
    uint16_t user = 0;
    Link* link = nullptr;
    QElapsedTimer since; // agreed, or given its download slot
    bool holdsSlot = false;
    uint32_t lastPosition = 0;
    // Download.
    int fd = -1;
    uint64_t fileSize = 0, offset = 0;
    QByteArray infoFork;
    bool raw = false;        // a preview or the banner: the bytes without a flattened file
    uint16_t headerKind = 0; // the transfer kind the client's header must name (2: the banner)
    QByteArray memory;       // the banner's bytes
    // Upload: the partial file and its final name; for a folder upload the folder and the item count.
    QByteArray partial, finalPath;
    bool resume = false;
    uint32_t items = 0;
    // Folder download.
    std::vector<FolderItem> folderItems;

    bool IsDownload() const { return kind == Kind::Download || kind == Kind::FolderDownload; }
    ~Plan() {
        if (fd >= 0) close(fd);
    }
};

struct TransferServer::Link {
    enum class State {
        Header,
        Waiting,   // a download waiting for its slot; idle keep-alive bytes are dropped
        Sending,   // a flattened file going out
        Actions,   // a folder download reading the client's next action
        Receiving, // an upload's flattened file coming in
        ItemHeader,
        ItemSize,
        Done
    };
    QIODevice* io = nullptr;
    bool owned = false;
    State state = State::Header;
    QByteArray in; // received bytes not consumed yet (headers, actions)
    Plan* plan = nullptr;
    uint64_t cut = kNoCut;
    uint64_t counted = 0;   // bytes received, the transfer header included
    uint64_t sentTotal = 0; // bytes sent
    QElapsedTimer sending;  // since the first byte went out (for the rate)
    int discard = 0;        // bytes still to drop (a folder download's opening action)

    // What goes out: a prefix from memory, then data read from `fd` at `offset` on.
    std::unique_ptr<QSocketNotifier> writable; // sending straight to a TCP socket: when it takes more
    int fd = -1;
    bool ownsFd = false;
    QByteArray prefix;
    uint64_t offset = 0, total = 0, sent = 0;

    // What comes in: a flattened file of `expected` bytes written into `partial`.
    int writeFd = -1;
    uint64_t expected = 0, received = 0;
    QByteArray partial, finalPath;
    std::unique_ptr<FlatFormat::Reader> reader;

    // Folder transfers.
    size_t nextItem = 0;
    bool pendingFile = false; // the last item announced is a file the client has not answered for yet
    uint32_t owedNext = 0;    // "next" answers the client owes for folders and files it has passed
    bool announced = false;   // the items after the file being sent went out with it
    // The announced small file read before the client's answer came.
    QByteArray ahead;
    size_t aheadItem = SIZE_MAX;
    bool aheadRead = false;
    uint32_t itemsDone = 0;

    void CloseFiles() {
        if (ownsFd && fd >= 0) close(fd);
        fd = -1;
        if (writeFd >= 0) close(writeFd);
        writeFd = -1;
    }
};

TransferServer::TransferServer(Options options, PositionNotice notice, const FileArea* area, QObject* parent)
    : QObject(parent), mOptions(std::move(options)), mNotice(std::move(notice)), mArea(area) {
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
        link->CloseFiles();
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

// --- agreeing transfers ----------------------------------------------------------------------------

namespace {

TransferServer::Agreed Queue(int slotCount, int& slotsTaken, std::deque<uint32_t>& waiting, uint32_t ref,
                             bool& holdsSlot, uint32_t& lastPosition) {
    TransferServer::Agreed agreed{ref, 0};
    if (slotCount <= 0 || (slotsTaken < slotCount && waiting.empty())) {
        holdsSlot = true;
        ++slotsTaken;
    } else {
        waiting.push_back(ref);
        agreed.position = lastPosition = uint32_t(waiting.size());
    }
    return agreed;
}

} // namespace

TransferServer::Agreed TransferServer::AddDownload(uint16_t user, int fd, uint64_t fileSize, uint64_t offset,
                                                   const QByteArray& infoFork) {
    auto plan = std::make_unique<Plan>();
    plan->kind = Plan::Kind::Download;
    plan->ref = NewRef();
    plan->user = user;
    plan->fd = fd;
    plan->fileSize = fileSize;
    plan->offset = offset;
    plan->infoFork = infoFork;
    plan->since.start();
    const Agreed agreed =
        Queue(mOptions.downloadSlots, mSlotsTaken, mWaiting, plan->ref, plan->holdsSlot, plan->lastPosition);
    mPlans[plan->ref] = std::move(plan);
    return agreed;
}

TransferServer::Agreed TransferServer::AddPreview(uint16_t user, int fd, uint64_t fileSize) {
    const Agreed agreed = AddDownload(user, fd, fileSize, 0, {});
    mPlans[agreed.ref]->raw = true;
    return agreed;
}

uint32_t TransferServer::AddBannerDownload(uint16_t user, const QByteArray& bytes) {
    auto plan = std::make_unique<Plan>();
    plan->kind = Plan::Kind::Download;
    plan->ref = NewRef();
    plan->user = user;
    plan->raw = true;
    plan->headerKind = 2;
    plan->memory = bytes;
    plan->holdsSlot = false;
    plan->since.start();
    const uint32_t ref = plan->ref;
    mPlans[ref] = std::move(plan);
    return ref;
}

TransferServer::Agreed TransferServer::AddFolderDownload(uint16_t user, std::vector<FolderItem> items) {
    auto plan = std::make_unique<Plan>();
    plan->kind = Plan::Kind::FolderDownload;
    plan->ref = NewRef();
    plan->user = user;
    plan->folderItems = std::move(items);
    plan->since.start();
    const Agreed agreed =
        Queue(mOptions.downloadSlots, mSlotsTaken, mWaiting, plan->ref, plan->holdsSlot, plan->lastPosition);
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

uint32_t TransferServer::AddFolderUpload(uint16_t user, const QByteArray& folder, uint32_t items) {
    auto plan = std::make_unique<Plan>();
    plan->kind = Plan::Kind::FolderUpload;
    plan->ref = NewRef();
    plan->user = user;
    plan->finalPath = folder;
    plan->items = items;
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

bool TransferServer::Kill(uint16_t user, uint32_t ref) {
    const auto it = mPlans.find(ref);
    if (it == mPlans.end() || it->second->user != user || !it->second->IsDownload()) return false;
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
        if (!plan->link && (!plan->IsDownload() || plan->holdsSlot) && plan->since.elapsed() > limit)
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

// --- connections -----------------------------------------------------------------------------------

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
        socket->setReadBufferSize(64 * 1024); // a fast uploader waits in the kernel, not in memory
        // A folder transfer is a conversation of small messages: an item's header and the start of its
        // data must not wait for the peer's delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QAbstractSocket::disconnected, this, [this, io] {
            if (const auto it = mLinks.find(io); it != mLinks.end()) OnClosed(*it->second);
        });
    }
    if (io->bytesAvailable() > 0) OnReadable(*mLinks.at(io));
}

void TransferServer::OnReadable(Link& link) {
    // Read in bounded pieces into one buffer, so an upload costs no allocation per piece.
    QIODevice* io = link.io;
    if (mReadBuffer.isEmpty()) mReadBuffer.resize(kChunkSize);
    while (mLinks.count(io)) {
        const qint64 n = io->read(mReadBuffer.data(), mReadBuffer.size());
        if (n <= 0) break;
        OnBytes(*mLinks.at(io), QByteArray::fromRawData(mReadBuffer.constData(), qsizetype(n)));
    }
    // Qt only tells that a TCP connection has data (its own buffer is kept small); the rest is taken
    // from the kernel here, after what Qt already holds, so the order stays.
    auto* socket = qobject_cast<QTcpSocket*>(io);
    QElapsedTimer pass;
    pass.start();
    while (socket && mLinks.count(io) && socket->socketDescriptor() >= 0) {
        const int descriptor = int(socket->socketDescriptor());
        const ssize_t n = recv(descriptor, mReadBuffer.data(), size_t(mReadBuffer.size()), MSG_DONTWAIT);
        if (n > 0) {
            OnBytes(*mLinks.at(io), QByteArray::fromRawData(mReadBuffer.constData(), qsizetype(n)));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            Finish(*mLinks.at(io), false, false); // the client closed or the connection broke
            return;
        } else if (errno != EINTR) {
            // The client's answer to the item just sent is normally there within microseconds: it is
            // waited for briefly here rather than through the event loop, for one pass at most.
            const Link::State state = mLinks.at(io)->state;
            const bool exchange = state == Link::State::Actions || state == Link::State::ItemHeader ||
                                  state == Link::State::ItemSize;
            if (!exchange || pass.elapsed() >= kExchangePassMs ||
                !SocketWait::WaitReadable(descriptor, kAnswerSpinMicroseconds, kAnswerWaitMs))
                return;
        }
    }
}

void TransferServer::OnBytes(Link& link, QByteArray bytes) {
    QIODevice* io = link.io;
    if (link.state == Link::State::Header) {
        const qsizetype before = bytes.size();
        OnHeader(link, bytes);
        if (!mLinks.count(io)) return;
        link.counted += uint64_t(before - bytes.size());
    }
    // The cut hook counts what an upload receives (what a download sends is counted as it goes out):
    // what lies beyond it is never looked at, and the connection goes right after.
    const bool upload =
        link.plan && (link.plan->kind == Plan::Kind::Upload || link.plan->kind == Plan::Kind::FolderUpload);
    bool cutNow = false;
    if (upload && link.cut != kNoCut && link.counted + uint64_t(bytes.size()) >= link.cut) {
        bytes.truncate(qsizetype(link.cut > link.counted ? link.cut - link.counted : 0));
        cutNow = true;
    }
    link.counted += uint64_t(bytes.size());
    const qsizetype dropped = std::min<qsizetype>(link.discard, bytes.size());
    link.discard -= int(dropped);
    bytes.remove(0, dropped);
    switch (link.state) {
    case Link::State::Receiving:
        Receive(link, bytes);
        break;
    case Link::State::Actions:
        link.in += bytes;
        FolderDownloadInput(link);
        break;
    case Link::State::ItemHeader:
    case Link::State::ItemSize:
        link.in += bytes;
        FolderUploadInput(link);
        break;
    case Link::State::Sending:
        if (link.plan->kind == Plan::Kind::FolderDownload) link.in += bytes; // the next action, early
        break;
    default:
        break; // idle keep-alive bytes of a waiting or sending download
    }
    if (cutNow && mLinks.count(io)) Finish(link, false, false);
}

void TransferServer::OnHeader(Link& link, QByteArray& bytes) {
    const qsizetype take = std::min<qsizetype>(kTransferHeaderSize - link.in.size(), bytes.size());
    link.in += bytes.left(take);
    bytes.remove(0, take);
    if (link.in.size() < kTransferHeaderSize) return;
    const QByteArray header = link.in;
    link.in.clear();
    const auto it = mPlans.find(ReadU32(header.constData() + 4));
    const uint16_t kind = ReadU16(header.constData() + 12);
    if (!header.startsWith("VTXF") || it == mPlans.end() || it->second->link) {
        Finish(link, false, false);
        return;
    }
    Plan& plan = *it->second;
    const bool folder = plan.kind == Plan::Kind::FolderDownload || plan.kind == Plan::Kind::FolderUpload;
    if (kind != (folder ? 1 : plan.headerKind)) {
        Finish(link, false, false);
        return;
    }
    plan.link = &link;
    link.plan = &plan;
    switch (plan.kind) {
    case Plan::Kind::Download:
    case Plan::Kind::FolderDownload:
        // A folder download opens with an action asking for the first item; it is implied.
        if (plan.kind == Plan::Kind::FolderDownload) link.discard = 2;
        if (plan.holdsSlot || plan.headerKind == 2)
            Start(link);
        else
            link.state = Link::State::Waiting;
        return;
    case Plan::Kind::Upload: {
        const int flags =
            O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (plan.resume ? 0 : O_TRUNC);
        link.partial = plan.partial;
        link.finalPath = plan.finalPath;
        link.writeFd = open(plan.partial.constData(), flags, 0644);
        struct stat st {};
        if (link.writeFd < 0 || fstat(link.writeFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Finish(link, false, false);
            return;
        }
        link.expected = ReadU32(header.constData() + 8);
        link.reader = std::make_unique<FlatFormat::Reader>(uint64_t(st.st_size), WriteAt, &link.writeFd);
        link.state = Link::State::Receiving;
        if (link.expected == 0 && CompleteUpload(link)) Finish(link, true, true);
        return;
    }
    case Plan::Kind::FolderUpload:
        // The server asks for the first item.
        link.state = Link::State::ItemHeader;
        Write(link, U16(kActionNext));
        if (plan.items == 0) Finish(link, true, true);
        return;
    }
}

void TransferServer::OnClosed(Link& link) {
    QIODevice* io = link.io;
    if (io->bytesAvailable() > 0) {
        OnReadable(link); // what arrived before the close still counts
        if (!mLinks.count(io)) return;
    }
    // A client may end a folder download without answering its last folder: every item is there.
    const bool delivered = link.plan && link.plan->kind == Plan::Kind::FolderDownload &&
                           link.state == Link::State::Actions && !link.pendingFile &&
                           link.nextItem >= link.plan->folderItems.size();
    Finish(link, delivered, delivered);
}

// --- sending ---------------------------------------------------------------------------------------

void TransferServer::Start(Link& link) {
    Plan& plan = *link.plan;
    if (plan.kind == Plan::Kind::FolderDownload) {
        link.state = Link::State::Actions;
        AnnounceItems(link);
        return;
    }
    if (!plan.memory.isEmpty() || plan.fd < 0) {
        // The banner: everything goes out of memory.
        link.fd = -1;
        link.ownsFd = false;
        link.prefix = plan.memory;
        link.offset = 0;
        link.total = uint64_t(plan.memory.size());
        link.sent = 0;
        link.state = Link::State::Sending;
        Pump(link);
        return;
    }
    link.fd = plan.fd;
    link.ownsFd = false;
    link.prefix = plan.raw ? QByteArray() : FlatPrefix(plan.infoFork, plan.fileSize - plan.offset);
    link.offset = plan.offset;
    link.total = uint64_t(link.prefix.size()) + plan.fileSize - plan.offset;
    link.sent = 0;
    link.state = Link::State::Sending;
    Pump(link);
}

uint64_t TransferServer::RateAllows(const Link& link) const {
    if (mOptions.bytesPerSecond == 0 || !link.sending.isValid()) return kNoCut;
    return mOptions.bytesPerSecond / 10 + uint64_t(link.sending.elapsed()) * mOptions.bytesPerSecond / 1000;
}

void TransferServer::PumpLater(Link& link) {
    QTimer::singleShot(20, this, [this, io = link.io] {
        if (const auto it = mLinks.find(io); it != mLinks.end() && it->second->state == Link::State::Sending)
            Pump(*it->second);
    });
}

void TransferServer::Pump(Link& link) {
    QIODevice* io = link.io;
    if (!link.sending.isValid()) link.sending.start();
    const uint64_t limit = std::min(link.cut, RateAllows(link));
    auto* socket = qobject_cast<QTcpSocket*>(io);
    if (socket && socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0) {
        // A TCP connection is fed by the kernel from the file, without copies through Qt's buffers.
        // The write notifier stays on from the first full buffer to the end of the stream: switching it
        // off and on for every buffer costs the event loop a wake-up of its own each time.
        const int descriptor = int(socket->socketDescriptor());
        while (link.sent < link.total && link.sentTotal < limit) {
            const uint64_t room = std::min(link.total - link.sent, limit - link.sentTotal);
            const uint64_t prefix = uint64_t(link.prefix.size());
            ssize_t n = 0;
            if (link.sent < prefix) {
                // Headers that data follows at once wait for it, so both leave in one segment.
                const uint64_t part = std::min(prefix - link.sent, room);
                n = send(descriptor, link.prefix.constData() + link.sent, size_t(part),
                         MSG_NOSIGNAL | MSG_DONTWAIT | (part < room ? MSG_MORE : 0));
            } else {
                off_t at = off_t(link.offset + (link.sent - prefix));
                n = sendfile(descriptor, link.fd, &at, size_t(std::min<uint64_t>(room, 1u << 30)));
                if (n == 0) { // the file shrank: the client resumes later
                    Finish(link, false, false);
                    return;
                }
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    Finish(link, false, false);
                    return;
                }
                if (!link.writable) {
                    link.writable = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write);
                    connect(link.writable.get(), &QSocketNotifier::activated, this, [this, io] {
                        if (const auto it = mLinks.find(io);
                            it != mLinks.end() && it->second->state == Link::State::Sending)
                            Pump(*it->second);
                    });
                }
                link.writable->setEnabled(true);
                return;
            }
            link.sent += uint64_t(n);
            link.sentTotal += uint64_t(n);
        }
        if (link.writable) link.writable->setEnabled(false);
        if (link.sent == link.total)
            StreamDone(link);
        else if (link.sentTotal >= link.cut)
            Finish(link, true, false);
        else
            PumpLater(link);
        return;
    }
    while (link.sent < link.total && link.sentTotal < limit && io->bytesToWrite() < kHighWater) {
        const uint64_t room = std::min(link.total - link.sent, limit - link.sentTotal);
        QByteArray chunk;
        const uint64_t prefix = uint64_t(link.prefix.size());
        if (link.sent < prefix) {
            chunk = link.prefix.mid(qsizetype(link.sent), qsizetype(std::min(prefix - link.sent, room)));
        } else {
            chunk.resize(qsizetype(std::min<uint64_t>(kChunkSize, room)));
            const uint64_t at = link.offset + (link.sent - prefix);
            const ssize_t n = pread(link.fd, chunk.data(), size_t(chunk.size()), off_t(at));
            if (n != ssize_t(chunk.size())) { // the file shrank or cannot be read: the client resumes later
                Finish(link, false, false);
                return;
            }
        }
        if (io->write(chunk) != chunk.size()) {
            Finish(link, false, false);
            return;
        }
        link.sent += uint64_t(chunk.size());
        link.sentTotal += uint64_t(chunk.size());
    }
    if (link.sent == link.total)
        StreamDone(link);
    else if (link.sentTotal >= link.cut)
        Finish(link, true, false);
    else if (link.sentTotal >= limit)
        PumpLater(link);
}

void TransferServer::StreamDone(Link& link) {
    if (link.plan->kind == Plan::Kind::Download) {
        Finish(link, true, true);
        return;
    }
    if (link.ownsFd && link.fd >= 0) close(link.fd);
    link.fd = -1;
    if (link.nextItem >= link.plan->folderItems.size() && !link.announced) {
        Finish(link, true, true); // the client ends once the last item is in
        return;
    }
    link.state = Link::State::Actions;
    if (!link.announced) {
        ++link.owedNext;
        AnnounceItems(link);
    }
    link.announced = false;
    if (mLinks.count(link.io)) FolderDownloadInput(link);
}

// The items up to and including the next file, whose answer decides what follows. A folder is always
// answered with "next", so what comes after it goes out at once rather than a round trip later.
QByteArray TransferServer::Announcements(Link& link) {
    const std::vector<FolderItem>& items = link.plan->folderItems;
    QByteArray out;
    const uint32_t maxOwed = mOptions.announceAhead ? kMaxOwedAnswers : 1;
    while (!link.pendingFile && link.nextItem < items.size() && link.owedNext < maxOwed) {
        const FolderItem& item = items[link.nextItem++];
        out += U16(uint16_t(2 + item.pathData.size())) + U16(item.folder ? 1 : 0) + item.pathData;
        if (item.folder)
            ++link.owedNext;
        else
            link.pendingFile = true;
    }
    return out;
}

void TransferServer::AnnounceItems(Link& link) {
    const QByteArray out = Announcements(link);
    if (!out.isEmpty()) {
        Write(link, out);
    } else if (!link.pendingFile && link.owedNext == 0) {
        Finish(link, true, true); // every item announced and answered
    }
}

void TransferServer::Write(Link& link, const QByteArray& bytes) {
    // A small message goes out now rather than on the event loop's next turn: the peer waits for it
    // before it answers.
    auto* socket = qobject_cast<QTcpSocket*>(link.io);
    qsizetype done = 0;
    if (socket && socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0) {
        ssize_t n;
        do {
            n = send(int(socket->socketDescriptor()), bytes.constData(), size_t(bytes.size()),
                     MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        // On an error Qt is handed the bytes and finds it on its own write.
        if (n > 0) done = n;
    }
    if (done < bytes.size()) link.io->write(bytes.constData() + done, bytes.size() - done);
}

namespace {

// An item's file opened for reading; -1 when it cannot be, is no regular file or is shorter than announced.
int OpenItem(const TransferServer::FolderItem& item) {
    const int fd = open(item.local.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < item.size)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The whole of a small item file; false when it cannot be read.
bool ReadSmallItem(const TransferServer::FolderItem& item, QByteArray& out) {
    const int fd = OpenItem(item);
    if (fd < 0) return false;
    out.resize(qsizetype(item.size));
    ssize_t n;
    do {
        n = pread(fd, out.data(), size_t(item.size), 0);
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n == ssize_t(item.size);
}

} // namespace

void TransferServer::ReadAhead(Link& link) {
    // While the client decides on the file just announced, a small one is read already: the answer is
    // then met with a send alone.
    const size_t index = link.nextItem - 1;
    if (!link.pendingFile || link.aheadItem == index) return;
    link.aheadItem = index;
    const FolderItem& item = link.plan->folderItems[index];
    link.aheadRead = item.size <= uint64_t(kChunkSize) && ReadSmallItem(item, link.ahead);
}

bool TransferServer::StartItem(Link& link, uint64_t offset) {
    const size_t index = link.nextItem - 1;
    const FolderItem& item = link.plan->folderItems[index];
    if (offset > item.size) return false;
    const uint64_t dataSize = item.size - offset;
    const QByteArray flat = FlatPrefix(item.infoFork, dataSize);
    const uint64_t flatSize = uint64_t(flat.size()) + dataSize;
    link.prefix = U32(uint32_t(flatSize)) + flat;
    link.offset = offset;
    link.total = 4 + flatSize;
    link.sent = 0;
    if (item.size <= uint64_t(kChunkSize)) {
        // A small file travels with its headers in one send: the peer wakes up once for it.
        QByteArray whole;
        if (link.aheadItem == index && link.aheadRead)
            whole.swap(link.ahead);
        else if (!ReadSmallItem(item, whole))
            return false;
        link.aheadItem = SIZE_MAX;
        link.prefix.append(whole.constData() + offset, qsizetype(dataSize));
        // The items that follow leave in the same send: the client answers this file and the next one
        // together.
        if (mOptions.announceAhead && link.nextItem < link.plan->folderItems.size()) {
            ++link.owedNext;
            const QByteArray next = Announcements(link);
            link.prefix += next;
            link.total += uint64_t(next.size());
            link.announced = true;
        }
    } else {
        link.fd = OpenItem(item);
        if (link.fd < 0) return false;
        link.ownsFd = true;
    }
    link.state = Link::State::Sending;
    Pump(link);
    return true;
}

void TransferServer::FolderDownloadInput(Link& link) {
    QIODevice* io = link.io;
    while (link.state == Link::State::Actions && link.in.size() >= 2) {
        const uint16_t action = ReadU16(link.in.constData());
        if (link.owedNext > 0) {
            // The answer for a folder or a finished file: only "next" makes sense.
            link.in.remove(0, 2);
            --link.owedNext;
            if (action != kActionNext) {
                Finish(link, false, false);
                return;
            }
            if (!link.pendingFile) AnnounceItems(link);
            if (!mLinks.count(io)) return;
            continue;
        }
        if (!link.pendingFile) { // nothing asked: the client is ahead of the exchange
            Finish(link, false, false);
            return;
        }
        if (action == kActionResume) {
            if (link.in.size() < 4) return;
            const int length = ReadU16(link.in.constData() + 2);
            if (link.in.size() < 4 + length) return;
            const auto have = FlatFormat::ResumeDataSize(link.in.mid(4, length));
            link.in.remove(0, 4 + length);
            link.pendingFile = false;
            if (!have || !StartItem(link, mOptions.ignoreResume ? 0 : *have)) {
                if (mLinks.count(io)) Finish(link, false, false);
                return;
            }
            if (!mLinks.count(io)) return;
            continue;
        }
        link.in.remove(0, 2);
        link.pendingFile = false;
        if (action == kActionSend) {
            if (!StartItem(link, 0)) {
                if (mLinks.count(io)) Finish(link, false, false);
                return;
            }
        } else if (action == kActionNext) {
            AnnounceItems(link); // a file the client already has is skipped
        } else {
            Finish(link, false, false);
            return;
        }
        if (!mLinks.count(io)) return;
    }
    if (link.state == Link::State::Actions && link.pendingFile && link.in.size() < 2) ReadAhead(link);
}

// --- receiving -------------------------------------------------------------------------------------

void TransferServer::Receive(Link& link, const QByteArray& bytes) {
    const uint64_t take = std::min<uint64_t>(uint64_t(bytes.size()), link.expected - link.received);
    QByteArray error;
    if (take && !link.reader->Feed(bytes.constData(), size_t(take), error)) {
        Finish(link, false, false);
        return;
    }
    link.received += take;
    if (link.received < link.expected) return;
    if (!CompleteUpload(link)) return;
    if (link.plan->kind == Plan::Kind::Upload) {
        Finish(link, true, true);
        return;
    }
    // A folder upload asks for the next item.
    ++link.itemsDone;
    Write(link, U16(kActionNext));
    link.state = Link::State::ItemHeader;
    if (link.itemsDone >= link.plan->items) {
        Finish(link, true, true);
        return;
    }
    link.in = bytes.mid(qsizetype(take));
    FolderUploadInput(link);
}

bool TransferServer::CompleteUpload(Link& link) {
    close(link.writeFd);
    link.writeFd = -1;
    // A stream that ends inside a fork (its announced size was too small) leaves a partial file only.
    if (!link.reader->Complete() || !PlaceUpload(link.partial, link.finalPath)) {
        Finish(link, false, false);
        return false;
    }
    link.partial.clear();
    return true;
}

void TransferServer::FolderUploadInput(Link& link) {
    QIODevice* io = link.io;
    while (mLinks.count(io) && link.state != Link::State::Receiving) {
        if (link.state == Link::State::ItemSize) {
            if (link.in.size() < 4) return;
            link.expected = ReadU32(link.in.constData());
            link.received = 0;
            link.in.remove(0, 4);
            link.state = Link::State::Receiving;
            const QByteArray rest = link.in;
            link.in.clear();
            Receive(link, rest);
            return;
        }
        if (link.in.size() < 2) return;
        const int length = ReadU16(link.in.constData());
        if (length < 2 || length > kMaxItemHeader) {
            Finish(link, false, false);
            return;
        }
        if (link.in.size() < 2 + length) return;
        const bool folder = ReadU16(link.in.constData() + 2) & 1;
        const QByteArray path = link.in.mid(4, length - 2);
        link.in.remove(0, 2 + length);
        QByteArray target;
        try {
            target = mArea->UploadTarget(link.plan->finalPath, path, folder);
        } catch (const FileRefusal&) {
            Finish(link, false, false);
            return;
        }
        struct stat st {};
        if (folder || lstat(target.constData(), &st) == 0) {
            // A folder is made; a file that is there already is not sent again.
            Write(link, U16(kActionNext));
            if (++link.itemsDone >= link.plan->items) {
                Finish(link, true, true);
                return;
            }
            continue;
        }
        link.finalPath = target;
        link.partial = target + ".vpf";
        const bool resume = lstat(link.partial.constData(), &st) == 0;
        if (resume && (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > 0xFFFFFFFFu)) {
            Finish(link, false, false);
            return;
        }
        link.writeFd =
            open(link.partial.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (link.writeFd < 0 || fstat(link.writeFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            Finish(link, false, false);
            return;
        }
        const uint64_t have = resume ? uint64_t(st.st_size) : 0;
        link.reader = std::make_unique<FlatFormat::Reader>(have, WriteAt, &link.writeFd);
        if (resume) {
            const QByteArray record = FlatFormat::ResumeRecord(uint32_t(have));
            Write(link, U16(kActionResume) + U16(uint16_t(record.size())) + record);
        } else {
            Write(link, U16(kActionSend));
        }
        link.state = Link::State::ItemSize;
    }
}

// --- the end ---------------------------------------------------------------------------------------

void TransferServer::Finish(Link& link, bool graceful, bool complete) {
    if (link.state == Link::State::Done) return;
    link.state = Link::State::Done;
    QIODevice* io = link.io;
    disconnect(io, nullptr, this, nullptr);
    link.CloseFiles();
    link.writable.reset();
    // An empty partial file holds nothing worth resuming.
    if (!complete) DropIfEmpty(link.partial);
    uint32_t ref = 0;
    if (Plan* plan = link.plan) {
        ref = plan->ref;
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
