#pragma once
// The process-wide cookie store of the web client and its "Cookies" file, and the id list: extra header
// lines the preferences file keeps and a transaction can send.
//
// Cookies follow the usual browser rules: a cookie goes back only to the host that set it, or with a
// Domain attribute to that domain and its subdomains (never to a host that merely ends in the same
// letters, never to a bare top-level domain); Secure cookies are never stored, since this client speaks
// plain HTTP only; expired cookies are dropped.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Year, month, day, hour, minute, second, day of week (1 Monday .. 7 Sunday) and 0, in local time. A year of
// 0 means no date.
struct SCalendarDate {
    std::array<uint16_t, 8> values{};
    uint16_t year() const { return values[0]; }
    bool operator==(const SCalendarDate&) const = default;
};

struct SHttpCookie {
    QByteArray text;   // name=value
    QByteArray domain; // lower case, no leading dot, no port
    QByteArray path;
    SCalendarDate expires;
    bool hostOnly = true; // set without a Domain attribute: only its own host gets it back
};

class CCookieList {
public:
    static constexpr std::size_t kMaxCookies = 250;

    static CCookieList& Global();

    // Stores the cookie of one Set-Cookie value received from `host` (no port) for a request of `path`.
    // False when it was refused.
    bool AddFromHeader(const QByteArray& value, const QByteArray& host, const QByteArray& path);
    // Drops a cookie without '='; replaces one with the same domain, path and name; else appends (dropping
    // the oldest when full).
    bool AddCookie(SHttpCookie cookie);
    // The "Cookie:" value for a request, empty when no cookie applies; expired cookies are dropped.
    QByteArray CookieLineFor(const QByteArray& host, const QByteArray& path);
    void DropExpired();

    static bool IsExpired(const SCalendarDate& date);
    // "Wdy, DD-Mon-YYYY HH:MM:SS GMT" (or with blanks instead of dashes) to local time; false when it is
    // not such a date.
    static bool ConvertExpiredDate(const QByteArray& text, SCalendarDate& out);

    // The "Cookies" file: written atomically with mode 0600, only cookies with an expiry date; deleted when
    // there are none. Reading stops at the first bad record; a file without one readable record is deleted.
    void WriteData(const QString& path);
    void ReadData(const QString& path);
    static QByteArray Serialize(const std::vector<SHttpCookie>& cookies);
    static std::vector<SHttpCookie> Parse(const QByteArray& bytes, bool* usable = nullptr);

    const std::vector<SHttpCookie>& Cookies() const { return fCookies; }
    void Clear() { fCookies.clear(); }

private:
    std::vector<SHttpCookie> fCookies;
};

class CHttpIDList {
public:
    static constexpr std::size_t kMaxLines = 250;

    // A line without ':' or with CR, LF or other control characters is refused; lines of the same name
    // (ignoring case) are removed; a line with a value is then appended.
    bool AddID(const QByteArray& line);
    const std::vector<QByteArray>& GetIDList() const { return fLines; }
    void Clear() { fLines.clear(); }

    // The preferences section: u16 version 2, u32 count, then length-prefixed lines (big-endian).
    QByteArray WriteData() const;
    // Accepts versions 1 and 2; false for a short or otherwise bad section.
    bool ReadData(const uint8_t* data, std::size_t size);

private:
    std::vector<QByteArray> fLines;
};

namespace HttpText {
// True when the text holds no control character, blank, CR or LF (a URL or a Location).
bool IsCleanToken(const QByteArray& text);
// True when the text holds no control character (tabs allowed), so it can be a header value.
bool IsCleanHeaderValue(const QByteArray& text);
} // namespace HttpText
