// UTransport's static text helpers: address texts, the proxy lookup, the URL scheme registration,
// launching URLs, and the `vantrel:` URL grammar.

#include "protocol/UTransport.h"

#include "platform/DesktopIntegration.h"
#include "platform/ProxySettings.h"

#include <cstring>

#include <strings.h>

namespace {

// LaunchURL cuts longer text to this many bytes instead of refusing it.
constexpr unsigned long kMaxLaunchText = 511;

bool isSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isPrinting(uint8_t c) {
    return c >= 0x20 && c < 0x7F;
}

// Steps 1-4 of the grammar: the authority [authStart, authEnd) and where the path starts (0 without one).
bool splitUrl(const uint8_t* u, unsigned long n, unsigned long& authStart, unsigned long& authEnd,
              unsigned long& pathStart) {
    // Rejecting null here covers both public URL parsers, which pass their pointer on unchecked.
    if (!u) return false;
    const void* colonPtr = std::memchr(u, ':', n);
    if (!colonPtr) return false;
    const unsigned long colon = static_cast<unsigned long>(static_cast<const uint8_t*>(colonPtr) - u);
    // A drive letter followed by ":\" is a Windows path, not a URL.
    if (n - colon - 1 < 2 || u[colon + 1] == '\\') return false;
    unsigned long p = colon + 1;
    if (u[p] == '/') {
        ++p;
        if (p < n && u[p] == '/') ++p;
    }
    authStart = p;
    authEnd = n;
    // Zero can stand for "no path" because a real path begins behind the colon and a slash.
    pathStart = 0;
    if (const void* slash = std::memchr(u + p, '/', n - p)) {
        authEnd = static_cast<unsigned long>(static_cast<const uint8_t*>(slash) - u);
        pathStart = authEnd + 1;
    }
    return true;
}

// Turns a range into offset and size; an empty range becomes offset 0, size 0, so callers can test
// the size alone.
SURLPart part(unsigned long begin, unsigned long end) {
    SURLPart result;
    if (end > begin) {
        result.offset = begin;
        result.size = end - begin;
    }
    return result;
}

} // namespace

// Skips leading white space and copies up to the next white space or to `max`, turning bytes
// outside printable ASCII into 'x'. The result is not zero-terminated; its length is the return
// value. The write position does not run ahead of the read position, so `out` may be the same
// buffer as `text`.
unsigned long UTransport::CleanUpAddressText(unsigned long /*kind*/, const void* text, unsigned long size,
                                             void* out, unsigned long max) {
    if (!text || !out) return 0;
    const auto* in = static_cast<const uint8_t*>(text);
    auto* dst = static_cast<uint8_t*>(out);
    unsigned long i = 0;
    while (i < size && isSpace(in[i]))
        ++i;
    unsigned long n = 0;
    while (i < size && !isSpace(in[i]) && n < max) {
        dst[n++] = isPrinting(in[i]) ? in[i] : uint8_t('x');
        ++i;
    }
    return n;
}

uint16_t UTransport::GetPortFromAddressText(unsigned long /*kind*/, const void* text, unsigned long size) {
    if (!text || size == 0) return 0;
    const auto* in = static_cast<const uint8_t*>(text);
    unsigned long colon = size;
    // Searches backwards for the last colon; the decrement inside the condition lets the unsigned
    // index stop cleanly at 0.
    for (unsigned long i = size; i-- > 0;)
        if (in[i] == ':') {
            colon = i;
            break;
        }
    // A colon in first place has no host in front of it, so ":80" yields 0, just like text without
    // a colon.
    if (colon == size || colon == 0) return 0;
    // Digits are read as far as they go; no range check, only the low 16 bits count.
    uint32_t value = 0;
    for (unsigned long i = colon + 1; i < size && in[i] >= '0' && in[i] <= '9'; ++i)
        value = value * 10u + uint32_t(in[i] - '0');
    return uint16_t(value & 0xFFFFu);
}

// Copies the proxy text without a terminator and cuts it to `max`; 0 means that no proxy applies
// or that there is no output buffer.
unsigned long UTransport::GetProxyServerAddress(unsigned long kind, void* out, unsigned long max,
                                                const void* host, unsigned long hostSize) {
    QByteArray hostText;
    if (host && hostSize) hostText = QByteArray(static_cast<const char*>(host), qsizetype(hostSize));
    const QByteArray proxy = ProxySettings::ProxyFor(kind, hostText);
    if (proxy.isEmpty() || !out) return 0;
    const unsigned long n = std::min<unsigned long>(max, static_cast<unsigned long>(proxy.size()));
    std::memcpy(out, proxy.constData(), n);
    return n;
}

bool UTransport::RegisterProtocol(const char* scheme) {
    if (!scheme) return false;
    return DesktopIntegration::RegisterUrlScheme(QByteArray(scheme));
}

