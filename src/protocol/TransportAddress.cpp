/*
 * Turns binary address records into a host and port, and builds such records. Resolve reads the
 * kind first, then either copies the IPv4 bytes or splits the host text, trying it as a dotted
 * address before leaving it as a name to look up. Sizes are checked before the bytes they cover
 * are read, and a failed check returns a result whose `valid` is still false.
 */
#include "protocol/TransportAddress.h"

#include <cstring>

namespace TransportAddress {

namespace {

uint16_t readHostU16(const uint8_t* p) {
    uint16_t v;
    // Copied bytewise because a record may start at any address, where a direct 16-bit read could
    // be misaligned.
    std::memcpy(&v, p, sizeof v);
    return v;
}

void writeHostU16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}

// A port written as decimal digits only, 1 to 65535.
bool readPort(const QByteArray& text, qsizetype pos, uint16_t& port) {
    if (pos >= text.size()) return false;
    uint32_t value = 0;
    for (qsizetype i = pos; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10u + uint32_t(text[i] - '0');
        // Checked after each digit, so a long run of digits cannot overflow `value`. Leading zeros
        // pass: "0080" is 80. `port` is written only on success.
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    port = uint16_t(value);
    return true;
}

} // namespace

EPortText ParsePortText(const QByteArray& text, uint16_t& port) {
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0 || colon == text.size() - 1) return EPortText::None;
    return readPort(text, colon + 1, port) ? EPortText::Valid : EPortText::Invalid;
}

bool ParseDottedIPv4(const QByteArray& text, std::array<uint8_t, 4>& ip) {
    int part = 0;
    qsizetype i = 0;
    while (part < 4) {
        unsigned value = 0;
        qsizetype digits = 0;
        // Lets a fourth digit in so the check below can refuse "1234" as too long.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + unsigned(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        // Parts are stored as they are read, so a false result can leave `ip` partly changed:
        // "10.0.x" has already set the first two.
        ip[size_t(part)] = uint8_t(value);
        ++part;
        if (part < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

uint16_t RecordKind(const void* record, unsigned long size) {
    if (!record || size < 2) return 0;
    return readHostU16(static_cast<const uint8_t*>(record));
}

uint16_t RecordPort(const void* record, unsigned long size) {
    if (!record || size < 4) return 0;
    return readHostU16(static_cast<const uint8_t*>(record) + 2);
}

SResolvedAddress Resolve(const void* record, unsigned long size) {
    SResolvedAddress out;
    if (!record || size < 6) return out;
    const auto* bytes = static_cast<const uint8_t*>(record);
    const uint16_t kind = readHostU16(bytes);
    uint16_t port = readHostU16(bytes + 2);

    if (kind == kKindIP) {
        // Only the first 8 bytes are used, so a record without its trailing filler is accepted.
        if (size < 8) return out;
        std::memcpy(out.ip.data(), bytes + 4, 4);
        out.port = port;
        out.valid = true;
        return out;
    }
    if (kind != kKindName) return out;

    const unsigned long textSize = bytes[4];
    // The length byte must fit in what follows the 5-byte head; `size` is at least 6 here, so the
    // subtraction cannot wrap.
    if (textSize == 0 || textSize > size - 5) return out;
    QByteArray text(reinterpret_cast<const char*>(bytes + 5), qsizetype(textSize));
    const qsizetype colon = text.indexOf(':');
    // A port in the record wins: with 80 there, "host:99" gives port 80 and the text after the
    // colon is dropped unread.
    if (port == 0) {
        // The port must come with the text, and be one.
        if (colon < 0 || !readPort(text, colon + 1, port)) return out;
    }
    if (colon >= 0) text.truncate(colon);
    if (text.isEmpty()) return out;

    out.port = port;
    out.valid = true;
    if (ParseDottedIPv4(text, out.ip)) return out;
    out.isName = true;
    out.hostName = text;
    return out;
}

QByteArray MakeIPRecord(const std::array<uint8_t, 4>& ip, uint16_t port) {
    QByteArray record(qsizetype(kIPRecordSize), '\0');
    auto* p = reinterpret_cast<uint8_t*>(record.data());
    writeHostU16(p, kKindIP);
    writeHostU16(p + 2, port);
    std::memcpy(p + 4, ip.data(), 4);
    return record;
}

QByteArray MakeNameRecord(const QByteArray& text, uint16_t port) {
    // The length is stored in one byte, so 255 is the most it can state.
    const qsizetype n = std::min<qsizetype>(text.size(), 255);
    QByteArray record(n + 5, '\0');
    auto* p = reinterpret_cast<uint8_t*>(record.data());
    writeHostU16(p, kKindName);
    writeHostU16(p + 2, port);
    p[4] = uint8_t(n);
    std::memcpy(p + 5, text.constData(), size_t(n));
    return record;
}

} // namespace TransportAddress
