// The cookie store, its file, and the id list.
#include "services/HttpCookies.h"

#include "base/ByteOrder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray Trimmed(const QByteArray& text) {
    return text.trimmed();
}

// Takes what stands before the first '=' in lower case, so "SID=1" and "sid=2" count as the same
// cookie when a stored one is replaced or deleted.
QByteArray NameOf(const QByteArray& cookieText) {
    return cookieText.left(cookieText.indexOf('=')).trimmed().toLower();
}

bool IsIPv4(const QByteArray& host) {
    if (host.isEmpty()) return false;
    for (char c : host)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The directory of a request path: what a cookie without Path= applies to.
QByteArray DefaultPath(const QByteArray& requestPath) {
    QByteArray path = requestPath.left(requestPath.indexOf('?'));
    if (!path.startsWith('/')) return "/";
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// A prefix counts only when it ends at a segment border: "/shop" covers "/shop/cart" and
// "/shop?x=1" but not "/shopping".
bool PathMatches(const QByteArray& requestPath, const QByteArray& cookiePath) {
    if (requestPath == cookiePath) return true;
    if (!requestPath.startsWith(cookiePath)) return false;
    // Here the cookie path is a prefix but not equal, so the request path is longer and the byte
    // after the prefix exists.
    return cookiePath.endsWith('/') || requestPath.at(cookiePath.size()) == '/' ||
           requestPath.at(cookiePath.size()) == '?';
}

// The comparison is exact, so callers pass the host in lower case, the form in which domains are
// stored.
bool DomainMatches(const QByteArray& host, const SHttpCookie& cookie) {
    if (host == cookie.domain) return true;
    if (cookie.hostOnly || IsIPv4(host)) return false;
    return host.endsWith('.' + cookie.domain);
}

// The weekday and the last value are not used. Fields out of range, such as month 13, give an
// invalid QDateTime, which IsExpired and Parse both test for.
QDateTime ToDateTime(const SCalendarDate& date) {
    const auto& v = date.values;
    return QDateTime(QDate(v[0], v[1], v[2]), QTime(v[3], v[4], v[5]), Qt::LocalTime);
}

SCalendarDate FromDateTime(const QDateTime& local) {
    SCalendarDate d;
    const QDate day = local.date();
    const QTime time = local.time();
    d.values = {
        uint16_t(day.year()),    uint16_t(day.month()),   uint16_t(day.day()),       uint16_t(time.hour()),
        uint16_t(time.minute()), uint16_t(time.second()), uint16_t(day.dayOfWeek()), 0};
    return d;
}

int MonthOf(const QByteArray& name) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (name.toLower() == months[i]) return i + 1;
    // Zero is no month number, so ConvertExpiredDate can take it as "not a month".
    return 0;
}

// Stops after maxDigits and leaves pos on the first byte not taken: "1994" with a limit of 2 gives
// 19 and leaves "94" to be read. The limit also keeps the sum from overflowing.
bool ReadNumber(const QByteArray& text, qsizetype& pos, int maxDigits, int& out) {
    int digits = 0;
    out = 0;
    while (pos < text.size() && digits < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        out = out * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits > 0;
}

bool Expect(const QByteArray& text, qsizetype& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

} // namespace

namespace HttpText {
// The cast matters where char is signed: without it, bytes from 0x80 up would be negative, fall
// below the limit and be refused. Empty text passes, so callers that need content check for that
// themselves.
bool IsCleanToken(const QByteArray& text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return uint8_t(c) <= 0x20 || c == 0x7F; });
}
bool IsCleanHeaderValue(const QByteArray& text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return (uint8_t(c) < 0x20 && c != '\t') || c == 0x7F; });
}
} // namespace HttpText

CCookieList& CCookieList::Global() {
    // Built on the first call and shared by every transaction and by the cookie file. The list
    // takes no lock, so its users have to stay on one thread.
    static CCookieList list;
    return list;
}

bool CCookieList::IsExpired(const SCalendarDate& date) {
    // No date means a cookie for this run only: it does not expire, and Serialize leaves it out of
    // the file.
    if (date.year() == 0) return false;
    const QDateTime when = ToDateTime(date);
    // A date that cannot exist counts as expired, so a damaged one cannot keep a cookie for ever.
    return !when.isValid() || QDateTime::currentDateTime() >= when;
}

