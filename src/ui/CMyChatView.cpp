/*
 * Appends streamed text to a read-only document and cuts the oldest part once a bound is passed.
 * Append turns carriage returns into line breaks, inserts at the end, has TrimCharacters enforce
 * the character bound and then follows the end if the view was there; the line bound is left to
 * Qt's block limit. fEmpty tells whether text was appended since construction or the last Clear.
 */
#include "ui/CMyChatView.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

// Keeps the high byte of each channel: 0xFFFF gives 255, 0x8000 gives 128.
QColor TextColorOf(const SMyColorInfo& info) {
    return QColor(info.textRed >> 8, info.textGreen >> 8, info.textBlue >> 8);
}

QColor BackColorOf(const SMyColorInfo& info) {
    return QColor(info.backRed >> 8, info.backGreen >> 8, info.backBlue >> 8);
}

CMyChatView::CMyChatView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setMaximumBlockCount(kDefaultMaxLines);
}

void CMyChatView::SetScrollback(int maxLines, int maxCharacters) {
    // Qt takes a block limit of 0 as no limit, hence at least 1.
    setMaximumBlockCount(std::max(1, maxLines));
    fMaxCharacters = std::max(1, maxCharacters);
    TrimCharacters();
}

void CMyChatView::TrimCharacters() {
    QTextDocument* doc = document();
    const int excess = doc->characterCount() - fMaxCharacters;
    if (excess <= 0) return;
    // Whole lines go; only a last line longer than the whole limit loses its beginning.
    const QTextBlock block = doc->findBlock(excess);
    // With a limit of 10, "aaaa\nbbbb\ncccc" counts 15 with the final separator. The excess of 5
    // falls in the second line, so the cut moves to 10 and only "cccc" stays.
    const int cut = block.isValid() && block.next().isValid() ? block.next().position() : excess;
    QTextCursor cursor(doc);
    cursor.setPosition(0);
    cursor.setPosition(std::min(cut, doc->characterCount() - 1), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void CMyChatView::Append(const QString& text) {
    if (text.isEmpty()) return;
    QString converted = text;
    converted.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The first line of a transcript needs no line break before it.
    if (fEmpty && converted.startsWith(QLatin1Char('\n'))) converted.remove(0, 1);
    if (converted.isEmpty()) return;
    fEmpty = false;

    QScrollBar* bar = verticalScrollBar();
    // Measured before inserting, because new text raises the maximum.
    const bool atBottom = bar->value() >= bar->maximum() - 2;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(converted);
    TrimCharacters();
    if (atBottom) bar->setValue(bar->maximum());
}

void CMyChatView::Clear() {
    clear();
    fEmpty = true;
}

QString CMyChatView::Text() const {
    return toPlainText();
}

void CMyChatView::SetColors(const SMyColorInfo& colors) {
    ApplyTextColors(this, colors);
}

void ApplyTextColors(QWidget* view, const SMyColorInfo& colors) {
    if (!view) return;
    QPalette pal = view->palette();
    if (colors == SMyColorInfo::Default()) {
        pal = QPalette();
    } else {
        pal.setColor(QPalette::Text, TextColorOf(colors));
        pal.setColor(QPalette::Base, BackColorOf(colors));
    }
    view->setPalette(pal);
    QFont f = view->font();
    // Sizes up to 4 leave the current font size alone.
    if (colors.textSize > 4) f.setPointSize(colors.textSize);
    view->setFont(f);
}
