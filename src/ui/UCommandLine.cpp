/*
 * Separates the program's own options from the things to open, then hands those out one at a time.
 * ParseProgramArguments() works on the argument list, while an instance works on one joined text.
 * GetDocumentToOpen() eats that text from the front and is meant to be called until it returns
 * false.
 */
#include "ui/UCommandLine.h"

#include "protocol/UTransport.h"

#include <QUrl>

UCommandLine::UCommandLine(const QByteArray& text) : fText(text) {
    if (fText.toLower().startsWith("-embedding")) fText.clear();
}

UCommandLine::SProgramOptions UCommandLine::ParseProgramArguments(const QStringList& arguments) {
    SProgramOptions options;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // A lone "-" counts as an item, and so does everything after "--", even "--help".
        if (optionsEnded || !a.startsWith(QLatin1Char('-')) || a == QStringLiteral("-")) {
            options.items.append(a);
        } else if (a == QStringLiteral("--")) {
            optionsEnded = true;
        } else if (a == QStringLiteral("--home") || a.startsWith(QStringLiteral("--home="))) {
            // "--home" has 6 characters, so a longer match is the "=" form, and mid(7) skips
            // "--home=": "--home=/tmp/x" gives "/tmp/x". The separate form takes the next argument
            // whatever it looks like, and ++i keeps it from being read again.
            const bool joined = a.size() > 6;
            if (!joined && i + 1 >= arguments.size()) {
                options.error = QStringLiteral("--home needs a folder");
                return options;
            }
            options.home = joined ? a.mid(7) : arguments[++i];
            if (options.home.isEmpty()) {
                options.error = QStringLiteral("--home needs a folder");
                return options;
            }
        } else if (a == QStringLiteral("--quit-when-shown")) {
            options.quitWhenShown = true;
        } else if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            options.help = true;
        } else if (a == QStringLiteral("--version")) {
            options.version = true;
        } else {
            options.error = QStringLiteral("unknown option %1").arg(a);
            return options;
        }
    }
    return options;
}

QByteArray UCommandLine::JoinArguments(const QStringList& arguments) {
    QByteArray out;
    for (const QString& a : arguments) {
        if (!out.isEmpty()) out += ' ';
        out += a.toLocal8Bit();
    }
    return out;
}

bool UCommandLine::GetDocumentToOpen(SItem& item) {
    if (fDone) return false;
    QByteArray next;
    // The whole-text reading applies to the first call only. "vantrel:a vantrel:b" has two colons
    // and is split; the remaining "vantrel:b" has just one, but fFirst is false by then.
    if (fFirst && fText.count(':') <= 1) {
        // One item: a single path or URL, possibly quoted, possibly with blanks in it.
        next = fText.trimmed();
        if (next.startsWith('"')) next.remove(0, 1);
        if (next.endsWith('"')) next.chop(1);
        fText.clear();
    } else {
        // Trimming at each call makes several blanks between items count as one.
        const QByteArray rest = fText.trimmed();
        const int blank = rest.indexOf(' ');
        next = blank < 0 ? rest : rest.left(blank);
        fText = blank < 0 ? QByteArray() : rest.mid(blank + 1);
    }
    fFirst = false;
    if (fText.trimmed().isEmpty()) fDone = next.isEmpty();
    if (next.isEmpty()) {
        fDone = true;
        return false;
    }
    unsigned long offset = 0, size = 0;
    // The desktop hands a document opened with the program ("vantrel %u") over as a file: URL, which the
    // URL grammar would take for a link.
    if (next.left(5).compare("file:", Qt::CaseInsensitive) == 0) {
        if (const QUrl url = QUrl::fromEncoded(next); url.isLocalFile()) {
            item.isUrl = false;
            item.text = url.toLocalFile().toLocal8Bit();
            return true;
        }
    }
    item.isUrl = UTransport::_GetURLAddress(next.constData(), unsigned(next.size()), offset, size);
    item.text = next;
    return true;
}
