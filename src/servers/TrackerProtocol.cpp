/*
 * Builds and parses tracker messages, whose numbers are big-endian, and reads a tracker's reply
 * piece by piece. Feed collects bytes until the current stage has the `fWanted` it needs, then
 * moves from greeting to batch header to payload and back to the next header. BatchComplete takes
 * each finished batch, hands its servers to the callback and ends the listing once the announced
 * total is reached.
 */
#include "servers/TrackerProtocol.h"

#include "base/ByteOrder.h"
#include "base/SError.h"

#include <algorithm>
#include <cstring>

QByteArray UTrackerProtocol::Request() {
    // The explicit length is needed because the text holds a zero byte, at which a plain string
    // would end after "VTRK".
    return QByteArray("VTRK\0\1", 6);
}

// Reads six bytes without a length check, so the caller must have them all; Feed waits for
// kGreetingSize first.
void UTrackerProtocol::CheckGreeting(const uint8_t* greeting) {
    if (std::memcmp(greeting, "VTRK", 4) != 0) __Fail(ErrClass::General, 8);
    if (GetU16BE(greeting + 4) != 1) __Fail(ErrClass::General, 7);
}

// `pos` is compared with `size` before subtracting, as the unsigned difference would wrap. This
// matters for an empty payload, where callers still start at 4.
bool UTrackerProtocol::ParseRecord(const uint8_t* payload, std::size_t size, std::size_t& pos,
                                   SMyTrackedServer& out) {
    // 10 fixed bytes, then the name and the description with their length bytes: at least 12 bytes.
    if (pos > size || size - pos < 12) return false;
    const uint8_t* p = payload + pos;
    const std::size_t room = size - pos;
    const std::size_t nameLength = p[10];
    // The name ends before the end of the payload (its description's length byte follows it)...
    if (11 + nameLength >= room) return false;
    const std::size_t descriptionLength = p[11 + nameLength];
    // ...and the description ends within it.
    if (12 + nameLength + descriptionLength > room) return false;
    // `out` is written only after all lengths are checked. A 3-byte name and a 5-byte description
    // take 20 bytes: name at 11, its follower's length at 14, description at 15. Bytes 8 and 9 are
    // skipped.
    std::memcpy(out.ip.data(), p, 4);
    out.port = GetU16BE(p + 4);
    out.users = GetU16BE(p + 6);
    out.name = QByteArray(reinterpret_cast<const char*>(p + 11), qsizetype(nameLength));
    out.description =
        QByteArray(reinterpret_cast<const char*>(p + 12 + nameLength), qsizetype(descriptionLength));
    pos += 12 + nameLength + descriptionLength;
    return true;
}

std::size_t UTrackerProtocol::ParseServerList(const uint8_t* payload, std::size_t size, uint16_t& total,
                                              std::vector<SMyTrackedServer>& out) {
    total = size >= 2 ? GetU16BE(payload) : 0;
    // Records start after four bytes, of which only the first two, the total, are read. Servers
    // are appended to whatever `out` already holds.
    std::size_t pos = 4;
    std::size_t count = 0;
    SMyTrackedServer server;
    while (ParseRecord(payload, size, pos, server)) {
        out.push_back(server);
        ++count;
    }
    return count;
}

QByteArray UTrackerProtocol::Record(const SMyTrackedServer& server) {
    // Each length has a single byte, so longer texts are cut to 255 to keep the length true.
    const QByteArray name = server.name.left(255);
    const QByteArray description = server.description.left(255);
    QByteArray bytes(10, '\0');
    std::memcpy(bytes.data(), server.ip.data(), 4);
    PutU16BE(bytes.data() + 4, server.port);
    PutU16BE(bytes.data() + 6, server.users);
    bytes += char(name.size());
    bytes += name;
    bytes += char(description.size());
    bytes += description;
    return bytes;
}

