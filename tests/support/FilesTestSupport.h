/*
 * Lets a test play the user while the real files code talks to a scripted peer. The front end
 * writes many of its calls down as strings and keeps infos, progress and results as values;
 * questions take their replies from two queues, one of numbers and one of texts, that the test
 * fills before it triggers the action. The session joins this front end to a running application,
 * and its accessors lead to the parts a test drives. A test typically queues answers, starts a
 * transfer, waits for it to end and then reads what was recorded.
 */
#pragma once
// A files front end that records every call and answers from a script, and a session logged in to the
// test peer's scripted server whose port + 1 is the peer's raw transfer end.

#include "peer/TransferPeer.h"
#include "support/SessionTestSupport.h"

#include "client/MacText.h"
#include "files/CMyFiles.h"
#include "files/FilesFrontEnd.h"
#include "files/UFileSys.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class ScriptedFilesFrontEnd : public CMyFilesFrontEnd {
public:
    QStringList calls;
    std::deque<int> answers; // default 1
    std::deque<QString> texts;
    std::vector<SMyTransferResult> ended;
    std::vector<SMyFileInfo> infos;
    std::vector<SMyTransferProgress> progress;
    int listings = 0;

    // With only 2 queued, the first question gets 2 and later ones get 1.
    int Next() {
        if (answers.empty()) return 1;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    // An empty queue gives an empty string, which the two file choosers below report as a
    // cancelled dialog.
    QString NextText() {
        if (texts.empty()) return {};
        QString t = texts.front();
        texts.pop_front();
        return t;
    }

    void ShowListing(const QByteArray& path, CMyFileListModel& model) override {
        ++listings;
        // The path is logged as hex so that arbitrary bytes stay readable; an empty path with two
        // rows gives Listing||2.
        calls << QStringLiteral("Listing|%1|%2").arg(QString::fromLatin1(path.toHex())).arg(model.rowCount());
    }
    void ShowStartupListing(const QByteArray& path, CMyFileListModel&) override {
        calls << QStringLiteral("ShowStartup|") + MacToQString(UFileSys::GetPathTargetName(path));
    }
    void SelectListingItem(const QByteArray&, int row) override {
        calls << QStringLiteral("Select|%1").arg(row);
    }
    void ShowFileInfo(const SMyFileInfo& info) override { infos.push_back(info); }
    int AskResumeDownload(const QString& name) override {
        calls << QStringLiteral("Box|133|") + name;
        return Next();
    }
    int AskResumeUpload(const QString& name) override {
        calls << QStringLiteral("Box|134|") + name;
        return Next();
    }
    int ConfirmDelete(const QString& name, bool isFolder) override {
        // The name is filled in last, so a percent sign inside it is not taken for a placeholder.
        calls << QStringLiteral("Box|%1|%2").arg(isFolder ? 147 : 140).arg(name);
        return Next();
    }
    void ShowCannotDownloadAlias(const QString& name) override { calls << QStringLiteral("Box|148|") + name; }
    bool AskNewFolderName(QString& name) override {
        // Uses one entry of each queue, and the name is overwritten even when the answer then
        // refuses.
        name = NextText();
        return Next() == 1;
    }
    bool ChooseUploadFile(const QString&, QString& file) override {
        file = NextText();
        return !file.isEmpty();
    }
    // Whether the save dialog's user agrees to replace an existing file it names.
    bool agreeToReplace = false;
    // Takes no number from the answers: the text alone decides. Replacing is reported only if the
    // chosen file exists at this moment and the test has agreed to it.
    bool ChooseSaveAs(const QString&, const QString& suggested, bool, QString& chosen,
                      bool& replace) override {
        calls << QStringLiteral("SaveAs|") + suggested;
        chosen = NextText();
        replace = agreeToReplace && QFileInfo::exists(chosen);
        return !chosen.isEmpty();
    }
    void TransferProgress(const SMyTransferProgress& p) override { progress.push_back(p); }
    void TransferEnded(const SMyTransferResult& r) override { ended.push_back(r); }
    void OpenLocal(const QString& path) override { calls << QStringLiteral("Open|") + path; }
};

// The destructor unregisters the front end and destroys the fixture first, so the application is
// gone before the members it uses.
struct FilesSession {
    std::unique_ptr<SessionFixture> f;
    std::unique_ptr<ScriptedServer> server;
    TransferPeer transfer;
    ScriptedFilesFrontEnd fe;
    QTemporaryDir downloads;
    // Answers the file transactions after login.
    std::function<void(const STestTransaction&)> onFileTransaction;

    explicit FilesSession(uint16_t version = 190);
    ~FilesSession();
    CMyApplication& App() { return *f->app; }
    CMyFiles& Files() { return f->app->Files(); }
    QString Downloaded(const QString& name) const { return downloads.filePath(name); }
    // Gives the user exactly these privilege bits.
    void SetAccess(std::initializer_list<unsigned> bits);
    // Runs until a transfer has ended (or the time is up).
    bool WaitEnded(size_t count = 1, int ms = 10000);
};
