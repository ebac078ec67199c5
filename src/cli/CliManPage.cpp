/*
 * Renders the command table as man page source or as a plain list of names, one a line.
 * PrintIfAsked chooses between them by the option and writes the result to standard output as
 * UTF-8. Table text goes through Escape on its way into the man page source, so it is not taken
 * for markup.
 */
#include "cli/CliManPage.h"

#include "cli/CliCommands.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace CliManPage {

// Goes one character at a time, so added backslashes are not escaped again: a-b\c becomes a\-b\ec.
QString Escape(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\e");
        else if (c == QLatin1Char('-'))
            out += QStringLiteral("\\-");
        else
            out += c;
    }
    // A line starting with a dot or a quote would be read as a request.
    if (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('\'')))
        out.prepend(QStringLiteral("\\&"));
    return out;
}

namespace {

// "get [--queue] PATH [FOLDER]": the name in bold, PATH and FOLDER in italics.
QString UsageRoff(const CliCommand& command) {
    QString rest = command.usage.startsWith(command.name) ? command.usage.mid(command.name.size())
                                                          : QStringLiteral(" ") + command.usage;
    static const QRegularExpression placeholder(QStringLiteral("\\b([A-Z][A-Z0-9_]*)\\b"));
    // Escaping comes first, or the backslashes of the font changes would be escaped too: "
    // [--queue] PATH" becomes " [\-\-queue] \fIPATH\fR".
    rest = Escape(rest).replace(placeholder, QStringLiteral("\\fI\\1\\fR"));
    return QStringLiteral("\\fB%1\\fR%2").arg(Escape(command.name), rest);
}

} // namespace

QString CommandsRoff() {
    QStringList lines;
    for (const CliCommandGroup& group : CliCommandTable::Groups()) {
        // The title stands between quotes as one argument, so quotes inside it are dropped.
        lines << QStringLiteral(".SS \"%1\"").arg(Escape(group.title).remove(QLatin1Char('"')));
        for (const CliCommand& command : group.commands) {
            lines << QStringLiteral(".TP") << UsageRoff(command);
            QString summary = command.summary;
            if (!summary.isEmpty()) summary[0] = summary[0].toUpper();
            // An empty summary becomes a lone dot, which Escape keeps from being read as a
            // request.
            if (!summary.endsWith(QLatin1Char('.'))) summary += QLatin1Char('.');
            lines << Escape(summary);
        }
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString CommandNames() {
    QStringList names;
    for (const CliCommandGroup& group : CliCommandTable::Groups())
        for (const CliCommand& command : group.commands)
            names << command.name;
    return names.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Returns false with nothing printed for other options; `option` must not be null, as strcmp reads
// it.
bool PrintIfAsked(const char* option) {
    QString text;
    if (std::strcmp(option, "--man-commands") == 0)
        text = CommandsRoff();
    else if (std::strcmp(option, "--command-names") == 0)
        text = CommandNames();
    else
        return false;
    std::fputs(text.toUtf8().constData(), stdout);
    return true;
}

} // namespace CliManPage
