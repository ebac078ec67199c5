// The interactive shell's text rules: the word at the cursor, completed words written back so the
// argument splitter reads them unchanged, and the lines the history never keeps.

#include "cli/CliShellText.h"

#include <gtest/gtest.h>

namespace {

using namespace CliShellText;

TEST(CliShellText, FindsTheWordAtTheCursorAsTheSplitterReadsIt) {
    struct Case {
        QString before;
        int index;
        qsizetype start;
        QString text;
        bool quoted;
    } cases[] = {
        {QString(), 0, 0, QString(), false},
        {QStringLiteral("us"), 0, 0, QStringLiteral("us"), false},
        {QStringLiteral("get "), 1, 4, QString(), false},
        {QStringLiteral("  get  My\\ F"), 1, 7, QStringLiteral("My F"), false},
        {QStringLiteral("get \"My F"), 1, 4, QStringLiteral("My F"), true},
        {QStringLiteral("get \"My Files\"/re"), 1, 4, QStringLiteral("My Files/re"), false},
        {QStringLiteral("msg \"Bob Smith\" "), 2, 16, QString(), false},
        {QStringLiteral("mv a\\ b c"), 2, 8, QStringLiteral("c"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        const SCurrentWord word = CurrentWord(c.before);
        EXPECT_EQ(word.index, c.index);
        EXPECT_EQ(word.start, c.start);
        EXPECT_EQ(word.text, c.text);
        EXPECT_EQ(word.quoted, c.quoted);
        EXPECT_EQ(word.before.size(), c.index);
    }
    const SCurrentWord third = CurrentWord(QStringLiteral(" mv a\\ b c"));
    EXPECT_EQ(third.before, (QStringList{QStringLiteral("mv"), QStringLiteral("a b")}));
    EXPECT_EQ(third.starts, (QList<qsizetype>{1, 4}));
}

TEST(CliShellText, EscapedWordsReadBackUnchanged) {
    const QString words[] = {QStringLiteral("read me.txt"), QStringLiteral("say \"hi\""),
                             QStringLiteral("back\\slash\\"), QStringLiteral("tab\there"),
                             QStringLiteral("Mus\u00EFc \u00E9t\u00E9/")};
    for (const QString& word : words) {
        SCOPED_TRACE(word.toStdString());
        for (const bool quoted : {false, true}) {
            const QString written =
                quoted ? QLatin1Char('"') + Escape(word, true) + QLatin1Char('"') : Escape(word);
            qsizetype pos = 0;
            QString read;
            ASSERT_TRUE(CliCommandLine::ReadWord(written, pos, read)) << written.toStdString();
            EXPECT_EQ(pos, written.size()) << written.toStdString(); // one word, not several
            EXPECT_EQ(read, word);
        }
    }
}

TEST(CliShellText, CommonPrefix) {
    EXPECT_EQ(CommonPrefix({QStringLiteral("Misc/"), QStringLiteral("My Files/")}), QStringLiteral("M"));
    EXPECT_EQ(CommonPrefix({QStringLiteral("users")}), QStringLiteral("users"));
    EXPECT_EQ(CommonPrefix({QStringLiteral("Docs"), QStringLiteral("docs2")}), QString());
    EXPECT_EQ(CommonPrefix({QStringLiteral("Docs"), QStringLiteral("docs2")}, true), QStringLiteral("Docs"));
    EXPECT_EQ(CommonPrefix({}), QString());
}

TEST(CliShellText, LinesWithAPasswordAreNotKept) {
    const struct {
        const char* line;
        bool secret;
    } cases[] = {
        {"newaccount bob --name Bob --password s3cret", true},
        {"setaccount bob --PASSWORD s3cret", true},
        {"accounts-edit \"password bob s3cret\"", true},
        {"connect vantrel://bob:s3cret@example.com", true},
        {"passwd", true},
        {"users", false},
        {"msg bob see you at 10:30", false},
        {"say write to bob@example.com", false},
        {"get docs/a:b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HoldsSecret(QString::fromUtf8(c.line)), c.secret) << c.line;
}

} // namespace
