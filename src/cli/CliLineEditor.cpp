#include "cli/CliLineEditor.h"

#include "cli/CliCommandLine.h"
#include "cli/CliShellText.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kHistoryLines = 500;
// How long the rest of a key sequence (an arrow key's escape sequence, a character's bytes) may take.
constexpr int kSequenceWaitMs = 100;
// Never typed (the terminal turns Ctrl-\ into a signal): stands for the key the history search takes.
constexpr wchar_t kSearchStepChar = 0x1C;
// A paste is taken in one go, but a flood of keys still hands the event loop back now and then.
constexpr int kKeysPerPass = 4096;

std::wstring Wide(const QString& text) {
    return text.toStdWString();
}

int TerminalColumns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The columns the editor gives a character of the line: control characters as ^X.
int ColumnsOf(wchar_t c) {
    if (c < 0x20 || c == 0x7F) return 2;
    const int width = ::wcwidth(c);
    return width < 0 ? 4 : width; // shown as an octal escape
}

bool TerminalGone() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

CliLineEditor* EditorOf(EditLine* el) {
    void* data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    return static_cast<CliLineEditor*>(data);
}

void Write(FILE* stream, const char* text) {
    std::fputs(text, stream);
}

} // namespace

bool CliLineEditor::TerminalUsable() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    // A terminal that cannot move the cursor cannot have lines printed above the one being typed.
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

CliLineEditor::CliLineEditor(const QString& prompt, const QString& historyFile, Completer completer)
    : fPrompt(prompt.toLocal8Bit()), fHistoryFile(historyFile), fCompleter(std::move(completer)) {
    // The program writes UTF-8 to the terminal whatever the locale says (Qt's local text); the keys are
    // read the same way, also under the C locale.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    fEditLine = el_init("vantrel-cli", stdin, stdout, stderr);
    el_set(fEditLine, EL_CLIENTDATA, this);
    // Ctrl-C and Ctrl-Z stay with the program's own handling.
    el_set(fEditLine, EL_SIGNAL, 0);
    el_set(fEditLine, EL_EDITOR, "emacs");
    el_set(fEditLine, EL_PROMPT, &CliLineEditor::PromptText);
    // Keys are read only when they wait, so the event loop never stops in the editor.
    el_set(fEditLine, EL_GETCFN, &CliLineEditor::ReadChar);

    HistEventW event;
    fHistory = history_winit();
    history_w(fHistory, &event, H_SETSIZE, kHistoryLines);
    history_w(fHistory, &event, H_SETUNIQUE, 1);
    el_wset(fEditLine, EL_HIST, history_w, fHistory);

    // The wide form keeps the names as given (the narrow one copies them and never frees the copies).
    el_wset(fEditLine, EL_ADDFN, L"vantrel-complete", L"Complete the word at the cursor",
            &CliLineEditor::CompleteKey);
    el_wset(fEditLine, EL_ADDFN, L"vantrel-end-or-delete", L"End input on an empty line, else delete",
            &CliLineEditor::EndOrDeleteKey);
    el_wset(fEditLine, EL_ADDFN, L"vantrel-search", L"Search the history backwards as you type",
            &CliLineEditor::StartSearchKey);
    el_wset(fEditLine, EL_ADDFN, L"vantrel-search-step", L"A key typed while searching the history",
            &CliLineEditor::SearchStepKey);
    // The keys users of other shells know.
    el_set(fEditLine, EL_BIND, "^I", "vantrel-complete", nullptr);
    el_set(fEditLine, EL_BIND, "^D", "vantrel-end-or-delete", nullptr);
    el_set(fEditLine, EL_BIND, "^R", "vantrel-search", nullptr);
    const wchar_t searchStep[] = {kSearchStepChar, 0};
    el_wset(fEditLine, EL_BIND, searchStep, L"vantrel-search-step", nullptr);
    // libedit's own searches and quoted insert wait for keys inside the editor, which would stop the
    // event loop until the next key.
    for (const char* key : {"^S", "^V", "^@", "^[x", "^[X"})
        el_set(fEditLine, EL_BIND, key, "ed-unassigned", nullptr);
    el_set(fEditLine, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
    el_set(fEditLine, EL_BIND, "^U", "vi-kill-line-prev", nullptr);
    el_set(fEditLine, EL_BIND, "\\e[1;5D", "ed-prev-word", nullptr);
    el_set(fEditLine, EL_BIND, "\\e[1;5C", "em-next-word", nullptr);
    el_set(fEditLine, EL_BIND, "\\e[H", "ed-move-to-beg", nullptr);
    el_set(fEditLine, EL_BIND, "\\e[F", "ed-move-to-end", nullptr);
    el_set(fEditLine, EL_BIND, "\\e[3~", "ed-delete-next-char", nullptr);
    // The user's own ~/.editrc has the last word.
    el_source(fEditLine, nullptr);
    fWidth = TerminalColumns();
    LoadHistory();
}

CliLineEditor::~CliLineEditor() {
    if (fShown) {
        // The program leaves while the prompt is shown: the shell's own prompt starts on a line of its own.
        Hide();
        Write(stdout, "\n");
        std::fflush(stdout);
    }
    el_end(fEditLine);
    history_wend(fHistory);
}

const char* CliLineEditor::PromptText(EditLine* el) {
    const CliLineEditor* self = EditorOf(el);
    return self->fSearching ? self->fSearchPrompt.constData() : self->fPrompt.constData();
}

int CliLineEditor::ReadChar(EditLine* el, wchar_t* c) {
    CliLineEditor* self = EditorOf(el);
    // The first key of a call is taken only when one waits; the rest of a key sequence is given a moment.
    int wait = self->fCharsThisCall > 0 ? kSequenceWaitMs : 0;
    if (self->fPushedOnly) {
        self->fNoKeyWaiting = true;
        errno = EAGAIN;
        return -1;
    }
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            self->fNoKeyWaiting = true;
            errno = EAGAIN;
            return -1;
        }
        char byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            self->fNoKeyWaiting = true;
            return int(n);
        }
        wchar_t wide = 0;
        const size_t decoded = std::mbrtowc(&wide, &byte, 1, &self->fDecoding);
        if (decoded == size_t(-2)) {
            wait = kSequenceWaitMs;
            continue;
        }
        if (decoded == size_t(-1)) {
            // Not a character of the locale: taken as the byte it is.
            self->fDecoding = {};
            wide = wchar_t(static_cast<unsigned char>(byte));
        }
        ++self->fCharsThisCall;
        if (self->fSearching && !self->fSearchKey) {
            self->fSearchKey = wide;
            wide = kSearchStepChar;
        }
        *c = wide;
        return 1;
    }
}