// Walks the text once with pos. In "Sun, 06-Nov-1994 08:49:37 GMT" the comma is at 3, the day
// starts at 5, the month at 8 and the year at 12. The result is written only after every check has
// passed.
bool CCookieList::ConvertExpiredDate(const QByteArray& input, SCalendarDate& out) {
    const QByteArray text = input.trimmed();
    qsizetype pos = text.indexOf(", ");
    if (pos < 3) return false;
    static const char* const days[] = {"monday", "tuesday",  "wednesday", "thursday",
                                       "friday", "saturday", "sunday"};
    const QByteArray day = text.left(pos).toLower();
    // Accepts the full name or its first three letters, so "tue" and "tuesday" pass and "tues"
    // does not. Whether the weekday fits the date is not checked.
    if (std::none_of(std::begin(days), std::end(days), [&](const char* d) {
            const QByteArray full(d);
            return day == full || day == full.left(3);
        }))
        return false;
    pos += 2;
    int dayOfMonth = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!ReadNumber(text, pos, 2, dayOfMonth)) return false;
    if (pos >= text.size() || (text[pos] != '-' && text[pos] != ' ')) return false;
    ++pos;
    // Near the end of the text mid() returns fewer than three bytes, which match no month, so a
    // cut-off date is refused here.
    const int month = MonthOf(text.mid(pos, 3));
    if (month == 0) return false;
    pos += 3;
    if (pos >= text.size() || (text[pos] != '-' && text[pos] != ' ')) return false;
    ++pos;
    const qsizetype yearStart = pos;
    if (!ReadNumber(text, pos, 4, year)) return false;
    // Two digits are read around a pivot of 70: "69" becomes 2069 and "70" becomes 1970. One or
    // three digits stay as they are and fail the year range below.
    if (pos - yearStart == 2) year += year < 70 ? 2000 : 1900;
    if (!Expect(text, pos, ' ') || !ReadNumber(text, pos, 2, hour) || !Expect(text, pos, ':') ||
        !ReadNumber(text, pos, 2, minute) || !Expect(text, pos, ':') || !ReadNumber(text, pos, 2, second))
        return false;
    // Must match exactly and be the last thing in the text; other zones and trailing words are
    // refused.
    if (text.mid(pos) != " GMT") return false;
    if (hour > 23 || minute > 59 || second > 59 || year < 1601 || year > 9999) return false;
    // QDate knows the month lengths and leap years, so 31 February is caught here.
    const QDate date(year, month, dayOfMonth);
    if (!date.isValid()) return false;
    const QDateTime utc(date, QTime(hour, minute, second), QTimeZone::utc());
    // Stored in local time because ToDateTime reads the values back as local time.
    out = FromDateTime(utc.toLocalTime());
    return out.year() != 0;
}

