/*
 * Builds integers from single bytes by shifting, so the result depends neither on the machine's
 * own byte order nor on how the pointer is aligned. ByteReader walks a borrowed span with one
 * position that moves forward only when a read or skip succeeds; the bytes must stay in place
 * while it is used. Its Try... and Read... families share the same bounds check and differ in how
 * they report a short input. ByteWriter goes the other way, passing the Put helpers a small buffer
 * and appending the result to the caller's array.
 */
#pragma once
// Big-endian (and the odd little-endian) integer access for wire formats and files.
// Raw get/put helpers work on memory the caller has already bounds-checked; ByteReader and ByteWriter
// carry the bounds themselves and are what parsers of outside input should use.

#include "base/SError.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// --- raw helpers -------------------------------------------------------------------------------------

inline uint16_t GetU16BE(const void* p) {
    // The bytes 12 34 give 0x1234. Reading through uint8_t keeps bytes from 0x80 up from being
    // sign-extended into the high half.
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t GetU32BE(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // Each byte is widened to uint32_t before its shift; as a plain int, a first byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t GetU64BE(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return (uint64_t(GetU32BE(b)) << 32) | GetU32BE(b + 4);
}
inline int16_t GetS16BE(const void* p) {
    // The same 16 bits read as two's complement: FF FE is 0xFFFE unsigned and -2 here.
    return static_cast<int16_t>(GetU16BE(p));
}
inline int32_t GetS32BE(const void* p) {
    return static_cast<int32_t>(GetU32BE(p));
}

inline void PutU16BE(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
}
inline void PutU32BE(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}
inline void PutU64BE(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    // The high half goes first, so the eight bytes form one big-endian number rather than two
    // swapped halves.
    PutU32BE(b, uint32_t(v >> 32));
    PutU32BE(b + 4, uint32_t(v));
}

inline uint16_t GetU16LE(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // Low byte first: the bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t GetU32LE(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void PutU16LE(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}
inline void PutU32LE(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
    b[2] = uint8_t(v >> 16);
    b[3] = uint8_t(v >> 24);
}

// --- bounded reader ----------------------------------------------------------------------------------

// Reads integers and byte runs from bytes received from outside, never past their end.
// The Read... operations fail with class 1, code 9 (damaged data) on underrun; the Try... operations
// report underrun by returning false and leave the position unchanged.
class ByteReader {
public:
    // Null data forces the size to 0, so that any read of one byte or more is an underrun instead
    // of a null access.
    ByteReader(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data)), m_size(data ? size : 0) {}
    // Keeps only the array's pointer and length, not a reference to the array. Changing or
    // destroying the array while the reader is in use leaves that pointer dangling.
    explicit ByteReader(const QByteArray& bytes) : ByteReader(bytes.constData(), size_t(bytes.size())) {}

    size_t Size() const { return m_size; }
    size_t Position() const { return m_pos; }
    size_t Remaining() const { return m_size - m_pos; }
    bool AtEnd() const { return m_pos == m_size; }
    // Compares with what is left instead of adding n to the position, since a huge n taken from
    // the input could wrap that sum round and pass. Remaining itself cannot wrap, because the
    // position never exceeds the size.
    bool Has(size_t n) const { return n <= Remaining(); }
    const uint8_t* Current() const { return m_data + m_pos; }

    bool TryReadU8(uint8_t& v) {
        return tryRead(v, 1, [](const uint8_t* p) { return *p; });
    }
    bool TryReadU16(uint16_t& v) {
        return tryRead(v, 2, [](const uint8_t* p) { return GetU16BE(p); });
    }
    bool TryReadU32(uint32_t& v) {
        return tryRead(v, 4, [](const uint8_t* p) { return GetU32BE(p); });
    }
    bool TryReadU64(uint64_t& v) {
        return tryRead(v, 8, [](const uint8_t* p) { return GetU64BE(p); });
    }
    bool TryReadU16LE(uint16_t& v) {
        return tryRead(v, 2, [](const uint8_t* p) { return GetU16LE(p); });
    }
    bool TryReadU32LE(uint32_t& v) {
        return tryRead(v, 4, [](const uint8_t* p) { return GetU32LE(p); });
    }
    bool TryReadBytes(void* out, size_t n) {
        if (!Has(n)) return false;
        // A zero-length read succeeds even at the end; the test keeps memcpy from being handed
        // null pointers in that case.
        if (n) std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    bool TrySkip(size_t n) {
        if (!Has(n)) return false;
        m_pos += n;
        return true;
    }

    // need runs while the arguments are evaluated, before advance touches the position, so a
    // failing read leaves the position where it was.
    uint8_t ReadU8() { return advance(1, *need(1)); }
    uint16_t ReadU16() { return advance(2, GetU16BE(need(2))); }
    uint32_t ReadU32() { return advance(4, GetU32BE(need(4))); }
    uint64_t ReadU64() { return advance(8, GetU64BE(need(8))); }
    int16_t ReadS16() { return static_cast<int16_t>(ReadU16()); }
    int32_t ReadS32() { return static_cast<int32_t>(ReadU32()); }
    uint16_t ReadU16LE() { return advance(2, GetU16LE(need(2))); }
    uint32_t ReadU32LE() { return advance(4, GetU32LE(need(4))); }
    void ReadBytes(void* out, size_t n) {
        if (!TryReadBytes(out, n)) Underrun();
    }
    QByteArray ReadByteArray(size_t n) {
        // The bounds check comes before the array is built, so a length field larger than the
        // input fails here and not as a huge allocation. The result is a copy and may outlive the
        // source bytes.
        const uint8_t* p = need(n);
        m_pos += n;
        return QByteArray(reinterpret_cast<const char*>(p), qsizetype(n));
    }
    void Skip(size_t n) {
        if (!TrySkip(n)) Underrun();
    }

    [[noreturn]] static void Underrun() { __Fail(ErrClass::General, 9); }

private:
    // The returned pointer is good for n bytes from the current position. This relies on Underrun
    // never returning.
    const uint8_t* need(size_t n) const {
        if (!Has(n)) Underrun();
        return m_data + m_pos;
    }
    // Takes the value already decoded and passes it through, which lets each Read... stay a single
    // expression.
    template <typename T> T advance(size_t n, T v) {
        m_pos += n;
        return v;
    }
    // Leaves both v and the position untouched on underrun. n has to equal the number of bytes
    // that get decodes, as the check covers only n.
    template <typename T, typename F> bool tryRead(T& v, size_t n, F get) {
        if (!Has(n)) return false;
        v = static_cast<T>(get(m_data + m_pos));
        m_pos += n;
        return true;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// --- writer ------------------------------------------------------------------------------------------

// Appends big-endian integers and bytes to a QByteArray the caller owns.
class ByteWriter {
public:
    // Holds a reference, so the array has to outlive the writer. Bytes already in it stay, and new
    // ones go after them.
    explicit ByteWriter(QByteArray& out) : m_out(out) {}

    ByteWriter& U8(uint8_t v) {
        m_out.append(char(v));
        return *this;
    }
    ByteWriter& U16(uint16_t v) { return put(v, 2, PutU16BE); }
    ByteWriter& U32(uint32_t v) { return put(v, 4, PutU32BE); }
    ByteWriter& U64(uint64_t v) { return put(v, 8, PutU64BE); }
    ByteWriter& U16LE(uint16_t v) { return put(v, 2, PutU16LE); }
    ByteWriter& U32LE(uint32_t v) { return put(v, 4, PutU32LE); }
    ByteWriter& Bytes(const void* data, size_t n) {
        if (n) m_out.append(static_cast<const char*>(data), qsizetype(n));
        return *this;
    }
    ByteWriter& Bytes(const QByteArray& bytes) {
        m_out.append(bytes);
        return *this;
    }
    ByteWriter& Zeros(size_t n) {
        m_out.append(qsizetype(n), '\0');
        return *this;
    }
    // Counts the whole array, including whatever it held before this writer was made.
    size_t Size() const { return size_t(m_out.size()); }

private:
    // fn must fill exactly n bytes, and n may be at most 8, the size of buf. T is deduced from
    // both the value and fn, so pairing a value with a Put helper of another width does not
    // compile.
    template <typename T> ByteWriter& put(T v, size_t n, void (*fn)(void*, T)) {
        uint8_t buf[8];
        fn(buf, v);
        m_out.append(reinterpret_cast<const char*>(buf), qsizetype(n));
        return *this;
    }

    QByteArray& m_out;
};
