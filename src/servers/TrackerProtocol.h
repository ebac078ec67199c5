#pragma once
// The tracker protocol: a six-byte greeting each way ("VTRK", version 1), then batches of a four-byte
// header (type, payload length) and a payload. A batch of type 1 carries the tracker's total server count
// and as many server records as fit in it.

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

constexpr uint16_t kTrackerPort = 5498;
// Through the HTTP tunnel trackers are asked one port lower.
constexpr uint16_t kTrackerTunnelPort = 5497;

// One server as a tracker lists it.
struct SMyTrackedServer {
    std::array<uint8_t, 4> ip{}; // network order, as received
    uint16_t port = 0;
    uint16_t users = 0;
    QByteArray name;
    QByteArray description;
    bool operator==(const SMyTrackedServer&) const = default;
};

class UTrackerProtocol {
public:
    static constexpr std::size_t kGreetingSize = 6;
    static constexpr std::size_t kBatchHeaderSize = 4;
    static constexpr uint16_t kServerListBatch = 1;

    // What the client sends once connected.
    static QByteArray Request();
    // Checks the tracker's six-byte greeting: another magic fails 1/8, another version 1/7.
    static void CheckGreeting(const uint8_t* greeting);

    // Reads a server-list payload: its total count and the records that fit, in order. The first record
    // that does not fit ends the batch. Returns the number of records read.
    static std::size_t ParseServerList(const uint8_t* payload, std::size_t size, uint16_t& total,
                                       std::vector<SMyTrackedServer>& out);
    // One record at `pos`; false (and `pos` untouched) when it does not fit in `size`.
    static bool ParseRecord(const uint8_t* payload, std::size_t size, std::size_t& pos,
                            SMyTrackedServer& out);
    // The record's bytes (the tracker side and tests).
    static QByteArray Record(const SMyTrackedServer& server);
    // A batch with its header.
    static QByteArray Batch(uint16_t type, const QByteArray& payload);

    // "a.b.c.d", with ":port" unless the port is the servers' usual 5500.
    static QByteArray AddressText(const std::array<uint8_t, 4>& ip, uint16_t port);
    // The host of a tracker address: a colon and port after it are dropped (trackers have a fixed port).
    static QByteArray TrackerHost(const QByteArray& address);
};

// Reads a tracker's reply as it arrives, in pieces of any size: the greeting, then batches. Payloads are
// held only up to the length their header announces (at most 65535 bytes).
class CMyTrackerReplyReader {
public:
    using ServerProc = std::function<void(const SMyTrackedServer&)>;
    explicit CMyTrackerReplyReader(ServerProc onServer) : fOnServer(std::move(onServer)) {}

    // Takes the next bytes; raises the greeting's errors. Bytes after the listing is complete are ignored.
    void Feed(const uint8_t* data, std::size_t size);

    bool IsDone() const { return fDone; }
    bool HasTotal() const { return fHasTotal; }
    uint16_t Total() const { return fTotal; }
    uint32_t Parsed() const { return fParsed; }
    uint32_t Batches() const { return fBatches; }
    // Batches that listed no server (of any type, or records that did not fit) and their bytes with
    // their headers: an honest tracker sends next to none, so a listing can be bounded by them.
    uint32_t BatchesWithoutServers() const { return fBatchesWithoutServers; }
    uint64_t BytesWithoutServers() const { return fBytesWithoutServers; }

private:
    void BatchComplete();

    ServerProc fOnServer;
    enum class EStage { Greeting, BatchHeader, Payload } fStage = EStage::Greeting;
    QByteArray fPending; // the part of the greeting, header or payload received so far
    std::size_t fWanted = UTrackerProtocol::kGreetingSize;
    uint16_t fBatchType = 0;
    bool fHasTotal = false;
    uint16_t fTotal = 0;
    uint32_t fParsed = 0;
    uint32_t fBatches = 0;
    uint32_t fBatchesWithoutServers = 0;
    uint64_t fBytesWithoutServers = 0;
    bool fDone = false;
};
