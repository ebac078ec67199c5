#pragma once
// The shell's line editor on a terminal (libedit): editing keys, a history kept in a file, Tab
// completion through a function of the caller, and text printed above the line being typed.
//
// It never blocks the event loop on its own: the caller's standard-input notifier calls ReadKeys when
// keys are waiting, and the editor takes them one at a time (libedit's character-at-a-time mode), so
// server events go on being handled while the user types. Between Show and Hide the terminal is in
// character mode and the prompt is on the screen; outside them standard input is read as lines as
// usual (questions, type-ahead while a command runs).

#include <QString>
#include <QStringList>

#include <cstdio>
#include <cwchar>
#include <deque>
#include <functional>

struct editline;
struct historyW;

class CliLineEditor {
public:
    // What Tab does: replace the text before the cursor from `from` on by `replacement`; when there is
    // nothing to add, `choices` are listed above the prompt (nothing at all rings the bell).
    struct SCompletion {
        qsizetype from = 0;
        QString replacement;
        QStringList choices;
    };
    using Completer = std::function<SCompletion(const QString& beforeCursor)>;

    // Whether standard input and output are a terminal the editor can drive.
    static bool TerminalUsable();

    // `historyFile` holds the history between runs (written with mode 0600; empty: none kept).
    CliLineEditor(const QString& prompt, const QString& historyFile, Completer completer);
    ~CliLineEditor();
    CliLineEditor(const CliLineEditor&) = delete;
    CliLineEditor& operator=(const CliLineEditor&) = delete;

    // Draws the prompt on a new line and takes the keys, starting with `typedAhead` (keys read in line
    // mode that did not end a line).
    void Show(const QString& typedAhead = {});
    // Back to line mode; what was typed stays on the screen as it is.
    void Hide();
    bool IsShown() const { return fShown; }

    enum class EKeys { Editing, Line, End };
    // Takes the keys waiting on standard input: `Line` with the finished line in `line` (the editor
    // is hidden then), `End` when input ended (Ctrl-D on an empty line; the prompt's line is left
    // open), else `Editing`.
    EKeys ReadKeys(QString& line);

    // Writes `bytes` to `stream` above the prompt, then draws the prompt and the half-typed line again
    // below them (the cursor where it was).
    void WriteAbove(FILE* stream, const QByteArray& bytes);

    // Keeps a finished line in the history and in the history file (not one holding a password, nor
    // an empty one).
    void Remember(const QString& line);

private:
    static int ReadChar(editline* el, wchar_t* c);
    static unsigned char CompleteKey(editline* el, int key);
    static unsigned char EndOrDeleteKey(editline* el, int key);
    static unsigned char StartSearchKey(editline* el, int key);
    static unsigned char SearchStepKey(editline* el, int key);
    static const char* PromptText(editline* el);
    void CheckWidth();
    int CursorRow();
    void SetLine(const QString& text, qsizetype cursor);
    QString Line() const;
    bool FindInHistory(qsizetype before);
    void UpdateSearchPrompt(bool failed);
    void LoadHistory();
    void SaveHistory();

    editline* fEditLine = nullptr;
    historyW* fHistory = nullptr;
    QByteArray fPrompt;
    QString fHistoryFile;
    std::deque<QString> fRemembered; // oldest first
    Completer fCompleter;
    bool fShown = false;
    int fWidth = 0;

    // Reading keys without waiting: the characters taken by the current call of the editor (past the
    // first, the rest of a key sequence is waited for briefly), and whether it found no key waiting.
    int fCharsThisCall = 0;
    bool fNoKeyWaiting = false;
    bool fPushedOnly = false; // taking keys typed ahead: none is read from the terminal
    std::mbstate_t fDecoding{};

    // Ctrl-R: the history searched backwards for what is typed, one key at a time.
    bool fSearching = false;
    QString fSearchText;
    qsizetype fSearchMatch = -1; // the entry of fRemembered shown
    QString fLineBeforeSearch;
    qsizetype fCursorBeforeSearch = 0;
    wchar_t fSearchKey = 0; // the key the search is to handle next
    QByteArray fSearchPrompt;
};
