// The terminal's escaping of one-line fields (names, titles, paths) on arbitrary text, read both as the
// wire's Mac Roman and as raw UTF-16: no control character survives, so a field can never start a line of
// its own; printable text passes unchanged; escaping twice changes nothing; and without the two escape
// characters ('^' and '\') in the input the escapes can be read back to the original text.

#include "cli/CliCommandLine.h"
#include "client/MacText.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool IsControl(char16_t u) {
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

// The escapes read back: ^X for C0 controls, ^? for DEL, \xHH for C1 controls.
QString Unescape(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('^') && i + 1 < text.size()) {
            const char16_t next = text[++i].unicode();
            out += next == u'?' ? QChar(char16_t(0x7F)) : QChar(char16_t(next - 0x40));
        } else if (c == QLatin1Char('\\') && i + 3 < text.size() && text[i + 1] == QLatin1Char('x')) {
            out += QChar(char16_t(text.mid(i + 2, 2).toUShort(nullptr, 16)));
            i += 3;
        } else {
            out += c;
        }
    }
    return out;
}

void CheckOne(const QString& text) {
    const QString shown = CliCommandLine::OneLine(text);
    bool hasControl = false;
    for (const QChar c : text)
        hasControl = hasControl || IsControl(c.unicode());
    for (const QChar c : shown)
        check(!IsControl(c.unicode()));
    // The bytes that reach the terminal hold no C0 control or DEL either.
    for (const char b : shown.toUtf8())
        check(uint8_t(b) >= 0x20 && uint8_t(b) != 0x7F);
    check(shown.size() >= text.size());
    check(hasControl || shown == text);
    check(CliCommandLine::OneLine(shown) == shown);
    // Printed through the multi-line escaping (every printed line passes it) it stays one line, unchanged.
    check(CliCommandLine::Visible(shown) == shown);
    if (!text.contains(QLatin1Char('^')) && !text.contains(QLatin1Char('\\'))) check(Unescape(shown) == text);
    // Where the multi-line escaping keeps no line break or tab, both agree.
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\t')))
        check(CliCommandLine::Visible(text) == shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckOne(MacToQString(bytes));
    // Copied into place: the fuzzer's bytes need not be aligned for 16-bit units.
    QString units(bytes.size() / 2, Qt::Uninitialized);
    std::memcpy(units.data(), bytes.constData(), size_t(units.size()) * sizeof(QChar));
    CheckOne(units);
    return 0;
}