bool CCookieList::AddFromHeader(const QByteArray& value, const QByteArray& requestHost,
                                const QByteArray& requestPath) {
    // Domains are stored in lower case, and the suffix tests below compare bytes exactly.
    const QByteArray host = requestHost.toLower();
    const QList<QByteArray> parts = value.split(';');
    SHttpCookie cookie;
    cookie.text = Trimmed(parts.value(0));
    if (!cookie.text.contains('=') || cookie.text.startsWith('=') ||
        !HttpText::IsCleanHeaderValue(cookie.text))
        return false;
    // These defaults stand unless a valid Domain or Path attribute replaces them; hostOnly starts
    // out true.
    cookie.domain = host;
    cookie.path = DefaultPath(requestPath);
    bool hasMaxAge = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray attribute = Trimmed(parts[i]);
        const qsizetype eq = attribute.indexOf('=');
        const QByteArray name = Trimmed(attribute.left(eq < 0 ? attribute.size() : eq)).toLower();
        const QByteArray arg = eq < 0 ? QByteArray() : Trimmed(attribute.mid(eq + 1));
        if (name == "secure") return false; // never sent back over plain HTTP
        // Max-Age beats Expires in either order: a later Expires is skipped here, and an earlier
        // one is overwritten below. A date that cannot be read leaves the cookie without one.
        if (name == "expires" && !hasMaxAge) {
            SCalendarDate date;
            if (arg.size() <= 63 && ConvertExpiredDate(arg, date)) cookie.expires = date;
        } else if (name == "max-age") {
            bool ok = false;
            const qlonglong seconds = arg.toLongLong(&ok);
            // A Max-Age that is no number is passed over without setting the flag, so Expires
            // still counts.
            if (!ok) continue;
            hasMaxAge = true;
            // Zero or less becomes one second ago, which leads to the deletion below. Longer lives
            // are cut to 400 days, so 999999999 seconds become 34560000.
            const QDateTime when = seconds <= 0 ? QDateTime::currentDateTime().addSecs(-1)
                                                : QDateTime::currentDateTime().addSecs(std::min<qlonglong>(
                                                      seconds, qlonglong(400) * 24 * 3600));
            cookie.expires = FromDateTime(when);
        } else if (name == "domain" && !arg.isEmpty()) {
            QByteArray domain = arg.toLower();
            while (domain.startsWith('.'))
                domain.remove(0, 1);
            if (domain.size() > 255 || !HttpText::IsCleanToken(domain)) return false;
            // A domain must be the host or one it belongs to, and never a bare top-level name.
            if (domain != host) {
                // A numeric host can name only itself, never a shorter tail of its digits.
                if (IsIPv4(host) || !host.endsWith('.' + domain)) return false;
                if (!domain.contains('.') || domain.endsWith('.')) return false;
            }
            cookie.domain = domain;
            // With a Domain attribute the subdomains get the cookie too, except for a numeric
            // host, which has none.
            cookie.hostOnly = IsIPv4(host);
        } else if (name == "path" && arg.startsWith('/') && arg.size() <= 255 &&
                   HttpText::IsCleanToken(arg)) {
            cookie.path = arg;
        }
    }
    if (IsExpired(cookie.expires)) {
        // An expired date deletes the stored cookie of that name.
        const QByteArray name = NameOf(cookie.text);
        std::erase_if(fCookies, [&](const SHttpCookie& c) {
            return c.domain == cookie.domain && c.path == cookie.path && NameOf(c.text) == name;
        });
        // False here as well, although a stored cookie may just have been removed: nothing was
        // added.
        return false;
    }
    return AddCookie(std::move(cookie));
}

bool CCookieList::AddCookie(SHttpCookie cookie) {
    if (!cookie.text.contains('=')) return false;
    const QByteArray name = NameOf(cookie.text);
    for (SHttpCookie& stored : fCookies) {
        if (stored.domain.compare(cookie.domain, Qt::CaseInsensitive) == 0 &&
            stored.path.compare(cookie.path, Qt::CaseInsensitive) == 0 && NameOf(stored.text) == name) {
            // Replaced in place, so the cookie keeps its position and with it its age for the
            // limit below and its rank among paths of equal length.
            stored.text = cookie.text;
            stored.expires = cookie.expires;
            stored.hostOnly = cookie.hostOnly;
            return true;
        }
    }
    // New cookies go to the back, so the front one has been there longest. Making room first keeps
    // the list within kMaxCookies.
    if (fCookies.size() >= kMaxCookies) fCookies.erase(fCookies.begin());
    fCookies.push_back(std::move(cookie));
    return true;
}

void CCookieList::DropExpired() {
    std::erase_if(fCookies, [](const SHttpCookie& c) { return IsExpired(c.expires); });
}

QByteArray CCookieList::CookieLineFor(const QByteArray& requestHost, const QByteArray& path) {
    // Has to come before the pointers are collected, since erasing from the vector would leave
    // them dangling.
    DropExpired();
    const QByteArray host = requestHost.toLower();
    std::vector<const SHttpCookie*> applying;
    // Walking backwards puts later cookies first, and the stable sort keeps that order among equal
    // lengths. Added as a with "/", b with "/shop" and c with "/", they go out as b, c, a.
    for (auto it = fCookies.rbegin(); it != fCookies.rend(); ++it)
        if (DomainMatches(host, *it) && PathMatches(path, it->path)) applying.push_back(&*it);
    // Longest path first; among equal lengths the later cookie first.
    std::stable_sort(applying.begin(), applying.end(), [](const SHttpCookie* a, const SHttpCookie* b) {
        return a->path.size() > b->path.size();
    });
    QByteArray line;
    for (const SHttpCookie* c : applying) {
        if (!line.isEmpty()) line += "; ";
        line += c->text;
    }
    return line;
}