void CliLineEditor::Show(const QString& typedAhead) {
    if (fShown) return;
    CheckWidth();
    fShown = true;
    // Character at a time: the terminal goes to character mode and an empty line is drawn.
    el_set(fEditLine, EL_UNBUFFERED, 1);
    if (typedAhead.isEmpty()) return;
    // Keys typed while the line mode read them (no line ended in them) are taken as keys here.
    // Only those: keys arriving meanwhile are for ReadKeys, which reports a line they end.
    el_wpush(fEditLine, Wide(typedAhead).c_str());
    fPushedOnly = true;
    for (int taken = 0; taken < kKeysPerPass; ++taken) {
        fCharsThisCall = 0;
        fNoKeyWaiting = false;
        int count = 0;
        el_wgets(fEditLine, &count);
        if (fNoKeyWaiting) break;
    }
    fPushedOnly = false;
}

void CliLineEditor::Hide() {
    if (!fShown) return;
    fShown = false;
    el_set(fEditLine, EL_UNBUFFERED, 0);
    // Anything buffered before the line mode comes back goes out first.
    std::fflush(stdout);
}

void CliLineEditor::CheckWidth() {
    const int width = TerminalColumns();
    if (width == fWidth) return;
    fWidth = width;
    // Without its own signal handling the editor learns of a resized terminal here.
    el_resize(fEditLine);
}

CliLineEditor::EKeys CliLineEditor::ReadKeys(QString& line) {
    if (!fShown) return EKeys::Editing;
    CheckWidth();
    // One key (or one key pushed back by the editor) a call, until none waits.
    for (int taken = 0; taken < kKeysPerPass; ++taken) {
        fCharsThisCall = 0;
        fNoKeyWaiting = false;
        int count = 0;
        const wchar_t* text = el_wgets(fEditLine, &count);
        if (text && count > 0 && text[count - 1] == L'\n') {
            line = QString::fromWCharArray(text, count - 1);
            Hide();
            return EKeys::Line;
        }
        // Ctrl-D on the empty line leaves libedit's end-of-input character alone in the line.
        if (text && count == 1 && text[0] == 0x04) return EKeys::End;
        if (fNoKeyWaiting) break;
    }
    // The terminal went away: the end of input.
    return TerminalGone() ? EKeys::End : EKeys::Editing;
}

