/*
 * Turns a stream description into a single line of URL text and back. Writing percent-encodes each
 * text part, so the separators '/', '&' and '=' occur unencoded only between parts. Reading relies
 * on that: it splits at the separators first and decodes each part afterwards, and it takes the
 * fields only in the order they are written. Whatever does not fit is refused, and the caller's
 * structure is filled only when the whole text was accepted.
 */
#include "files/StreamDescription.h"

#include <QList>

namespace {

constexpr QByteArrayView kScheme = "vantrel://";
// Counts the whole encoded URL in bytes, scheme included.
constexpr int kMaxUrl = 4096;

QByteArray Encode(const QByteArray& part) {
    // Only letters, digits and "-._~" stay as they are; '&', '=', '/', '%' and the rest are encoded.
    return part.toPercentEncoding();
}

// -1 marks a character that is no hex digit, since 0 is a valid result.
int HexDigit(char h) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    return -1;
}

// Strict decoding: every '%' starts two hex digits, and the separators never appear unencoded.
bool Decode(QByteArrayView in, QByteArray& out) {
    out.clear();
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '&' || c == '=' || c == '/') return false;
        if (c != '%') {
            out += c;
            continue;
        }
        // The '%' and two digits must still fit: "%4" at the end leaves two characters and is
        // refused.
        if (in.size() - i < 3) return false;
        const int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        // "%2F" gives 2 * 16 + 15 = 47, the character '/'.
        out += char(hi * 16 + lo);
        // Steps over the two digits; the loop's own ++i steps over the '%'.
        i += 2;
    }
    return true;
}

// Ten digits are enough for 4294967295, and even 9999999999 fits 64 bits, so the sum cannot
// overflow before it is compared with `max`. A leading zero is refused, which leaves one spelling
// for each number; "0" itself is fine. `out` may be changed even when the result is false.
bool Number(QByteArrayView text, uint64_t max, uint64_t& out) {
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + uint64_t(c - '0');
    }
    return out <= max;
}

// 0x01020304 becomes 0x04030201. Swapping twice gives the first value again, so writing and
// reading use the same function.
uint32_t SwapBytes(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

} // namespace

QByteArray SMyStreamDescription::ToUrl() const {
    QByteArray url = QByteArray(kScheme.data(), kScheme.size()) + Encode(host) + '/' + Encode(name);
    url += "&port=" + QByteArray::number(port);
    // An unknown size is left out rather than written as 0, and FromUrl refuses a written 0.
    if (fileSize != 0) url += "&filesize=" + QByteArray::number(fileSize);
    url += "&refnum=" + QByteArray::number(refNum);
    url += "&tempfile=" + Encode(tempFile);
    url += "&mimetype=" + Encode(mime);
    // The type code is written as the number its bytes make read little-endian, as the client holds codes.
    url += "&filetype=" + QByteArray::number(SwapBytes(fileType));
    return url;
}

bool SMyStreamDescription::FromUrl(QByteArrayView url, SMyStreamDescription& out) {
    if (url.size() > kMaxUrl || !url.startsWith(kScheme)) return false;
    url = url.sliced(kScheme.size());
    const qsizetype slash = url.indexOf('/');
    if (slash < 0) return false;
    SMyStreamDescription d;
    if (!Decode(url.first(slash), d.host)) return false;
    url = url.sliced(slash + 1);
    // Splits before decoding, so an '&' inside a name, still "%26" here, does not start a new
    // field. The loop runs one step past the end to add the last part; even empty text gives one
    // empty part, so parts[0] exists.
    const QList<QByteArrayView> parts = [&] {
        QList<QByteArrayView> list;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= url.size(); ++i)
            if (i == url.size() || url[i] == '&') {
                list.append(url.sliced(start, i - start));
                start = i + 1;
            }
        return list;
    }();
    if (!Decode(parts[0], d.name)) return false;
    // The fields in the order ToUrl writes them; filesize may be absent (size not known).
    static const char* const kKeys[] = {"port", "filesize", "refnum", "tempfile", "mimetype", "filetype"};
    qsizetype at = 1;
    // `at` moves on only when a field matched. With "port=5500&refnum=7", the key filesize meets
    // the refnum part, is passed over, and refnum is then compared with that same part.
    for (const char* key : kKeys) {
        const QByteArrayView wanted(key);
        if (at >= parts.size()) return false;
        const QByteArrayView part = parts[at];
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.first(eq) != wanted) {
            if (wanted == "filesize") continue;
            return false;
        }
        const QByteArrayView value = part.sliced(eq + 1);
        uint64_t n = 0;
        if (wanted == "port") {
            if (!Number(value, 0xFFFF, n)) return false;
            d.port = uint16_t(n);
        } else if (wanted == "filesize") {
            if (!Number(value, 0xFFFFFFFFu, n) || n == 0) return false;
            d.fileSize = uint32_t(n);
        } else if (wanted == "refnum") {
            if (!Number(value, 0xFFFFFFFFu, n)) return false;
            d.refNum = uint32_t(n);
        } else if (wanted == "tempfile") {
            if (!Decode(value, d.tempFile)) return false;
        } else if (wanted == "mimetype") {
            if (!Decode(value, d.mime)) return false;
        } else {
            if (!Number(value, 0xFFFFFFFFu, n)) return false;
            d.fileType = SwapBytes(uint32_t(n));
        }
        ++at;
    }
    // Parts left over mean an unknown, repeated or misplaced field.
    if (at != parts.size()) return false;
    out = d;
    return true;
}