// The records are built first, because the count in front of them is known only once the skipped
// cookies are left out.
QByteArray CCookieList::Serialize(const std::vector<SHttpCookie>& cookies) {
    QByteArray body;
    ByteWriter w(body);
    uint32_t count = 0;
    for (const SHttpCookie& c : cookies) {
        if (c.expires.year() == 0 || IsExpired(c.expires)) continue;
        // A host-only cookie is saved under its host; a domain cookie under ".domain".
        const QByteArray domain = (c.hostOnly ? QByteArray() : QByteArray(".")) + c.domain;
        // Both lengths are written as one byte. The leading dot counts, so a domain cookie can
        // have at most 254 bytes of name.
        if (domain.size() > 255 || c.path.size() > 255) continue;
        // Parse reads these fields in the same order, so both must change together. "a=1" for host
        // "x.org" and path "/" takes 4+3, 1+5, 1+1 and 16 bytes, 31 in all.
        w.U32(uint32_t(c.text.size())).Bytes(c.text);
        w.U8(uint8_t(domain.size())).Bytes(domain);
        w.U8(uint8_t(c.path.size())).Bytes(c.path);
        for (uint16_t v : c.expires.values)
            w.U16(v);
        ++count;
    }
    // Empty output, not a header with count 0, is what tells WriteData to delete the file.
    if (count == 0) return {};
    QByteArray out;
    ByteWriter(out).U16(1).U32(count);
    return out + body;
}

std::vector<SHttpCookie> CCookieList::Parse(const QByteArray& bytes, bool* usable) {
    std::vector<SHttpCookie> out;
    if (usable) *usable = false;
    ByteReader r(bytes);
    if (!r.Has(6) || r.ReadU16() != 1) return out;
    const uint32_t count = r.ReadU32();
    if (count == 0) return out;
    // Speaks for the header alone: version 1 and a count above zero. It says nothing about the
    // records that follow.
    if (usable) *usable = true;
    for (uint32_t i = 0; i < count && out.size() < kMaxCookies; ++i) {
        // The count is not relied on: each record checks what is left, and the first that does not
        // fit ends the reading, keeping those before it.
        if (!r.Has(4)) break;
        const uint32_t length = r.ReadU32();
        if (length > 4096 || !r.Has(length)) break;
        SHttpCookie c;
        c.text = QByteArray(reinterpret_cast<const char*>(r.Current()), qsizetype(length));
        r.Skip(length);
        QByteArray fields[2];
        bool ok = true;
        // First the domain, then the path. The breaks leave only this inner loop, so ok carries
        // the failure out to the record loop.
        for (QByteArray& field : fields) {
            if (!r.Has(1)) {
                ok = false;
                break;
            }
            const uint8_t n = r.ReadU8();
            if (!r.Has(n)) {
                ok = false;
                break;
            }
            field = QByteArray(reinterpret_cast<const char*>(r.Current()), n);
            r.Skip(n);
        }
        if (!ok || !r.Has(16)) break;
        for (uint16_t& v : c.expires.values)
            v = r.ReadU16();
        // Must be read before the dots are removed, as the dot is the only mark of a domain
        // cookie: ".example.org" goes to subdomains too, "example.org" does not.
        c.hostOnly = !fields[0].startsWith('.');
        c.domain = fields[0].toLower();
        while (c.domain.startsWith('.'))
            c.domain.remove(0, 1);
        c.path = fields[1];
        // The file can hold anything, so its text is checked again before it can reach a request
        // header. A record without a valid date also ends the reading.
        if (!c.text.contains('=') || c.domain.isEmpty() || !HttpText::IsCleanHeaderValue(c.text) ||
            !HttpText::IsCleanToken(c.domain) || !c.path.startsWith('/') || !HttpText::IsCleanToken(c.path) ||
            !ToDateTime(c.expires).isValid())
            break;
        out.push_back(std::move(c));
    }
    return out;
}

