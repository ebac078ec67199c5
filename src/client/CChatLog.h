#pragma once
// The chat log: "ChatLog.xml" in the client home's Data folder, a small XML document that is complete after
// every entry. Public and private chat lines and private messages are appended while "Log Messages" is on.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

class CChatLog {
public:
    static constexpr char kFileName[] = "ChatLog.xml";
    static constexpr char kEmptyLog[] = "<?xml version=\"1.0\"?>\r\n<ChatLog>\r\n</ChatLog>";
    static constexpr std::size_t kEmptyLogSize = 44;
    static constexpr std::size_t kClosingTagSize = 10;
    // The escaped text stops once it has reached this many bytes; a whole entry never exceeds kMaxEntry.
    static constexpr std::size_t kMaxEscapedText = 960;
    static constexpr std::size_t kMaxEntry = 1024;
    static constexpr std::size_t kMaxTimeStamp = 63;

    // `dataFolder` is made when the log is first opened.
    explicit CChatLog(QString dataFolder);
    ~CChatLog();
    CChatLog(const CChatLog&) = delete;
    CChatLog& operator=(const CChatLog&) = delete;

    // Opens (on) or closes the log when the state changes. A failure to make the folder or to open the file
    // leaves the log closed and raises SError; later appends are then ignored.
    void Enable(bool on);
    bool IsEnabled() const { return fEnabled; }
    bool IsOpen() const { return fFile >= 0; }
    QString Path() const;

    // `from` empty: the sender is taken from the text ("name: text"). Ignored while closed or for an empty
    // text. A write failure closes the log and raises SError.
    void AppendLog(const QByteArray& kind, const QByteArray& from, const char* text, std::size_t size);
    void AppendLog(const QByteArray& kind, const QByteArray& from, const QByteArray& text) {
        AppendLog(kind, from, text.constData(), std::size_t(text.size()));
    }

    // The time stamp of each entry; the local date and time by default. Tests fix it.
    void SetClock(std::function<QByteArray()> clock);
    static QByteArray LocalTimeStamp();

    // The whole entry as written, followed by the closing root tag; public for tests and fuzzing.
    static QByteArray FormatEntry(const QByteArray& kind, const QByteArray& from, const char* text,
                                  std::size_t size, const QByteArray& timeStamp);

private:
    void OpenLog();
    void CloseLog();
    void DropFile();

    QString fDataFolder;
    int fFile = -1;
    bool fEnabled = false;
    int64_t fWritePosition = 0;
    std::function<QByteArray()> fClock;
};
