#pragma once
// Address records given to every connect, and the rules that turn one into a host and a port.
//
// Kind 2:  u16 kind = 2, u16 port (host byte order), 4 bytes IPv4 address in network order; 12 bytes.
// Kind 42: u16 kind = 42, u16 port (host byte order), a length byte and the host text; text length + 5.
// The host text is a name or a dotted IPv4 address, optionally followed by ":" and a decimal port.

#include <QByteArray>

#include <array>
#include <cstdint>

namespace TransportAddress {

constexpr uint16_t kKindIP = 2;
constexpr uint16_t kKindName = 42;
constexpr unsigned long kIPRecordSize = 12;

// What a record resolves to. `valid` false means the connect fails with class 8, code 101.
struct SResolvedAddress {
    bool valid = false;
    bool isName = false;         // host must still be looked up
    std::array<uint8_t, 4> ip{}; // network order, when !isName
    QByteArray hostName;         // when isName
    uint16_t port = 0;
};

SResolvedAddress Resolve(const void* record, unsigned long size);

// Records in the layouts above.
QByteArray MakeIPRecord(const std::array<uint8_t, 4>& ip, uint16_t port);
QByteArray MakeNameRecord(const QByteArray& text, uint16_t port); // text cut to 255 bytes

uint16_t RecordKind(const void* record, unsigned long size); // 0 when shorter than 2 bytes
uint16_t RecordPort(const void* record, unsigned long size); // 0 when shorter than 4 bytes

// The port at the end of a "host:port" text, after its last ":". A port is 1 to 65535 written in decimal
// digits; anything else after the colon (a sign, letters, blanks, 0, a number past 65535) is an invalid
// port, never wrapped or replaced by a default. A text without a colon, whose only colon is its first
// byte, or that ends in the colon names no port.
enum class EPortText { None, Valid, Invalid };
EPortText ParsePortText(const QByteArray& text, uint16_t& port);

// A dotted IPv4 address ("a.b.c.d", each part 0..255); false for anything else.
bool ParseDottedIPv4(const QByteArray& text, std::array<uint8_t, 4>& ip);

} // namespace TransportAddress
