#pragma once
// The test server's transfer connections: the port above the transaction port (and, with the HTTP
// tunnel, the port above the tunnel's), the 16-byte "VTXF" header that names an agreed transfer by its
// reference number, downloads streamed as flattened files from a resume point, uploads written into
// "NAME.vpf" and renamed when complete, and the download queue: with a number of download slots, later
// downloads wait and learn their position through Tran_DownloadInfo until it reaches 0.
//
// Data is read and written in bounded pieces (a few hundred KiB in flight), whatever the file size.
// Sizes on the wire are unsigned 32-bit; a file that a transfer cannot carry is refused when agreed.

#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class FileArea;
class HttpTunnelServer;

class TransferServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        int downloadSlots = 0; // 0: no limit
        // The n-th transfer connection is cut after this many bytes sent by a download, or received by
        // an upload (its header included); connections past the list run to the end.
        std::vector<uint64_t> cutAfter;
        int unclaimedSeconds = 60; // an agreed transfer nobody connects for is dropped after this
        // Downloads are sent at most this fast (bytes a second, after a first tenth of a second's worth);
        // 0: as fast as the client takes them. Tests use it to catch a transfer while it runs.
        uint64_t bytesPerSecond = 0;
        // Folder downloads: the items after a folder or a finished file are announced before the client's
        // "next" for it arrives; false waits for every answer.
        bool announceAhead = true;
        // Test hook of a lying server: a resumed download (file or folder item) gets the whole data fork
        // again from its start, whatever the client asked for.
        bool ignoreResume = false;
    };
    // A queue position for a user's download (0: its turn has come).
    using PositionNotice = std::function<void(uint16_t user, uint32_t ref, uint32_t position)>;

    // Folder uploads place their items through `area`.
    TransferServer(Options options, PositionNotice notice, const FileArea* area, QObject* parent = nullptr);
    ~TransferServer() override;

    bool Listen(quint16 port, const QHostAddress& address);
    bool ListenTunnel(quint16 port, const QHostAddress& address);
    quint16 Port() const { return mServer.serverPort(); }
    quint16 TunnelPort() const;

    struct Agreed {
        uint32_t ref = 0;
        uint32_t position = 0; // in the download queue; 0 when it may start at once
    };
    // A download of an open file (the server takes the descriptor) from `offset` on, with the given
    // information fork. The size must leave room for the headers within 32 bits.
    Agreed AddDownload(uint16_t user, int fd, uint64_t fileSize, uint64_t offset, const QByteArray& infoFork);
    // A preview of an open file: its raw bytes, no flattened file (the view of a text or a picture).
    Agreed AddPreview(uint16_t user, int fd, uint64_t fileSize);
    // The server banner: these bytes, raw, to a transfer connection whose header names kind 2.
    uint32_t AddBannerDownload(uint16_t user, const QByteArray& bytes);
    // Flattened size of such a download.
    static uint64_t DownloadSize(uint64_t fileSize, uint64_t offset, qsizetype infoSize);
    // An upload into `partial`, renamed to `finalPath` when complete; `resume` keeps what is there.
    uint32_t AddUpload(uint16_t user, const QByteArray& partial, const QByteArray& finalPath, bool resume);
    bool IgnoresResume() const { return mOptions.ignoreResume; }
    // Whether an agreed or running upload writes that partial file.
    bool UploadBusy(const QByteArray& partial) const;

    // One item of a folder download: its path below the folder, and for a file what to send.
    struct FolderItem {
        QByteArray pathData;
        bool folder = false;
        QByteArray local; // canonical path of a file
        uint64_t size = 0;
        QByteArray infoFork;
    };
    // A folder download; it takes a download slot like a file download.
    Agreed AddFolderDownload(uint16_t user, std::vector<FolderItem> items);
    // A folder upload into `folder` (a canonical folder of the area) of `items` items.
    uint32_t AddFolderUpload(uint16_t user, const QByteArray& folder, uint32_t items);

    // Ends a user's download, waiting or running. False when the user has no such download.
    bool Kill(uint16_t user, uint32_t ref);
    // The user's transaction connection closed: agreed transfers that never connected go.
    void UserLeft(uint16_t user);

signals:
    // A transfer connection ended; `complete` when all of its bytes went through.
    void TransferEnded(uint32_t ref, bool complete);

private:
    struct Plan;
    struct Link;

    void Accept(QIODevice* io, bool owned);
    void OnReadable(Link& link);
    void OnBytes(Link& link, QByteArray bytes);
    void OnHeader(Link& link, QByteArray& bytes);
    void OnClosed(Link& link);
    void Start(Link& link);
    void Pump(Link& link);
    // What the rate allows a link to have sent by now; PumpLater tries again shortly.
    uint64_t RateAllows(const Link& link) const;
    void PumpLater(Link& link);
    void StreamDone(Link& link);
    void Receive(Link& link, const QByteArray& bytes);
    bool CompleteUpload(Link& link);
    void FolderDownloadInput(Link& link);
    QByteArray Announcements(Link& link);
    void AnnounceItems(Link& link);
    void Write(Link& link, const QByteArray& bytes);
    bool StartItem(Link& link, uint64_t offset);
    void ReadAhead(Link& link);
    void FolderUploadInput(Link& link);
    void Finish(Link& link, bool graceful, bool complete);
    void DropPlan(uint32_t ref);
    void ReleaseSlot(Plan& plan);
    void Promote();
    void Sweep();
    uint32_t NewRef();
    uint64_t NextCut();

    Options mOptions;
    PositionNotice mNotice;
    const FileArea* mArea;
    QTcpServer mServer;
    std::unique_ptr<HttpTunnelServer> mTunnels;
    std::map<uint32_t, std::unique_ptr<Plan>> mPlans;
    std::map<QIODevice*, std::unique_ptr<Link>> mLinks;
    std::deque<uint32_t> mWaiting;
    int mSlotsTaken = 0;
    size_t mConnections = 0;
    QByteArray mReadBuffer;
    QTimer mSweep;
};