// Opens the part [start, end) of the text, or all of it when no offsets are given. On success the
// range really used is written back, so a caller can see a cut: start 10 in a 1000-byte text gives
// end 521. On failure both offsets are left as they were.
bool UTransport::LaunchURL(const void* url, unsigned long size, unsigned long* startInOut,
                           unsigned long* endInOut) {
    if (!url) return false;
    const unsigned long start = startInOut ? *startInOut : 0;
    unsigned long end = endInOut ? *endInOut : size;
    // Must come before the pointer arithmetic below, which relies on start <= end <= size.
    if (start > end || end > size) return false;
    end = std::min(end, start + kMaxLaunchText);
    QByteArray text(static_cast<const char*>(url) + start, qsizetype(end - start));

    // "file:///C|/dir/file" names a local file with its drive letter written as "C|".
    if (text.size() >= 10 && text.startsWith("file:///") && text[9] == '|') {
        text[9] = ':';
        for (qsizetype i = 10; i < text.size(); ++i)
            if (text[i] == '/') text[i] = '\\';
        text = text.mid(8);
    }
    if (!DesktopIntegration::Open(text)) return false;
    if (startInOut) *startInOut = start;
    if (endInOut) *endInOut = end;
    return true;
}

bool UTransport::_GetLoginPassURLAddress(const void* url, unsigned long size, SURLPart& login,
                                         SURLPart& password, SURLPart& address, SURLPart& path) {
    login = password = address = path = SURLPart();
    const auto* u = static_cast<const uint8_t*>(url);
    unsigned long authStart, authEnd, pathStart;
    if (!splitUrl(u, size, authStart, authEnd, pathStart)) return false;
    if (pathStart) path = part(pathStart, size);

    unsigned long addressStart = authStart;
    // The colon is searched for only when there is an '@', and only in front of it; otherwise the
    // port in "host:5500" would be taken for a password.
    if (const void* at = std::memchr(u + authStart, '@', authEnd - authStart)) {
        const unsigned long atPos = static_cast<unsigned long>(static_cast<const uint8_t*>(at) - u);
        addressStart = atPos + 1;
        if (const void* colon = std::memchr(u + authStart, ':', atPos - authStart)) {
            const unsigned long colonPos = static_cast<unsigned long>(static_cast<const uint8_t*>(colon) - u);
            login = part(authStart, colonPos);
            password = part(colonPos + 1, atPos);
        } else {
            login = part(authStart, atPos);
        }
    }
    address = part(addressStart, authEnd);
    return true;
}

bool UTransport::SplitLoginPassURL(const QByteArray& url, SURLTexts& out) {
    out = SURLTexts();
    SURLPart login, password, address, path;
    if (!_GetLoginPassURLAddress(url.constData(), static_cast<unsigned long>(url.size()), login, password,
                                 address, path))
        return false;
    // A missing part has size 0 and therefore becomes an empty text.
    auto text = [&url](const SURLPart& p) { return url.mid(qsizetype(p.offset), qsizetype(p.size)); };
    out = {text(login), text(password), text(address), text(path)};
    return true;
}

// Returns the whole authority, including any login and password in front of the '@'.
bool UTransport::_GetURLAddress(const void* url, unsigned long size, unsigned long& addressOffset,
                                unsigned long& addressSize) {
    addressOffset = addressSize = 0;
    unsigned long authStart, authEnd, pathStart;
    if (!splitUrl(static_cast<const uint8_t*>(url), size, authStart, authEnd, pathStart)) return false;
    const SURLPart authority = part(authStart, authEnd);
    addressOffset = authority.offset;
    addressSize = authority.size;
    return true;
}

void UTransport::EraseURLPasswordInPlace(char* text) {
    const size_t length = std::strlen(text);
    char* url = nullptr;
    // Written as an addition so that text shorter than 8 bytes cannot wrap the unsigned length.
    for (size_t i = 0; i + 8 <= length && !url; ++i)
        if (strncasecmp(text + i, "vantrel:", 8) == 0) url = text + i;
    if (!url) return;
    SURLPart login, password, address, path;
    const unsigned long size = static_cast<unsigned long>(text + length - url);
    if (!_GetLoginPassURLAddress(url, size, login, password, address, path) || password.size == 0) return;
    char* secret = url + password.offset;
    // The extra byte moves the terminator along with the rest of the text.
    std::memmove(secret, secret + password.size, size_t(text + length - (secret + password.size)) + 1);
    // After the shift, old bytes remain behind the new terminator, and with a password longer than
    // the text after it they include part of that password. explicit_bzero is used because the
    // optimiser may not drop it.
    explicit_bzero(text + length - password.size, password.size);
}
