// CChatLog: opening, appending to and closing "ChatLog.xml".
//
// Every entry is written in one write at the position of the closing root tag and ends with that tag
// again, so the file on disk is a complete XML document after each entry. Texts arrive as bytes in the
// sender's character set: valid UTF-8 is kept as it is, anything else is read as Mac Roman and written as
// UTF-8, so that the document (whose declaration names no encoding) stays well-formed.
#include "client/CChatLog.h"

#include "base/MacRoman.h"
#include "base/SError.h"

#include <QDate>
#include <QDir>
#include <QLocale>
#include <QTime>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kClosingTag[] = "</ChatLog>";
constexpr std::size_t kMaxSender = 255;

bool IsBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

// One character of a text: its code point and the bytes it took.
struct SChar {
    char32_t code = 0;
    std::size_t length = 1;
};

// Decodes one UTF-8 sequence; length 0 when the bytes are not a well-formed, shortest-form sequence.
SChar DecodeUtf8(const uint8_t* p, std::size_t size) {
    const uint8_t b = p[0];
    if (b < 0x80) return {b, 1};
    std::size_t n = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        c = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        c = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        c = b & 0x07;
        min = 0x10000;
    } else {
        return {0, 0};
    }
    if (n > size) return {0, 0};
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, n};
}

bool IsUtf8(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size;) {
        const SChar ch = DecodeUtf8(p + i, size - i);
        if (ch.length == 0) return false;
        i += ch.length;
    }
    return true;
}

SChar NextChar(const char* data, std::size_t size, bool utf8) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    if (utf8) return DecodeUtf8(p, size);
    return {char32_t(MacRoman::ToUnicode(p[0])), 1};
}

void AppendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The escaped form of one character. In the text a carriage return is a line break and a line feed is
// dropped; in an attribute both are dropped. Characters XML does not allow are dropped everywhere.
QByteArray EscapeChar(char32_t c, bool inText) {
    switch (c) {
    case '<':
        return QByteArrayLiteral("&lt;");
    case '>':
        return QByteArrayLiteral("&gt;");
    case '&':
        return QByteArrayLiteral("&amp;");
    case '\'':
        return QByteArrayLiteral("&apos;");
    case '"':
        return QByteArrayLiteral("&quot;");
    case '\r':
        return inText ? QByteArrayLiteral("<BR/>\r\n") : QByteArray();
    case '\t':
        return QByteArrayLiteral("\t");
    default:
        break;
    }
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) return {};
    QByteArray out;
    AppendUtf8(out, c);
    return out;
}

// Escapes whole characters until the end of the data, until the output has reached `softLimit`, or until
// the next character would take it beyond `hardLimit`.
QByteArray Escape(const char* data, std::size_t size, bool inText, std::size_t softLimit,
                  std::size_t hardLimit) {
    const bool utf8 = IsUtf8(data, size);
    QByteArray out;
    for (std::size_t i = 0; i < size && std::size_t(out.size()) < softLimit;) {
        const SChar ch = NextChar(data + i, size - i, utf8);
        const QByteArray piece = EscapeChar(ch.code, inText);
        if (std::size_t(out.size() + piece.size()) > hardLimit) break;
        out += piece;
        i += ch.length;
    }
    return out;
}

QByteArray ElementName(const QByteArray& kind) {
    QByteArray name;
    for (char c : kind)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) name += c;
    return name.isEmpty() ? QByteArrayLiteral("Entry") : name.left(16);
}

[[noreturn]] void FailErrno() {
    throw TranslateSystemError(errno);
}

void WriteAll(int file, const char* data, std::size_t size, int64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(file, data, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            FailErrno();
        }
        if (n == 0) throw SError(ErrClass::FileSystem, 101);
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
}

} // namespace

CChatLog::CChatLog(QString dataFolder) : fDataFolder(std::move(dataFolder)) {}

CChatLog::~CChatLog() {
    try {
        Enable(false);
    } catch (const SError&) {
        DropFile();
    }
}

QString CChatLog::Path() const {
    return QDir(fDataFolder).filePath(QString::fromLatin1(kFileName));
}

void CChatLog::SetClock(std::function<QByteArray()> clock) {
    fClock = std::move(clock);
}

