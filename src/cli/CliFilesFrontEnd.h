#pragma once
// The terminal client's side of the files feature: listings and information are handed to the running
// command, questions are answered by what the command line asked for, and a transfer shows its progress:
// on a terminal a bar redrawn in place (size, speed, time left), otherwise a plain line every tenth.

#include "client/CMyTask.h"
#include "files/FilesFrontEnd.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <map>

class CliFrontEnd;

class CliFilesFrontEnd : public CMyFilesFrontEnd {
public:
    explicit CliFilesFrontEnd(CliFrontEnd& out);

    // The transfer the running command waits for: its progress is drawn and its end goes to `onEnded`
    // instead of being printed. Other transfers (queued in the background) print one line when they end.
    void SetForeground(CMyTaskHandle task, std::function<void(const SMyTransferResult&)> onEnded);
    void ClearForeground();
    CMyTaskHandle Foreground() const { return fForeground; }
    // Called when any transfer ends (after the line or the foreground callback).
    std::function<void(const SMyTransferResult&)> onAnyEnded;
    // Background transfers that failed since the count was last taken.
    int TakeBackgroundFailures();

    // How many listings of a folder were shown so far (a new one shows that the folder was listed).
    int ListingCount(const QByteArray& path) const;
    // The last get-info reply.
    const SMyFileInfo& LastInfo() const { return fInfo; }
    int InfoCount() const { return fInfoCount; }
    // A text the core showed about the command, such as an alias that cannot be downloaded.
    QString refusal;
    // The folder a start-up location showed last (null when none since it was cleared), and the row of
    // the item it named there (-1 when it named none).
    QByteArray startupFolder;
    int startupRow = -1;

    // The size text of the bar and of `transfers`: "512 B", "1.5 KB", "12.0 MB", "1.00 GB".
    static QString SizeText(uint64_t bytes);
    // "1:05", "1:02:03"; "?" when unknown.
    static QString TimeText(uint32_t seconds, bool known);
    // The bar line for a terminal of `width` columns (without the carriage return).
    static QString BarLine(const SMyTransferProgress& p, int width);

    // CMyFilesFrontEnd
    void ShowListing(const QByteArray& path, CMyFileListModel& model) override;
    void ShowStartupListing(const QByteArray& path, CMyFileListModel& model) override;
    void SelectListingItem(const QByteArray& path, int row) override;
    void ShowFileInfo(const SMyFileInfo& info) override;
    int AskResumeDownload(const QString& name) override;
    int AskResumeUpload(const QString& name) override;
    int ConfirmDelete(const QString& name, bool isFolder) override;
    void ShowCannotDownloadAlias(const QString& name) override;
    bool AskNewFolderName(QString& name) override;
    bool ChooseUploadFile(const QString& startFolder, QString& file) override;
    bool ChooseSaveAs(const QString& folder, const QString& suggested, bool isFolder, QString& chosen,
                      bool& replace) override;
    void TransferProgress(const SMyTransferProgress& progress) override;
    void TransferEnded(const SMyTransferResult& result) override;
    void OpenLocal(const QString& path) override;
    // Kept transfers are taken up by the "resume" command, never by a question that would stop a script:
    // they are left for later.
    int AskResumeKept(const QString& serverName, int count) override {
        (void)serverName;
        (void)count;
        return 0;
    }

private:
    void DrawBar(const SMyTransferProgress& p, bool force);
    void EndBar();

    CliFrontEnd& fOut;
    const bool fTerminal;
    CMyTaskHandle fForeground;
    std::function<void(const SMyTransferResult&)> fOnForegroundEnded;
    std::map<QByteArray, int> fListings;
    SMyFileInfo fInfo;
    int fInfoCount = 0;
    int fBackgroundFailures = 0;
    // The progress shown for the foreground transfer.
    bool fBarShown = false;
    QElapsedTimer fBarClock;
    int fLastTenth = -1;
    uint32_t fLastPosition = 0;
};