int CliLineEditor::CursorRow() {
    const LineInfoW* info = el_wline(fEditLine);
    int columns = 0;
    for (const char* p = PromptText(fEditLine); *p; ++p)
        columns += (static_cast<unsigned char>(*p) & 0xC0) != 0x80 ? 1 : 0;
    for (const wchar_t* c = info->buffer; c < info->cursor; ++c)
        columns += ColumnsOf(*c);
    return fWidth > 0 ? columns / fWidth : 0;
}

void CliLineEditor::WriteAbove(FILE* stream, const QByteArray& bytes) {
    if (!fShown) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        std::fflush(stream);
        return;
    }
    CheckWidth();
    // Up to the prompt's line, and clear from there down: the line being typed goes away.
    const int row = CursorRow();
    std::string clear = "\r";
    if (row > 0) clear += "\x1b[" + std::to_string(row) + "A";
    clear += "\x1b[J";
    Write(stdout, clear.c_str());
    std::fflush(stdout);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
    // The prompt and the line again, from the start of the line the cursor is now on.
    el_set(fEditLine, EL_REFRESH);
}

void CliLineEditor::Remember(const QString& line) {
    const QString entry = line.trimmed();
    if (entry.isEmpty() || CliShellText::HoldsSecret(entry)) return;
    HistEventW event;
    history_w(fHistory, &event, H_ENTER, Wide(entry).c_str());
    if (fRemembered.empty() || fRemembered.back() != entry) fRemembered.push_back(entry);
    while (fRemembered.size() > size_t(kHistoryLines))
        fRemembered.pop_front();
    SaveHistory();
}

void CliLineEditor::LoadHistory() {
    if (fHistoryFile.isEmpty()) return;
    QFile file(fHistoryFile);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = file.read(4 << 20).split('\n');
    HistEventW event;
    for (const QByteArray& bytes : lines) {
        const QString entry = QString::fromUtf8(bytes).trimmed();
        // A file from an older run may still hold what is no longer kept.
        if (entry.isEmpty() || CliShellText::HoldsSecret(entry)) continue;
        fRemembered.push_back(entry);
    }
    while (fRemembered.size() > size_t(kHistoryLines))
        fRemembered.pop_front();
    for (const QString& entry : fRemembered)
        history_w(fHistory, &event, H_ENTER, Wide(entry).c_str());
}

// Written whole to a file of the user's alone, then put in place, so a crash never leaves half a history
// and no other user ever reads one.
void CliLineEditor::SaveHistory() {
    if (fHistoryFile.isEmpty()) return;
    QByteArray content;
    for (const QString& entry : fRemembered)
        content += entry.toUtf8() + '\n';
    const QByteArray target = QFile::encodeName(fHistoryFile);
    const QByteArray temporary = target + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // An old file of the same name may have been made with other rights.
    bool ok = ::fchmod(fd, 0600) == 0;
    for (qsizetype done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) ::unlink(temporary.constData());
}

unsigned char CliLineEditor::CompleteKey(EditLine* el, int key) {
    (void)key;
    CliLineEditor* self = EditorOf(el);
    if (!self->fCompleter) return CC_REFRESH_BEEP;
    const LineInfoW* info = el_wline(el);
    const QString before = QString::fromWCharArray(info->buffer, int(info->cursor - info->buffer));
    const SCompletion completion = self->fCompleter(before);
    if (!completion.replacement.isEmpty()) {
        const qsizetype from = std::clamp<qsizetype>(completion.from, 0, before.size());
        el_wdeletestr(el, int(Wide(before.mid(from)).size()));
        if (el_winsertstr(el, Wide(completion.replacement).c_str()) != 0) return CC_REFRESH_BEEP;
        return CC_REFRESH;
    }
    if (completion.choices.isEmpty()) return CC_REFRESH_BEEP;
    // The choices in columns, as a shell lists them.
    qsizetype widest = 0;
    QStringList shown;
    for (const QString& choice : completion.choices) {
        shown << CliCommandLine::OneLine(choice);
        widest = std::max(widest, shown.back().size());
    }
    const int perLine = std::max(1, int(self->fWidth / (widest + 2)));
    QString text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const bool last = (i + 1) % perLine == 0 || i + 1 == shown.size();
        text += last ? shown[i] + QLatin1Char('\n') : shown[i].leftJustified(widest + 2);
    }
    self->WriteAbove(stdout, text.toLocal8Bit());
    return CC_NORM;
}

