/*
 * Turns headers, field blocks and the server's hello into big-endian bytes and back, and enciphers
 * or deciphers parts in place. ServerCipher calls must follow the order of the bytes on the wire,
 * header before data and part after part, because a key change made in one part also holds for the
 * parts after it.
 */
#include "peer/PeerWire.h"

#include <algorithm>

namespace PeerWire {

QByteArray U16(uint16_t v) {
    QByteArray b(2, '\0');
    b[0] = char(v >> 8);
    b[1] = char(v & 0xFF);
    return b;
}

QByteArray U32(uint32_t v) {
    return U16(uint16_t(v >> 16)) + U16(uint16_t(v & 0xFFFF));
}

uint16_t ReadU16(const char* p) {
    // Without the casts to uint8_t a signed char of FF would extend its sign, and 00 FF would read
    // as 65535 instead of 255.
    return uint16_t((uint8_t(p[0]) << 8) | uint8_t(p[1]));
}

uint32_t ReadU32(const char* p) {
    return (uint32_t(ReadU16(p)) << 16) | ReadU16(p + 2);
}

QByteArray EncodeHeader(const Header& h) {
    QByteArray b;
    b.reserve(kHeaderSize);
    b.append(char(h.flags)).append(char(h.isReply));
    b += U16(h.type) + U32(h.id) + U32(h.error) + U32(h.total) + U32(h.part);
    return b;
}

Header DecodeHeader(const char* p) {
    Header h;
    h.flags = uint8_t(p[0]);
    h.isReply = uint8_t(p[1]);
    h.type = ReadU16(p + 2);
    h.id = ReadU32(p + 4);
    h.error = ReadU32(p + 8);
    h.total = ReadU32(p + 12);
    h.part = ReadU32(p + 16);
    return h;
}

QByteArray ServerHello(uint32_t error) {
    return QByteArray("TRTP", 4) + U32(error);
}

Fields& Fields::Add(uint16_t id, const QByteArray& data) {
    // The size goes out as 16 bits, so longer data is cut to what it can state.
    items.emplace_back(id, data.left(65535));
    return *this;
}

Fields& Fields::AddInt(uint16_t id, int64_t value) {
    // 70000 goes out as 00 01 11 70, and -1 as FF FF FF FF, which GetInt reads back as -1.
    if (value >= 0 && value <= 65535) return Add(id, U16(uint16_t(value)));
    return Add(id, U32(uint32_t(value)));
}

QByteArray Fields::Bytes() const {
    QByteArray b = U16(uint16_t(items.size()));
    for (const auto& [id, data] : items)
        b += U16(id) + U16(uint16_t(data.size())) + data;
    return b;
}

Fields Fields::Parse(const QByteArray& block) {
    Fields f;
    if (block.size() < 2) return f;
    const int count = ReadU16(block.constData());
    int pos = 2;
    for (int i = 0; i < count; ++i) {
        // A count or size that claims more than the block holds ends the loop and keeps the fields
        // read so far. For 00 01 00 65 00 02 00 2A the id is 101 and the size 2, and pos moves
        // from 2 to 8.
        if (block.size() - pos < 4) break;
        const uint16_t id = ReadU16(block.constData() + pos);
        const int size = ReadU16(block.constData() + pos + 2);
        if (block.size() - pos - 4 < size) break;
        f.items.emplace_back(id, block.mid(pos + 4, size));
        pos += 4 + size;
    }
    return f;
}

QByteArray Fields::Get(uint16_t id) const {
    for (const auto& [fid, data] : items)
        if (fid == id) return data;
    return {};
}

std::vector<QByteArray> Fields::All(uint16_t id) const {
    std::vector<QByteArray> out;
    for (const auto& [fid, data] : items)
        if (fid == id) out.push_back(data);
    return out;
}

bool Fields::Has(uint16_t id) const {
    return std::any_of(items.begin(), items.end(), [id](const auto& item) { return item.first == id; });
}

int64_t Fields::GetInt(uint16_t id) const {
    const QByteArray d = Get(id);
    if (d.size() == 1) return uint8_t(d[0]);
    if (d.size() == 2) return ReadU16(d.constData());
    // Longer fields are read by their first four bytes; one of three bytes falls through to 0.
    if (d.size() >= 4) return int32_t(ReadU32(d.constData()));
    return 0;
}

ServerCipher::ServerCipher(std::unique_ptr<VTCipher> cipher, std::unique_ptr<VTHash> hash,
                           const QByteArray& sessionKey, const QByteArray& password) {
    mCrypt.Init(cipher.release(), hash.release(),
                DataBuffer(sessionKey.constData(), uint32_t(sessionKey.size())),
                DataBuffer(password.constData(), uint32_t(password.size())), false);
}

void ServerCipher::EncodePart(QByteArray& part) {
    char* p = part.data();
    // Read before the header is enciphered, which overwrites this byte.
    const uint8_t changes = uint8_t(p[0]);
    mCrypt.Encode(DataBuffer(p, kHeaderSize));
    char* data = p + kHeaderSize;
    const int size = int(part.size()) - kHeaderSize;
    if (changes == 0) {
        mCrypt.Encode(DataBuffer(data, uint32_t(size)));
        return;
    }
    // With 10 data bytes and a count of 5, 2 bytes use the old key and 8 the key after five
    // changes. The minimum covers parts with fewer than two data bytes.
    const int head = std::min(2, size);
    mCrypt.Encode(DataBuffer(data, uint32_t(head)));
    mCrypt.PermEncodeKey(changes);
    mCrypt.Encode(DataBuffer(data + head, uint32_t(size - head)));
}

void ServerCipher::DecodeHeader(char* header) {
    mCrypt.Decode(DataBuffer(header, kHeaderSize));
}

void ServerCipher::DecodeData(char* data, int size, uint8_t keyChanges) {
    if (keyChanges == 0) {
        mCrypt.Decode(DataBuffer(data, uint32_t(size)));
        return;
    }
    // Mirrors EncodePart; keyChanges must come from the deciphered header, or the two ends lose
    // step.
    const int head = std::min(2, size);
    mCrypt.Decode(DataBuffer(data, uint32_t(head)));
    mCrypt.PermDecodeKey(keyChanges);
    mCrypt.Decode(DataBuffer(data + head, uint32_t(size - head)));
}

std::vector<uint32_t> PartSizes(uint32_t total, const std::vector<uint32_t>& wanted) {
    std::vector<uint32_t> parts;
    uint32_t left = total;
    for (uint32_t w : wanted) {
        if (left == 0) break;
        const uint32_t n = std::min(w, left);
        if (n == 0) continue;
        parts.push_back(n);
        left -= n;
    }
    // A total of 10 with wanted sizes 4, 0 and 3 gives 4, 3 and a rest of 3. A total of 0 gives a
    // single part of 0, so Send still writes a header.
    if (left || parts.empty()) parts.push_back(left);
    return parts;
}

} // namespace PeerWire
