#pragma once
// The command table as the manual page and the shell completion read it. The build runs
// `vantrel-cli --man-commands` and `vantrel-cli --command-names` to fill doc/man/vantrel-cli.1.in and the
// completion scripts, so the manual lists exactly the commands `help` lists. QtCore only.

#include <QString>

namespace CliManPage {

// Text made safe for roff: backslashes, hyphens and a leading dot or quote escaped.
QString Escape(const QString& text);
// One subsection a group of the table, in the order of `help`, one tagged paragraph a command (its usage
// line, the command name in bold and the capitalised placeholders in italics, then its summary).
QString CommandsRoff();
// Every command name, one a line, in the order of `help`.
QString CommandNames();
// Prints what `option` asks for (--man-commands or --command-names) to standard output; false when it is
// neither.
bool PrintIfAsked(const char* option);

} // namespace CliManPage
