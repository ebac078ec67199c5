/*
 * Records what the file feature reports and answers its questions without reading input. One task
 * handle, the foreground, splits transfers in two: TransferProgress passes only that transfer's
 * reports to DrawBar, and TransferEnded hands its result to the stored callback, while other
 * transfers print a line when they end, failures also adding to a count. Listings and file
 * information are only stored or counted, for a caller to compare before and after its request.
 * The bar on a terminal is a line without a newline, which fBarShown remembers until EndBar erases
 * it.
 */
#include "cli/CliFilesFrontEnd.h"

#include "cli/CliCommandLine.h"
#include "cli/CliFrontEnd.h"

#include <QDir>

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int TerminalWidth() {
    winsize size{};
    // A failed call or a width below 20, including a reported 0, gives 80, so BarLine has room to
    // divide up.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

// Bypasses CliFrontEnd::Out, which ends each text with a newline and does not let control
// characters through as such; the bar needs its carriage return and escape sequence. The flush is
// needed because no newline pushes the text out.
void Raw(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

CliFilesFrontEnd::CliFilesFrontEnd(CliFrontEnd& out) : fOut(out), fTerminal(isatty(STDOUT_FILENO) == 1) {}

void CliFilesFrontEnd::SetForeground(CMyTaskHandle task,
                                     std::function<void(const SMyTransferResult&)> onEnded) {
    EndBar();
    fForeground = task;
    fOnForegroundEnded = std::move(onEnded);
    // -1 equals no tenth, so even a first report at 0% prints its line. Position 0 means not
    // queued.
    fLastTenth = -1;
    fLastPosition = 0;
}

void CliFilesFrontEnd::ClearForeground() {
    EndBar();
    // An empty handle matches no task: if the transfer is still running, its end is then reported
    // like that of a background one.
    fForeground = {};
    fOnForegroundEnded = nullptr;
}

int CliFilesFrontEnd::TakeBackgroundFailures() {
    // Reading resets the count, so a failure is reported by one caller only.
    return std::exchange(fBackgroundFailures, 0);
}

int CliFilesFrontEnd::ListingCount(const QByteArray& path) const {
    // Looked up with find, since operator[] would add an entry for a folder that was only asked
    // about.
    const auto it = fListings.find(path);
    return it == fListings.end() ? 0 : it->second;
}

QString CliFilesFrontEnd::SizeText(uint64_t bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // Stopping at unit 3 keeps the index inside kUnits, so 2048 TB stays in TB. Three digits or so
    // are shown: 1536 bytes give 1.5 and print "1.50 KB", 12582912 bytes print "12.0 MB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    const int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(kUnits[unit]));
}

QString CliFilesFrontEnd::TimeText(uint32_t seconds, bool known) {
    if (!known) return QStringLiteral("?");
    // 3725 seconds split into 1, 2 and 5 and print "1:02:05"; 65 seconds have no hours and print
    // "1:05", with the minutes unpadded.
    const uint32_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString CliFilesFrontEnd::BarLine(const SMyTransferProgress& p, int width) {
    // Capping at the total keeps the percentage at 100 or less and the filled cells within the
    // bar; otherwise the count of dots below could turn negative.
    const uint64_t done = std::min(p.done, p.total);
    const int percent = p.total ? int(done * 100 / p.total) : 0;
    const bool measured = p.bytesPerSec > 0;
    // A folder counts its items too.
    const QString items =
        p.itemsTotal
            ? QStringLiteral(" %1/%2 items").arg(std::min(p.itemsDone, p.itemsTotal)).arg(p.itemsTotal)
            : QString();
    const QString figures =
        QStringLiteral("%1 %2% %3 of %4  %5/s  %6 left")
            .arg(items)
            .arg(percent, 3)
            .arg(SizeText(done), SizeText(p.total), measured ? SizeText(p.bytesPerSec) : QStringLiteral("?"),
                 TimeText(p.secondsLeft, measured));
    // Name, then the bar in what is left (at least 10 cells), all within the terminal's width.
    const int room = width - 1 - int(figures.size());
    // With 80 columns and 46 characters of figures, room is 33: the bar gets 11 cells and the name
    // 33 - 11 - 3 = 19, the 3 being " [" and "]". Together that is 79, leaving the last column
    // free so that the line does not wrap and "\r" still returns to its start.
    const int barCells = std::clamp(room / 3, 10, 30);
    QString name = CliCommandLine::OneLine(p.name);
    const int nameRoom = std::max(8, room - barCells - 3);
    if (name.size() > nameRoom) name = name.left(nameRoom - 1) + QChar(0x2026);
    // Rounds down, so the last cell fills only when everything is done: 45% of 11 cells is 4.
    const int filled = p.total ? int(done * uint64_t(barCells) / p.total) : 0;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(barCells - filled, QLatin1Char('.'));
    QString line = QStringLiteral("%1 [%2]%3").arg(name, bar, figures);
    // The minimum sizes of name and bar can exceed a narrow terminal, so the line is cut as a last
    // step.
    if (line.size() >= width) line.truncate(width - 1);
    return line;
}

void CliFilesFrontEnd::DrawBar(const SMyTransferProgress& p, bool force) {
    if (fTerminal) {
        // Redrawn in place at most ten times a second.
        if (!force && fBarShown && fBarClock.isValid() && fBarClock.elapsed() < 100) return;
        fBarClock.restart();
        // The escape sequence clears to the end of the row, or the tail of a longer earlier line
        // would stay visible.
        Raw(QStringLiteral("\r") + BarLine(p, TerminalWidth()) + QStringLiteral("\x1b[K"));
        fBarShown = true;
        return;
    }
    // A plain line at every tenth of the way.
    const int tenth = p.total ? int(std::min(p.done, p.total) * 10 / p.total) : 0;
    // 370 of 1000 bytes is tenth 3 and prints 30%. Further reports below 400 print nothing, and a
    // jump prints only the tenth it reaches.
    if (tenth == fLastTenth && !force) return;
    fLastTenth = tenth;
    fOut.Out(QStringLiteral("%1: %2% (%3 of %4, %5/s%6)")
                 .arg(CliCommandLine::OneLine(p.name))
                 .arg(tenth * 10)
                 .arg(SizeText(std::min(p.done, p.total)), SizeText(p.total),
                      p.bytesPerSec ? SizeText(p.bytesPerSec) : QStringLiteral("?"),
                      p.itemsTotal ? QStringLiteral(", %1 of %2 items")
                                         .arg(std::min(p.itemsDone, p.itemsTotal))
                                         .arg(p.itemsTotal)
                                   : QString()));
}

void CliFilesFrontEnd::EndBar() {
    // Only the terminal branch of DrawBar sets the flag, so redirected output never receives the
    // escape sequence.
    if (!fBarShown) return;
    fBarShown = false;
    Raw(QStringLiteral("\r\x1b[K"));
}

void CliFilesFrontEnd::ShowListing(const QByteArray& path, CMyFileListModel& model) {
    (void)model;
    ++fListings[path];
}

void CliFilesFrontEnd::ShowStartupListing(const QByteArray& path, CMyFileListModel& model) {
    (void)model;
    // Never null, so that the root (empty path data) reads as shown.
    startupFolder = path.isNull() ? QByteArray("") : path;
    // A row belongs to the folder just shown, so SelectListingItem has to come after this call to
    // have an effect.
    startupRow = -1;
}

void CliFilesFrontEnd::SelectListingItem(const QByteArray& path, int row) {
    if (path == startupFolder) startupRow = row;
}

void CliFilesFrontEnd::ShowFileInfo(const SMyFileInfo& info) {
    fInfo = info;
    // The count reveals a new reply even when its contents equal the previous one.
    ++fInfoCount;
}

int CliFilesFrontEnd::AskResumeDownload(const QString& name) {
    // The command says whether to resume (the default) or to start over (--replace).
    (void)name;
    return 1;
}

int CliFilesFrontEnd::AskResumeUpload(const QString& name) {
    (void)name;
    return 1;
}

int CliFilesFrontEnd::ConfirmDelete(const QString& name, bool isFolder) {
    // Typing rm is the confirmation.
    (void)name;
    (void)isFolder;
    return 1;
}

void CliFilesFrontEnd::ShowCannotDownloadAlias(const QString& name) {
    // Stored, not printed. Nothing here clears it, so a caller has to do so before a request whose
    // refusal it wants to recognise.
    refusal = QStringLiteral("\u201C%1\u201D is an alias and cannot be downloaded.")
                  .arg(CliCommandLine::OneLine(name));
}

bool CliFilesFrontEnd::AskNewFolderName(QString& name) {
    (void)name;
    // Nobody is asked: false is returned and the name stays as it came in.
    return false;
}

bool CliFilesFrontEnd::ChooseUploadFile(const QString& startFolder, QString& file) {
    (void)startFolder;
    (void)file;
    return false;
}

bool CliFilesFrontEnd::ChooseSaveAs(const QString& folder, const QString& suggested, bool isFolder,
                                    QString& chosen, bool& replace) {
    // The same name, not replaced: the finished download takes the next free one ("NAME 2"); `get
    // --replace` replaces without asking here.
    (void)isFolder;
    chosen = QDir(folder).filePath(suggested);
    replace = false;
    return true;
}

void CliFilesFrontEnd::TransferProgress(const SMyTransferProgress& p) {
    if (!fForeground || p.taskId != fForeground.id) return;
    // Going from position 3 to 2 prints the new queue text. Going to 0 only records the start, and
    // drawing begins with the next report.
    if (p.queuePosition != fLastPosition) {
        fLastPosition = p.queuePosition;
        if (p.queuePosition) {
            EndBar();
            fOut.Out(CliCommandLine::OneLine(p.text));
        }
        return;
    }
    // Still waiting at the same position, or no size to take a percentage of.
    if (p.queuePosition || p.total == 0) return;
    DrawBar(p, false);
}

void CliFilesFrontEnd::TransferEnded(const SMyTransferResult& result) {
    if (fForeground && result.taskId == fForeground.id) {
        EndBar();
        // The handle is emptied and the callback moved out before it is called, so that the
        // callback can itself set the next foreground transfer without losing it afterwards.
        fForeground = {};
        if (std::function<void(const SMyTransferResult&)> ended = std::move(fOnForegroundEnded))
            ended(result);
    } else if (result.ok) {
        fOut.Out(
            result.upload
                ? QStringLiteral("Uploaded \u201C%1\u201D.").arg(CliCommandLine::OneLine(result.name))
                : QStringLiteral("Downloaded \u201C%1\u201D to %2")
                      .arg(CliCommandLine::OneLine(result.name), CliCommandLine::OneLine(result.localPath)));
    } else {
        ++fBackgroundFailures;
        fOut.Err(QStringLiteral("%1 of \u201C%2\u201D failed: %3")
                     .arg(result.upload ? QStringLiteral("Upload") : QStringLiteral("Download"),
                          CliCommandLine::OneLine(result.name), result.error));
    }
    // By now the ended transfer is no longer the foreground; a handle found there was set by the
    // callback above.
    if (onAnyEnded) onAnyEnded(result);
}

void CliFilesFrontEnd::OpenLocal(const QString& path) {
    (void)path;
}