void CCookieList::ReadData(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    // Reads at most 4 MiB; a record cut off there ends Parse like the end of the file.
    const QByteArray bytes = file.read(4 << 20);
    file.close();
    bool usable = false;
    std::vector<SHttpCookie> cookies = Parse(bytes, &usable);
    if (!usable) {
        QFile::remove(path);
        return;
    }
    // Merged through AddCookie, so a cookie from the file replaces a matching one in memory and
    // the limit holds.
    for (SHttpCookie& c : cookies)
        if (!IsExpired(c.expires)) AddCookie(std::move(c));
}

void CCookieList::WriteData(const QString& path) {
    const QByteArray bytes = Serialize(fCookies);
    // Nothing is left to save, so an old file has to go, or its cookies would come back at the
    // next ReadData.
    if (bytes.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written beside the old file, then put in its place, so a crash leaves one whole file or the other.
    const QByteArray temp = QFile::encodeName(path + QStringLiteral(".new"));
    ::unlink(temp.constData());
    // O_EXCL insists on a new file, which is why a leftover from an interrupted run is unlinked
    // first. Mode 0600 keeps the cookies readable by their owner only.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    qsizetype done = 0;
    // write() may take only part of the bytes. An interrupted call is repeated; another error or
    // zero ends the loop with done too small, which counts as failure.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
        ::unlink(temp.constData());
}

// --- id list
// ------------------------------------------------------------------------------------------------

bool CHttpIDList::AddID(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    // The limit of 255 matches the one-byte length that WriteData puts before each line. A colon
    // at the very start would mean an empty name.
    if (colon <= 0 || line.size() > 255 || !HttpText::IsCleanHeaderValue(line)) return false;
    const QByteArray name = line.left(colon).trimmed().toLower();
    std::erase_if(fLines, [&](const QByteArray& stored) {
        return stored.left(stored.indexOf(':')).trimmed().toLower() == name;
    });
    // Tested after the removal, so a line with a name but no value, such as "X-Id:", deletes the
    // stored line and still counts as success.
    if (line.mid(colon + 1).trimmed().isEmpty()) return true;
    if (fLines.size() >= kMaxLines) fLines.erase(fLines.begin());
    fLines.push_back(line);
    return true;
}

QByteArray CHttpIDList::WriteData() const {
    QByteArray lines;
    ByteWriter w(lines);
    uint32_t count = 0;
    for (const QByteArray& line : fLines) {
        if (line.isEmpty() || line.size() > 255) continue;
        w.U8(uint8_t(line.size())).Bytes(line);
        ++count;
    }
    QByteArray out;
    ByteWriter(out).U16(2).U32(count);
    return out + lines;
}

// Adds to the list without clearing it, and lines read before a failure stay in it. What AddID
// answers is ignored, so a refused line is skipped without failing the section.
bool CHttpIDList::ReadData(const uint8_t* data, std::size_t size) {
    ByteReader r(data, size);
    if (!r.Has(6)) return false;
    const uint16_t version = r.ReadU16();
    const uint32_t count = r.ReadU32();
    if ((version != 1 && version != 2) || count == 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (version == 2) {
            if (!r.Has(1)) return false;
            const uint8_t n = r.ReadU8();
            if (!r.Has(n)) return false;
            AddID(QByteArray(reinterpret_cast<const char*>(r.Current()), n));
            r.Skip(n);
            continue;
        }
        if (!r.Has(4)) return false;
        const uint32_t length = r.ReadU32();
        if (!r.Has(length)) return false;
        const QByteArray block(reinterpret_cast<const char*>(r.Current()), qsizetype(length));
        r.Skip(length);
        // Version 1 keeps many lines in one block, ended by LF or CR LF. Each is cut to 255 bytes,
        // as AddID would refuse a longer one.
        for (const QByteArray& line : block.split('\n')) {
            const QByteArray clean = line.endsWith('\r') ? line.chopped(1) : line;
            if (!clean.isEmpty()) AddID(clean.left(255));
        }
        // Two strings with one-byte lengths follow each block. They are stepped over so that the
        // next block starts at the right place.
        for (int skip = 0; skip < 2; ++skip) {
            if (!r.Has(1)) return false;
            const uint8_t n = r.ReadU8();
            if (!r.Has(n)) return false;
            r.Skip(n);
        }
    }
    return true;
}
