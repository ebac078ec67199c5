#pragma once
// Length-prefixed strings: one length byte followed by up to 255 bytes (Mac Roman text or raw bytes).
// Most texts inside the client are kept this way; anything longer is cut at 255 bytes.

#include "base/ByteOrder.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// A raw length-prefixed buffer as the field-block operations take it (`unsigned char pstr[256]`).
using Str255 = unsigned char[256];

constexpr size_t kPStringMaxLength = 255;

// Raw helpers on `unsigned char*` length-prefixed buffers.
inline size_t PStrLength(const unsigned char* pstr) {
    return pstr ? pstr[0] : 0;
}

// Stores `size` bytes (at most bufSize - 1 and at most 255) with their length byte; returns the count kept.
inline size_t PStrSet(unsigned char* pstr, size_t bufSize, const void* data, size_t size) {
    if (!pstr || bufSize == 0) return 0;
    size_t n = std::min({size, bufSize - 1, kPStringMaxLength});
    if (n) std::memmove(pstr + 1, data, n);
    pstr[0] = static_cast<unsigned char>(n);
    return n;
}

class PString {
public:
    PString() { m_buf[0] = 0; }
    PString(const void* data, size_t size) { Assign(data, size); }
    PString(std::string_view text) { Assign(text.data(), text.size()); }
    PString(const char* cstr) { Assign(cstr, cstr ? std::strlen(cstr) : 0); }
    explicit PString(const QByteArray& bytes) { Assign(bytes.constData(), size_t(bytes.size())); }
    // From a raw length-prefixed buffer (null gives the empty string).
    static PString FromPStr(const unsigned char* pstr) {
        return pstr ? PString(pstr + 1, pstr[0]) : PString();
    }

    // Keeps at most 255 bytes; returns false when the text had to be cut.
    bool Assign(const void* data, size_t size) {
        size_t n = std::min(size, kPStringMaxLength);
        if (n) std::memmove(m_buf + 1, data, n);
        m_buf[0] = static_cast<unsigned char>(n);
        return n == size;
    }
    // Appends as much as fits; returns false when the result had to be cut.
    bool Append(const void* data, size_t size) {
        size_t n = std::min(size, kPStringMaxLength - Length());
        if (n) std::memmove(m_buf + 1 + Length(), data, n);
        m_buf[0] = static_cast<unsigned char>(Length() + n);
        return n == size;
    }
    bool Append(std::string_view text) { return Append(text.data(), text.size()); }

    size_t Length() const { return m_buf[0]; }
    bool IsEmpty() const { return m_buf[0] == 0; }
    void Clear() { m_buf[0] = 0; }
    const unsigned char* Data() const { return m_buf + 1; }
    unsigned char* Data() { return m_buf + 1; }

    // The length-prefixed buffer itself, e.g. for UFieldData::GetPString(block, id, s.Ptr(), s.BufferSize()).
    const unsigned char* Ptr() const { return m_buf; }
    unsigned char* Ptr() { return m_buf; }
    static constexpr unsigned long BufferSize() { return sizeof(m_buf); }

    std::string_view View() const { return {reinterpret_cast<const char*>(m_buf + 1), Length()}; }
    std::string ToStdString() const { return std::string(View()); }
    QByteArray ToByteArray() const {
        return QByteArray(reinterpret_cast<const char*>(m_buf + 1), qsizetype(Length()));
    }

    // Wire form: length byte then the bytes.
    void Write(ByteWriter& out) const { out.Bytes(m_buf, 1 + Length()); }
    static PString Read(ByteReader& in) {
        uint8_t n = in.ReadU8();
        PString s;
        in.ReadBytes(s.m_buf + 1, n);
        s.m_buf[0] = n;
        return s;
    }

    friend bool operator==(const PString& a, const PString& b) { return a.View() == b.View(); }
    friend bool operator!=(const PString& a, const PString& b) { return !(a == b); }

private:
    unsigned char m_buf[256];
};
