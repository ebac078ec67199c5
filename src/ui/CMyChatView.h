#pragma once
// A chat transcript: text arrives as a stream in which a carriage return starts a new line. It is kept in a
// plain-text document so that long sessions append in constant time per line; the view follows the end
// while the user has not scrolled away from it. The scrollback is bounded, in lines and in characters
// (a server may send long lines without breaks): the oldest text goes first.

#include "client/PrefsFile.h"

#include <QPlainTextEdit>

class CMyChatView : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int kDefaultMaxLines = 5000;
    static constexpr int kDefaultMaxCharacters = 2'000'000;

    explicit CMyChatView(QWidget* parent = nullptr);
    void Append(const QString& text);
    void SetScrollback(int maxLines, int maxCharacters);
    void Clear();
    // Text and background colours and the text size; the default setting (black on white) follows the
    // desktop's palette instead, so a dark desktop gets a dark transcript.
    void SetColors(const SMyColorInfo& colors);
    // The transcript as one string, lines separated by "\n".
    QString Text() const;

private:
    void TrimCharacters();

    bool fEmpty = true;
    int fMaxCharacters = kDefaultMaxCharacters;
};

// Converts a colour setting's 16-bit channels.
QColor TextColorOf(const SMyColorInfo& info);
QColor BackColorOf(const SMyColorInfo& info);
// Gives a text view a colour setting of the options (as CMyChatView::SetColors does).
void ApplyTextColors(QWidget* view, const SMyColorInfo& colors);
