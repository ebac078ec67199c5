#pragma once
// The server's side of the transaction framing, written independently of the client's engine so that a
// mistake in one cannot hide behind the same mistake in the other.
//
// Client handshake: "TRTP" | sub-tag (4) | u16 version 1 | u16 sub-version.   Server answer: "TRTP" | u32
// error. Header: u8 flags | u8 is-reply | u16 type | u32 id | u32 error | u32 total size | u32 part size
// (big-endian). On a secured connection the flags byte is the key-change count c of the part: the sender
// enciphers the header, then the first min(2, n) data bytes, advances its key c times, then enciphers the
// rest.

#include "crypto/VTCrypt.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace PeerWire {

constexpr int kHeaderSize = 20;
constexpr int kClientHelloSize = 12;
constexpr int kServerHelloSize = 8;

struct Header {
    uint8_t flags = 0;
    uint8_t isReply = 0;
    uint16_t type = 0;
    uint32_t id = 0;
    uint32_t error = 0;
    uint32_t total = 0;
    uint32_t part = 0;
};

QByteArray EncodeHeader(const Header& h);
Header DecodeHeader(const char* bytes); // kHeaderSize bytes

QByteArray ServerHello(uint32_t error);

// Big-endian helpers for building field data.
QByteArray U16(uint16_t v);
QByteArray U32(uint32_t v);
uint16_t ReadU16(const char* p);
uint32_t ReadU32(const char* p);

// A field block built field by field in its wire form, and read back.
class Fields {
public:
    Fields& Add(uint16_t id, const QByteArray& data);
    // 0..65535 as two bytes, anything else as four.
    Fields& AddInt(uint16_t id, int64_t value);
    QByteArray Bytes() const;

    // Parses a received block; only complete fields are kept.
    static Fields Parse(const QByteArray& block);
    QByteArray Get(uint16_t id) const; // first occurrence, empty when absent
    std::vector<QByteArray> All(uint16_t id) const;
    bool Has(uint16_t id) const;
    int64_t GetInt(uint16_t id) const; // 1, 2 bytes unsigned; 4 signed; else 0

    std::vector<std::pair<uint16_t, QByteArray>> items;
};

// The server's cipher state: VTCrypt with the server's key directions, applied part by part.
class ServerCipher {
public:
    ServerCipher(std::unique_ptr<VTCipher> cipher, std::unique_ptr<VTHash> hash, const QByteArray& sessionKey,
                 const QByteArray& password);
    // Enciphers one part in place (header then data), with the key-change count found in its flags byte.
    void EncodePart(QByteArray& part);
    void DecodeHeader(char* header);
    void DecodeData(char* data, int size, uint8_t keyChanges);

private:
    VTCrypt mCrypt;
};

// Splits `total` bytes into parts of the given sizes (the rest, if any, as a last part); empty = one part.
std::vector<uint32_t> PartSizes(uint32_t total, const std::vector<uint32_t>& wanted);

} // namespace PeerWire
