#pragma once
// Four-character codes (file types and creators, format tags, banner kinds): four raw bytes kept in wire
// order, so "FILP" is the bytes 46 49 4C 50 whatever the machine's byte order.

#include "base/ByteOrder.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct FourCC {
    std::array<uint8_t, 4> bytes{};

    constexpr FourCC() = default;
    constexpr FourCC(uint8_t a, uint8_t b, uint8_t c, uint8_t d) : bytes{a, b, c, d} {}
    // From a four-character literal: FourCC("TEXT").
    constexpr FourCC(const char (&text)[5])
        : bytes{uint8_t(text[0]), uint8_t(text[1]), uint8_t(text[2]), uint8_t(text[3])} {}

    static FourCC FromBytes(const void* p) {
        const auto* b = static_cast<const uint8_t*>(p);
        return FourCC(b[0], b[1], b[2], b[3]);
    }
    // The big-endian number the four bytes spell, as fields carrying codes as integers use it.
    static constexpr FourCC FromU32(uint32_t v) {
        return FourCC(uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    }
    constexpr uint32_t ToU32() const {
        return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    }
    static FourCC Read(ByteReader& in) {
        FourCC c;
        in.ReadBytes(c.bytes.data(), 4);
        return c;
    }
    void Write(ByteWriter& out) const { out.Bytes(bytes.data(), 4); }

    std::string ToStdString() const { return std::string(reinterpret_cast<const char*>(bytes.data()), 4); }
    QByteArray ToByteArray() const { return QByteArray(reinterpret_cast<const char*>(bytes.data()), 4); }
    constexpr bool IsZero() const { return ToU32() == 0; }

    friend constexpr bool operator==(const FourCC& a, const FourCC& b) { return a.bytes == b.bytes; }
    friend constexpr bool operator!=(const FourCC& a, const FourCC& b) { return !(a == b); }
    friend constexpr bool operator<(const FourCC& a, const FourCC& b) { return a.ToU32() < b.ToU32(); }
};