QByteArray CChatLog::LocalTimeStamp() {
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The long form adds the time zone; the log wants the time with seconds only.
    timeFormat.remove(QLatin1Char('t'));
    timeFormat = timeFormat.trimmed();
    const QString text = locale.toString(QDate::currentDate(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(QTime::currentTime(), timeFormat);
    return text.toUtf8();
}

void CChatLog::Enable(bool on) {
    if (on == fEnabled) return;
    fEnabled = on;
    if (on)
        OpenLog();
    else
        CloseLog();
}

void CChatLog::DropFile() {
    if (fFile >= 0) ::close(fFile);
    fFile = -1;
    fWritePosition = 0;
}

void CChatLog::OpenLog() {
    if (fFile >= 0) return;
    if (!QDir().mkpath(fDataFolder)) throw SError(ErrClass::FileSystem, 120);
    const QByteArray path = QFile::encodeName(Path());
    // It holds private messages: readable by the user only.
    const int file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) FailErrno();
    fFile = file;
    try {
        if (::fchmod(file, 0600) != 0) FailErrno();
        struct stat st {};
        if (::fstat(file, &st) != 0) FailErrno();
        int64_t size = st.st_size;
        if (size <= int64_t(kEmptyLogSize)) {
            WriteAll(file, kEmptyLog, kEmptyLogSize, 0);
            if (::ftruncate(file, off_t(kEmptyLogSize)) != 0) FailErrno();
            size = kEmptyLogSize;
        } else {
            // A log closed by an older run, or edited, may carry bytes after the closing tag: continue at
            // the last closing tag near the end rather than overwriting the last bytes whatever they are.
            const int64_t tailSize = std::min<int64_t>(size, 4096);
            QByteArray tail(int(tailSize), '\0');
            const ssize_t n = ::pread(file, tail.data(), std::size_t(tailSize), off_t(size - tailSize));
            if (n == tailSize) {
                const qsizetype at = tail.lastIndexOf(kClosingTag);
                if (at >= 0) size = size - tailSize + at + qsizetype(kClosingTagSize);
            }
        }
        fWritePosition = size - int64_t(kClosingTagSize);
    } catch (...) {
        DropFile();
        throw;
    }
}

void CChatLog::CloseLog() {
    if (fFile < 0) return;
    try {
        WriteAll(fFile, kClosingTag, kClosingTagSize, fWritePosition);
        fWritePosition += int64_t(kClosingTagSize);
        if (::ftruncate(fFile, off_t(fWritePosition)) != 0) FailErrno();
    } catch (...) {
        DropFile();
        throw;
    }
    DropFile();
}

QByteArray CChatLog::FormatEntry(const QByteArray& kind, const QByteArray& from, const char* text,
                                 std::size_t size, const QByteArray& timeStamp) {
    std::size_t start = 0;
    while (start < size && IsBlank(text[start]))
        ++start;
    text += start;
    size -= start;

    const char* sender = from.constData();
    std::size_t senderSize = std::size_t(from.size());
    if (from.isEmpty()) {
        // "name: text": a ':' at positions 1 to 64 ends the name.
        for (std::size_t i = 1; i <= 64 && i < size; ++i) {
            if (text[i] != ':') continue;
            sender = text;
            senderSize = i;
            text += i + 1;
            size -= i + 1;
            while (size > 0 && IsBlank(*text)) {
                ++text;
                --size;
            }
            break;
        }
    }

    const QByteArray name = ElementName(kind);
    const QByteArray head =
        '<' + name + " at='" +
        Escape(timeStamp.constData(), std::size_t(timeStamp.size()), false, kMaxTimeStamp, kMaxTimeStamp) +
        "' from='" + Escape(sender, senderSize, false, kMaxSender, kMaxSender) + "'>\r\n";
    const QByteArray tail = "\r\n</" + name + ">\r\n\r\n" + kClosingTag;
    const std::size_t room = kMaxEntry - std::size_t(head.size() + tail.size());
    return head + Escape(text, size, true, kMaxEscapedText, room) + tail;
}

void CChatLog::AppendLog(const QByteArray& kind, const QByteArray& from, const char* text, std::size_t size) {
    if (fFile < 0 || !fEnabled || !text || size == 0) return;
    const QByteArray entry = FormatEntry(kind, from, text, size, fClock ? fClock() : LocalTimeStamp());
    try {
        WriteAll(fFile, entry.constData(), std::size_t(entry.size()), fWritePosition);
    } catch (...) {
        DropFile();
        throw;
    }
    fWritePosition += int64_t(entry.size()) - int64_t(kClosingTagSize);
}
