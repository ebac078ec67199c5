// The terminal client's argument splitter, the splitting of -c into commands, and the escaping of text
// from the network.

#include "cli/CliCommandLine.h"

#include <gtest/gtest.h>

namespace {

using namespace CliCommandLine;

// Each row gives a line, the limits for splitting it and the expected words. With at most two
// words and the last one taking the rest, "42 hi there" gives "42" and "hi there"; without the
// rest, "1 2" is one word too many for a limit of 1.
TEST(CliCommandLine, SplitsArgumentsLikeAShell) {
    struct Case {
        QString line;
        // -1 sets no limit.
        int maxWords;
        // If set, the last permitted word is everything up to the end of the line, with its inner
        // blanks kept.
        bool lastTakesRest;
        QStringList words;
        bool error;
    } cases[] = {
        {QStringLiteral("\"Bob Smith\" hi"),
         2,
         true,
         {QStringLiteral("Bob Smith"), QStringLiteral("hi")},
         false},
        {QStringLiteral("42 hi there"), 2, true, {QStringLiteral("42"), QStringLiteral("hi there")}, false},
        {QStringLiteral("  hello   world  "), 1, true, {QStringLiteral("hello   world")}, false},
        // The rest is kept as typed, unless it is one quoted word as a whole.
        {QStringLiteral("he said \"hi\" \\o/"), 1, true, {QStringLiteral("he said \"hi\" \\o/")}, false},
        {QStringLiteral("\"  padded; \\\"x\\\"\""), 1, true, {QStringLiteral("  padded; \"x\"")}, false},
        {QStringLiteral("Bob\\ Smith hi"),
         2,
         true,
         {QStringLiteral("Bob Smith"), QStringLiteral("hi")},
         false},
        // Inside quotes only \" and \\ are escapes.
        {QStringLiteral("\"a\\\\b\\n\" c"),
         -1,
         false,
         {QStringLiteral("a\\b\\n"), QStringLiteral("c")},
         false},
        {QStringLiteral("x\"y z\"w"), -1, false, {QStringLiteral("xy zw")}, false},
        {QStringLiteral("\"\" hi"), 2, true, {QString(), QStringLiteral("hi")}, false},
        {QString(), 1, true, {}, false},
        {QStringLiteral("\"open quote"), 2, true, {}, true},
        {QStringLiteral("1 2"), 1, false, {QStringLiteral("1")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const SWords out = SplitArguments(c.line, c.maxWords, c.lastTakesRest);
        // An empty error text stands for success.
        EXPECT_EQ(!out.error.isEmpty(), c.error) << out.error.toStdString();
        // The words of a failed split are not compared, so those listed in the error rows have no
        // effect.
        if (!c.error) EXPECT_EQ(out.words, c.words) << out.words.join(QLatin1Char('|')).toStdString();
    }
}

// Splitting keeps the quotes and the escapes inside them, because SplitArguments still has to read
// them. Outside quotes "\;" loses its backslash and does not split. Empty commands are dropped, so
// " ; ;users;" gives just "users".
TEST(CliCommandLine, SplitsCommandsAtSemicolonsOutsideQuotes) {
    struct Case {
        QString text;
        QStringList commands;
        bool error;
    } cases[] = {
        {QStringLiteral("say \"a;b\"; users"),
         {QStringLiteral("say \"a;b\""), QStringLiteral("users")},
         false},
        {QStringLiteral("say a\\;b;users"), {QStringLiteral("say a;b"), QStringLiteral("users")}, false},
        {QStringLiteral("msg \"x\\\";y\" hi; quit"),
         {QStringLiteral("msg \"x\\\";y\" hi"), QStringLiteral("quit")},
         false},
        {QStringLiteral(" ; ;users;"), {QStringLiteral("users")}, false},
        {QStringLiteral("say \"open; users"), {QStringLiteral("say \"open; users")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A fresh string for each row, so an error from one cannot be taken for the next one's.
        QString error;
        // Here the result is compared even on an error: an open quote makes the rest of the text
        // one command.
        EXPECT_EQ(SplitCommands(c.text, &error), c.commands);
        EXPECT_EQ(!error.isEmpty(), c.error);
    }
}

// Tabs and line feeds stay, while a carriage return, alone or before a line feed, becomes one line
// feed. Controls from 0x80 to 0x9F have no caret form and appear as \x and two hex digits. The
// no-break space just above that range is left alone.
TEST(CliCommandLine, ControlCharactersAreMadeVisible) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("\x1b[2J\x1b]0;title\x07"), QStringLiteral("^[[2J^[]0;title^G")},
        {QStringLiteral("a\tb\nc"), QStringLiteral("a\tb\nc")},
        {QStringLiteral("a\rb\r\nc"), QStringLiteral("a\nb\nc")},
        {QString(QChar(0)) + QStringLiteral("\x7f\x1f"), QStringLiteral("^@^?^_")},
        {QStringLiteral("\u009b2J\u0085"), QStringLiteral("\\x9B2J\\x85")},
        {QStringLiteral("Gr\u00fc\u00dfe \u00a0\u2026"), QStringLiteral("Gr\u00fc\u00dfe \u00a0\u2026")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Visible(c.in), c.out) << c.in.toStdString();
}

// Stricter than Visible: for text that must fill one field of one line, a line break or tab
// becomes ^M, ^J or ^I, and "\r\n" gives both marks. "^" and "\" are not escaped themselves, so
// the original text cannot always be told from the result.
TEST(CliCommandLine, OneLineFieldsShowLineBreaksAndTabsToo) {
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a\rFAKE LINE"), QStringLiteral("a^MFAKE LINE")},
        {QStringLiteral("b\nFAKE\r\n"), QStringLiteral("b^JFAKE^M^J")},
        {QStringLiteral("col\tumn"), QStringLiteral("col^Iumn")},
        {QStringLiteral("\x1b[2J\x07\x7f"), QStringLiteral("^[[2J^G^?")},
        {QStringLiteral("\u0085\u009b"), QStringLiteral("\\x85\\x9B")},
        {QStringLiteral("Gr\u00fc\u00dfe \u2026 ^ \\"), QStringLiteral("Gr\u00fc\u00dfe \u2026 ^ \\")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OneLine(c.in), c.out) << c.in.toStdString();
        // Printed, it stays on its line as it is.
        EXPECT_EQ(Visible(OneLine(c.in)), c.out);
    }
}

} // namespace
