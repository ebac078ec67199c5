// The chat log file: its exact bytes when created, appended to and closed, the sender rule, escaping,
// the size limits and the file's mode.
#include "client/CChatLog.h"

#include "base/SError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QByteArray kSkeleton("<?xml version=\"1.0\"?>\r\n<ChatLog>\r\n</ChatLog>");
const QByteArray kHead("<?xml version=\"1.0\"?>\r\n<ChatLog>\r\n");
const QByteArray kStamp("12/15/26 9:41:07 AM");

class ChatLogTest : public ::testing::Test {
protected:
    QString DataFolder() const { return fDir.filePath(QStringLiteral("Data")); }
    QByteArray Contents() const {
        QFile f(QDir(DataFolder()).filePath(QStringLiteral("ChatLog.xml")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    std::unique_ptr<CChatLog> NewLog() {
        auto log = std::make_unique<CChatLog>(DataFolder());
        log->SetClock([] { return kStamp; });
        return log;
    }
    static QByteArray Entry(const char* kind, const QByteArray& from, const QByteArray& text) {
        return QByteArray("<") + kind + " at='" + kStamp + "' from='" + from + "'>\r\n" + text + "\r\n</" +
               kind + ">\r\n\r\n";
    }
    QTemporaryDir fDir;
};

TEST_F(ChatLogTest, OnOffCreatesTheSkeletonInANewFolderWithPrivateMode) {
    auto log = NewLog();
    log->Enable(true);
    log->Enable(true);
    EXPECT_TRUE(log->IsOpen());
    EXPECT_EQ(Contents(), kSkeleton);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(log->Path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    log->Enable(false);
    log->Enable(false);
    EXPECT_FALSE(log->IsOpen());
    EXPECT_EQ(Contents(), kSkeleton);
    // Closed or disabled: nothing is written.
    log->AppendLog("Chat", {}, QByteArray("alice: hi"));
    EXPECT_EQ(Contents(), kSkeleton);
}

TEST_F(ChatLogTest, EntriesAreCompleteDocumentsAndSurviveARestart) {
    auto log = NewLog();
    log->Enable(true);
    log->AppendLog("Chat", {}, QByteArray("   alice:  hello"));
    const QByteArray one = kHead + Entry("Chat", "alice", "hello") + "</ChatLog>";
    EXPECT_EQ(Contents(), one);
    log->AppendLog("PrivMsg", "bob", QByteArray("line one\rline two\n"));
    const QByteArray two = kHead + Entry("Chat", "alice", "hello") +
                           Entry("PrivMsg", "bob", "line one<BR/>\r\nline two") + "</ChatLog>";
    EXPECT_EQ(Contents(), two);
    log.reset();
    EXPECT_EQ(Contents(), two);

    // The next run continues before the closing tag; stray bytes after it are cut off.
    {
        QFile f(QDir(DataFolder()).filePath(QStringLiteral("ChatLog.xml")));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\r\n");
    }
    log = NewLog();
    log->Enable(true);
    log->AppendLog("PrivChat", {}, QByteArray("no colon here"));
    log->Enable(false);
    EXPECT_EQ(Contents(), kHead + Entry("Chat", "alice", "hello") +
                              Entry("PrivMsg", "bob", "line one<BR/>\r\nline two") +
                              Entry("PrivChat", "", "no colon here") + "</ChatLog>");
}

TEST_F(ChatLogTest, ShortFileIsReplacedBySkeleton) {
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    QFile f(QDir(DataFolder()).filePath(QStringLiteral("ChatLog.xml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("garbage");
    f.close();
    auto log = NewLog();
    log->Enable(true);
    log->Enable(false);
    EXPECT_EQ(Contents(), kSkeleton);
}

TEST_F(ChatLogTest, SenderAndTextRules) {
    struct Case {
        QByteArray from;
        QByteArray text;
        QByteArray expectedFrom;
        QByteArray expectedText;
    };
    const QByteArray name64(64, 'n');
    const Case cases[] = {
        {{}, "   alice:  hello", "alice", "hello"},
        {{}, ":starts with colon", "", ":starts with colon"},
        {{}, name64 + ": far", name64, "far"},
        {{}, name64 + "x: too far", "", name64 + "x: too far"},
        {{}, " \r\n ", "", ""},
        {"carol", "dave: kept whole", "carol", "dave: kept whole"},
        // Escaping, in the text and in the sender.
        {{}, "<b>&'\"x</b>", "", "&lt;b&gt;&amp;&apos;&quot;x&lt;/b&gt;"},
        {"a<'&\">", "t", "a&lt;&apos;&amp;&quot;&gt;", "t"},
        // Control characters XML forbids are dropped; tab stays.
        {{}, QByteArray("a\x01\x1b[31mb\tc\x00", 12), "", "a[31mb\tc"},
        // Mac Roman bytes become UTF-8, UTF-8 stays as it is.
        {"\x8a", "caf\x8e", "\xc3\xa4", "caf\xc3\xa9"},
        {"\xc3\xa4", "caf\xc3\xa9", "\xc3\xa4", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        const QByteArray entry =
            CChatLog::FormatEntry("Chat", c.from, c.text.constData(), std::size_t(c.text.size()), kStamp);
        EXPECT_EQ(entry, Entry("Chat", c.expectedFrom, c.expectedText) + "</ChatLog>")
            << c.text.toStdString();
    }
}

TEST_F(ChatLogTest, LongTextsAreCutAtWholeCharacters) {
    // Plain text stops at 960 bytes; with a short stamp and sender the entry has room for all of it.
    const auto shortEntry = [](const QByteArray& text) {
        return "<Chat at='t' from='a'>\r\n" + text + "\r\n</Chat>\r\n\r\n</ChatLog>";
    };
    const QByteArray plain(3000, 'x');
    QByteArray entry = CChatLog::FormatEntry("Chat", "a", plain.constData(), 3000, "t");
    EXPECT_EQ(entry, shortEntry(QByteArray(960, 'x')));

    // An escape begun below the limit is written whole.
    const QByteArray amps = QByteArray(958, 'x') + "&&&&";
    entry = CChatLog::FormatEntry("Chat", "a", amps.constData(), std::size_t(amps.size()), "t");
    EXPECT_EQ(entry, shortEntry(QByteArray(958, 'x') + "&amp;"));

    // A longer head leaves less room: the entry still ends whole within 1024 bytes.
    entry = CChatLog::FormatEntry("Chat", "a", plain.constData(), 3000, kStamp);
    EXPECT_EQ(entry.size(), 1024);
    EXPECT_TRUE(entry.endsWith("x\r\n</Chat>\r\n\r\n</ChatLog>"));

    // A long sender and hostile text still fit in 1024 bytes, ending with both closing tags, and a
    // multi-byte character is never split.
    const QByteArray sender(63, '"');
    QByteArray text;
    for (int i = 0; i < 500; ++i)
        text += "\xe2\x82\xac";
    entry = CChatLog::FormatEntry("PrivMsg", sender, text.constData(), std::size_t(text.size()), kStamp);
    EXPECT_LE(entry.size(), 1024);
    EXPECT_TRUE(entry.endsWith("\r\n</PrivMsg>\r\n\r\n</ChatLog>"));
    const qsizetype start = entry.indexOf(">\r\n") + 3;
    const QByteArray body = entry.mid(start, entry.indexOf("\r\n</PrivMsg>") - start);
    EXPECT_EQ(body.size() % 3, 0);
    EXPECT_EQ(body, QByteArray(text.left(body.size())));
    EXPECT_GT(body.size(), 300);
}

TEST_F(ChatLogTest, UnwritableFolderLeavesTheLogClosed) {
    QFile blocker(DataFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    CChatLog log(DataFolder());
    EXPECT_THROW(log.Enable(true), SError);
    EXPECT_FALSE(log.IsOpen());
    log.AppendLog("Chat", {}, QByteArray("a: b")); // ignored, no crash
}

} // namespace
