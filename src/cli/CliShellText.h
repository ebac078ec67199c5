#pragma once
// Text rules of the interactive shell, kept apart from the line editor so they can be checked on their
// own: the word being typed at the cursor as the argument splitter (CliCommandLine.h) will read it, the
// writing of a completed word back so the splitter reads it unchanged, and which lines the history
// never keeps. Header only, QtCore only.

#include "cli/CliCommandLine.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace CliShellText {

// The word the cursor is in (or the empty word after a blank), for completion.
struct SCurrentWord {
    qsizetype start = 0;     // where the word starts in the text before the cursor
    QString text;            // the word as the splitter reads it, quotes and escapes taken out
    bool quoted = false;     // a double quote is open at the cursor
    int index = 0;           // 0: the command name, 1: its first argument...
    QStringList before;      // the words before it, as the splitter reads them
    QList<qsizetype> starts; // where each of them starts
};

inline SCurrentWord CurrentWord(const QString& beforeCursor) {
    SCurrentWord out;
    const QString& line = beforeCursor;
    qsizetype pos = 0;
    for (;;) {
        CliCommandLine::SkipBlanks(line, pos);
        if (pos >= line.size()) {
            out.start = line.size();
            out.index = int(out.before.size());
            return out;
        }
        const qsizetype start = pos;
        QString word;
        const bool closed = CliCommandLine::ReadWord(line, pos, word);
        if (pos >= line.size()) {
            out.start = start;
            out.text = word;
            out.quoted = !closed;
            out.index = int(out.before.size());
            return out;
        }
        out.before << word;
        out.starts << start;
    }
}

// `word` written so that the splitter reads it back as it is: outside quotes a backslash goes before
// each blank, double quote and backslash; inside them (`quoted`) only before a double quote or a
// backslash.
inline QString Escape(const QString& word, bool quoted = false) {
    QString out;
    out.reserve(word.size() + 4);
    for (const QChar c : word) {
        const bool special = c == QLatin1Char('"') || c == QLatin1Char('\\') || (!quoted && c.isSpace());
        if (special) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// The longest start all of `words` share; without regard to case when `caseless` (taken from the
// first word then).
inline QString CommonPrefix(const QStringList& words, bool caseless = false) {
    if (words.isEmpty()) return {};
    QString prefix = words.first();
    for (const QString& word : words) {
        qsizetype n = 0;
        while (n < prefix.size() && n < word.size() &&
               (caseless ? prefix[n].toCaseFolded() == word[n].toCaseFolded() : prefix[n] == word[n]))
            ++n;
        prefix.truncate(n);
    }
    return prefix;
}

// Lines the history never keeps: those that may carry a password (an account command's --password,
// an accounts-edit "password" change, a URL with a login and a password in it).
inline bool HoldsSecret(const QString& line) {
    const QString lower = line.toLower();
    if (lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("passwd"))) return true;
    static const QRegularExpression credentialsInUrl(
        QStringLiteral("[a-z][a-z0-9+.-]*:/*[^\\s/@:]*:[^\\s/@]*@"));
    return credentialsInUrl.match(lower).hasMatch();
}

} // namespace CliShellText