unsigned char CliLineEditor::EndOrDeleteKey(EditLine* el, int key) {
    (void)key;
    const LineInfoW* info = el_wline(el);
    if (info->buffer == info->lastchar) return CC_EOF;
    if (info->cursor == info->lastchar) return CC_ERROR;
    el_cursor(el, 1);
    el_wdeletestr(el, 1);
    return CC_REFRESH;
}

// --- searching the history

QString CliLineEditor::Line() const {
    const LineInfoW* info = el_wline(fEditLine);
    return QString::fromWCharArray(info->buffer, int(info->lastchar - info->buffer));
}

void CliLineEditor::SetLine(const QString& text, qsizetype cursor) {
    const LineInfoW* info = el_wline(fEditLine);
    el_cursor(fEditLine, int(info->lastchar - info->cursor));
    info = el_wline(fEditLine);
    el_wdeletestr(fEditLine, int(info->lastchar - info->buffer));
    const std::wstring wide = Wide(text);
    el_winsertstr(fEditLine, wide.c_str());
    el_cursor(fEditLine, -int(wide.size() - Wide(text.left(cursor)).size()));
}

// The newest entry older than `before` that holds the search text; shown in the line when found.
bool CliLineEditor::FindInHistory(qsizetype before) {
    for (qsizetype i = std::min<qsizetype>(before, qsizetype(fRemembered.size())) - 1; i >= 0; --i) {
        const qsizetype at = fRemembered[size_t(i)].indexOf(fSearchText, 0, Qt::CaseInsensitive);
        if (at < 0) continue;
        fSearchMatch = i;
        SetLine(fRemembered[size_t(i)], at);
        return true;
    }
    return false;
}

void CliLineEditor::UpdateSearchPrompt(bool failed) {
    fSearchPrompt = (failed ? QStringLiteral("(failed reverse-i-search)`%1': ")
                            : QStringLiteral("(reverse-i-search)`%1': "))
                        .arg(fSearchText)
                        .toLocal8Bit();
}

unsigned char CliLineEditor::StartSearchKey(EditLine* el, int key) {
    (void)key;
    CliLineEditor* self = EditorOf(el);
    self->fSearching = true;
    self->fSearchText.clear();
    self->fSearchMatch = -1;
    self->fSearchKey = 0;
    self->fLineBeforeSearch = self->Line();
    const LineInfoW* info = el_wline(el);
    self->fCursorBeforeSearch =
        QString::fromWCharArray(info->buffer, int(info->cursor - info->buffer)).size();
    self->UpdateSearchPrompt(false);
    return CC_REDISPLAY;
}

// Typed letters narrow the search, Backspace widens it, Ctrl-R finds the next older match, Ctrl-G
// gives the line back as it was; any other key ends the search on the line found and then does what it
// does (Enter runs the line).
unsigned char CliLineEditor::SearchStepKey(EditLine* el, int key) {
    (void)key;
    CliLineEditor* self = EditorOf(el);
    const wchar_t typed = std::exchange(self->fSearchKey, 0);
    if (!self->fSearching || !typed) return CC_ERROR;
    const qsizetype all = qsizetype(self->fRemembered.size());
    bool found = true;
    if (typed == 0x07) { // Ctrl-G
        self->fSearching = false;
        self->SetLine(self->fLineBeforeSearch, self->fCursorBeforeSearch);
        return CC_REDISPLAY;
    } else if (typed == 0x12) { // Ctrl-R
        found = self->FindInHistory(self->fSearchMatch >= 0 ? self->fSearchMatch : all);
    } else if (typed == 0x08 || typed == 0x7F) {
        self->fSearchText.chop(1);
        found = self->fSearchText.isEmpty() || self->FindInHistory(all);
    } else if (typed >= 0x20) {
        self->fSearchText += QString::fromWCharArray(&typed, 1);
        found = self->FindInHistory(self->fSearchMatch >= 0 ? self->fSearchMatch + 1 : all);
    } else {
        self->fSearching = false;
        const wchar_t again[] = {typed, 0};
        el_wpush(el, again);
        return CC_REDISPLAY;
    }
    self->UpdateSearchPrompt(!found);
    return CC_REDISPLAY;
}
