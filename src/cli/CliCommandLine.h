#pragma once
// Reading command lines and printing outside text in the terminal client: one argument splitter that
// reads double quotes and backslashes like a shell, the splitting of -c into commands, and the
// escaping that keeps text from the network from steering the terminal. Header only, QtCore only.

#include <QChar>
#include <QString>
#include <QStringList>

namespace CliCommandLine {

struct SWords {
    QStringList words;
    QString error; // empty when the line could be read
};

// Reads one word starting at `pos` (not a blank) and leaves `pos` after it. Outside double quotes a
// backslash takes the next character as it is; inside them only \" and \\ are escapes. False when a
// quote is left open.
inline bool ReadWord(const QString& line, qsizetype& pos, QString& word) {
    word.clear();
    bool quoted = false;
    while (pos < line.size()) {
        const QChar c = line[pos];
        if (!quoted && c.isSpace()) break;
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            ++pos;
            continue;
        }
        if (c == QLatin1Char('\\') && pos + 1 < line.size()) {
            const QChar next = line[pos + 1];
            if (!quoted || next == QLatin1Char('"') || next == QLatin1Char('\\')) {
                word += next;
                pos += 2;
                continue;
            }
        }
        word += c;
        ++pos;
    }
    return !quoted;
}

inline void SkipBlanks(const QString& line, qsizetype& pos) {
    while (pos < line.size() && line[pos].isSpace())
        ++pos;
}

// The last text argument: the rest of the line as typed, or, when the whole rest is one quoted word,
// that word unquoted (to keep leading blanks, or a ";" in -c).
inline QString RestText(const QString& rest) {
    const QString text = rest.trimmed();
    if (text.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        QString word;
        if (ReadWord(text, pos, word) && pos == text.size()) return word;
    }
    return text;
}

// Splits a command's arguments. With `maxWords` >= 0 at most that many are read (more is an error),
// and with `lastTakesRest` the last one is the rest of the line (see RestText).
inline SWords SplitArguments(const QString& line, int maxWords = -1, bool lastTakesRest = false) {
    SWords out;
    qsizetype pos = 0;
    for (;;) {
        SkipBlanks(line, pos);
        if (pos >= line.size()) break;
        if (lastTakesRest && maxWords > 0 && out.words.size() == maxWords - 1) {
            out.words << RestText(line.mid(pos));
            break;
        }
        if (maxWords >= 0 && out.words.size() >= maxWords) {
            out.error = QStringLiteral("too many arguments");
            break;
        }
        QString word;
        if (!ReadWord(line, pos, word)) {
            out.error = QStringLiteral("a double quote is not closed");
            break;
        }
        out.words << word;
    }
    return out;
}

// Splits a command line into its command name (the first word) and the rest, as typed.
inline bool SplitCommandName(const QString& line, QString& name, QString& rest) {
    qsizetype pos = 0;
    SkipBlanks(line, pos);
    if (!ReadWord(line, pos, name)) return false;
    rest = line.mid(pos).trimmed();
    return true;
}

// Splits -c's text into commands at each ";" outside double quotes and not written "\;". The commands
// keep their quotes and backslashes for the argument splitter, all but the one of "\;".
inline QStringList SplitCommands(const QString& text, QString* error = nullptr) {
    QStringList out;
    QString current;
    bool quoted = false;
    const auto finish = [&] {
        const QString command = current.trimmed();
        if (!command.isEmpty()) out << command;
        current.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[i + 1];
            if (!quoted && next == QLatin1Char(';')) {
                current += next;
            } else {
                current += c;
                current += next;
            }
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) quoted = !quoted;
        if (c == QLatin1Char(';') && !quoted) {
            finish();
            continue;
        }
        current += c;
    }
    if (quoted && error) *error = QStringLiteral("a double quote is not closed");
    finish();
    return out;
}

// Appends `u` as the terminal is to show it: a C0 control as ^X, DEL as ^?, a C1 control as \xHH, any
// other character as it is.
inline void AppendVisible(QString& out, char16_t u) {
    if (u < 0x20) {
        out += QLatin1Char('^');
        out += QChar(char16_t(u + 0x40));
    } else if (u == 0x7F) {
        out += QStringLiteral("^?");
    } else if (u >= 0x80 && u <= 0x9F) {
        out += QStringLiteral("\\x") + QString::number(int(u), 16).toUpper();
    } else {
        out += QChar(u);
    }
}

// Text from the network made safe to print: C0 controls other than tab and line feed as ^X, DEL as
// ^?, C1 controls as \xHH, so no escape sequence reaches the terminal. Carriage returns, which the
// wire uses to end lines, become line feeds. For texts of several lines (chat, messages, articles).
inline QString Visible(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
            out += QLatin1Char('\n');
        } else if (u == u'\t' || u == u'\n') {
            out += QChar(u);
        } else {
            AppendVisible(out, u);
        }
    }
    return out;
}

// A one-line field from the network (a name, title, subject, path, a tracker's text) made safe to print
// inside a line: every control character, carriage return, line feed and tab included, is shown as in
// Visible, so the field can neither start a line of its own nor break the columns around it.
inline QString OneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        AppendVisible(out, c.unicode());
    return out;
}

} // namespace CliCommandLine