QByteArray UTrackerProtocol::Batch(uint16_t type, const QByteArray& payload) {
    QByteArray bytes(4, '\0');
    PutU16BE(bytes.data(), type);
    // The length field and the payload are capped alike at 65535, so the header always matches
    // what follows.
    PutU16BE(bytes.data() + 2, uint16_t(std::min<qsizetype>(payload.size(), 0xFFFF)));
    return bytes + payload.left(0xFFFF);
}

QByteArray UTrackerProtocol::AddressText(const std::array<uint8_t, 4>& ip, uint16_t port) {
    QByteArray text = QByteArray::number(ip[0]) + '.' + QByteArray::number(ip[1]) + '.' +
                      QByteArray::number(ip[2]) + '.' + QByteArray::number(ip[3]);
    if (port != 5500) text += ':' + QByteArray::number(port);
    return text;
}

QByteArray UTrackerProtocol::TrackerHost(const QByteArray& address) {
    const QByteArray trimmed = address.trimmed();
    const qsizetype colon = trimmed.indexOf(':');
    return colon < 0 ? trimmed : trimmed.left(colon);
}

void CMyTrackerReplyReader::Feed(const uint8_t* data, std::size_t size) {
    while (size > 0 && !fDone) {
        // Takes no more than the stage lacks: of 10 first bytes, 6 complete the greeting and 4 the
        // header. `fPending` is always shorter than `fWanted` here, so the subtraction cannot
        // wrap.
        const std::size_t take = std::min(size, fWanted - std::size_t(fPending.size()));
        fPending.append(reinterpret_cast<const char*>(data), qsizetype(take));
        data += take;
        size -= take;
        if (std::size_t(fPending.size()) < fWanted) return;
        const auto* p = reinterpret_cast<const uint8_t*>(fPending.constData());
        switch (fStage) {
        case EStage::Greeting:
            UTrackerProtocol::CheckGreeting(p);
            fStage = EStage::BatchHeader;
            fWanted = UTrackerProtocol::kBatchHeaderSize;
            break;
        case EStage::BatchHeader:
            fBatchType = GetU16BE(p);
            fWanted = GetU16BE(p + 2);
            fStage = EStage::Payload;
            // An empty payload is finished at once, as no further byte may come to trigger it. The
            // header bytes are cleared first, or they would be taken for payload.
            if (fWanted == 0) {
                fPending.clear();
                BatchComplete();
                continue;
            }
            break;
        case EStage::Payload:
            BatchComplete();
            // BatchComplete has already emptied the buffer and set up the next header.
            continue;
        }
        fPending.clear();
    }
}

void CMyTrackerReplyReader::BatchComplete() {
    ++fBatches;
    const uint32_t parsedBefore = fParsed;
    if (fBatchType == UTrackerProtocol::kServerListBatch) {
        const auto* p = reinterpret_cast<const uint8_t*>(fPending.constData());
        const std::size_t size = std::size_t(fPending.size());
        // Each list batch replaces the total; a payload under two bytes sets it to 0, which ends
        // the listing below.
        fTotal = size >= 2 ? GetU16BE(p) : 0;
        fHasTotal = true;
        std::size_t pos = 4;
        SMyTrackedServer server;
        while (UTrackerProtocol::ParseRecord(p, size, pos, server)) {
            ++fParsed;
            fOnServer(server);
        }
        // With a total of 30, batches of 20 and 10 servers finish on the second. Other batch types
        // cannot end the listing.
        if (fParsed >= fTotal) fDone = true;
    }
    if (fParsed == parsedBefore) {
        ++fBatchesWithoutServers;
        // A 100-byte payload without servers adds 104. The buffer is cleared only afterwards,
        // since its size is needed here.
        fBytesWithoutServers += UTrackerProtocol::kBatchHeaderSize + uint64_t(fPending.size());
    }
    fPending.clear();
    fStage = EStage::BatchHeader;
    fWanted = UTrackerProtocol::kBatchHeaderSize;
}
