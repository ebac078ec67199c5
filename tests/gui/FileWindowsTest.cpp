// The file windows against a real file area: each window kind lists nested folders and goes back; Get
// Info renames and comments; New Folder and Delete; local files dropped onto a window upload; items
// dragged onto a folder move; a download's task row; file commands only act on a file window in front.
#include "GuiTestSupport.h"

#include "client/CMyTaskListView.h"
#include "client/Prefs.h"
#include "files/CMyFiles.h"
#include "files/UFileSys.h"
#include "peer/VantrelServer.h"
#include "platform/ClientHome.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/MessageWindows.h"
#include "ui/files/CMyFileDrag.h"
#include "ui/files/CMyFileInfoWin.h"
#include "ui/files/CMyFileTableModel.h"
#include "ui/files/CMyFileWindows.h"
#include "ui/files/CMyNewFolderWin.h"
#include "ui/files/CMyQtFilesFrontEnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTest>

namespace {

// Builds a path the way the program stores it by adding one level after the other. Path({"Docs",
// "Sub"}) starts empty, adds Docs and then Sub; an empty list gives the empty path, which stands
// for the root.
QByteArray Path(std::initializer_list<const char*> levels) {
    QByteArray path;
    for (const char* level : levels)
        path = UFileSys::MakePathData(path, level);
    return path;
}

// The expected side of a comparison with Shown() or Listed(). Order counts, so the names are
// written in the order the view sorts them.
QStringList Names(std::initializer_list<const char*> names) {
    QStringList out;
    for (const char* name : names)
        out << QString::fromUtf8(name);
    return out;
}

// Runs the program against a second server, `files`, whose file area is a temporary folder. Tests
// can therefore check both ends: what a window shows, and through At() what really lies on the
// disk.
class FileWindows : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(areaDir.isValid());
        root = areaDir.filePath(QStringLiteral("area"));
        // The area is filled before the server starts. This first call also creates the `area`
        // folder itself.
        Write(QStringLiteral("Docs/Sub/deep.txt"), "deep");
        Write(QStringLiteral("Docs/readme.txt"), "read me");
        Write(QStringLiteral("song.mp3"), QByteArray(1000, 'm'));
        ServerConfig config;
        config.root = root;
        // No agreement, so DoConnect alone logs in and no window has to be answered first.
        config.agreement.reset();
        ServerAccount admin;
        admin.login = "admin";
        admin.password = "pw";
        admin.name = "Admin";
        // The admin account may do everything; Login() uses it, and the accounts added below serve
        // the test of refused uploads.
        ASSERT_TRUE(VantrelServer::ParsePrivileges("all", admin.access));
        config.accounts.push_back(admin);
        // Accounts that may download but upload only folders (anywhere), or nothing.
        for (const auto& [login, privileges] : {std::pair{"reader", "2"}, std::pair{"folders", "2,25,38"}}) {
            ServerAccount account;
            account.login = login;
            account.password = "pw";
            account.name = login;
            ASSERT_TRUE(VantrelServer::ParsePrivileges(privileges, account.access));
            config.accounts.push_back(account);
        }
        files = std::make_unique<VantrelServer>(config);
        // The server reports here what is wrong with its file area. Checked before listening, so
        // that a bad area fails in the setup and not as a timeout in some test.
        ASSERT_TRUE(files->FileAreaProblem().isEmpty());
        ASSERT_TRUE(files->Listen(0, QHostAddress::LocalHost));
    }
    void TearDown() override {
        // The program is taken down first, while its server is still there, and the server after
        // it.
        GuiTest::TearDown();
        files.reset();
    }

    // Creates missing folders on the way, so Write("Docs/Sub/deep.txt") makes Docs and Sub too.
    // The file is closed when the function returns, and its bytes are then on hand for the server.
    void Write(const QString& relative, const QByteArray& bytes) {
        const QString at = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(at).absolutePath());
        QFile file(at);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString At(const QString& relative) const { return root + QLatin1Char('/') + relative; }

    // Can be called again within a test after a disconnect: the program is started only the first
    // time. The style is 0 for the list, 1 for the tree and 2 for the explorer, and counts for
    // windows opened afterwards.
    void Login(int style) {
        if (!app) StartProgram();
        app->Prefs().Options().filesWindowStyle = uint8_t(style);
        const QByteArray address = "127.0.0.1:" + QByteArray::number(files->Port());
        app->DoConnect(address, {}, "admin", "pw", false, false, false);
        // Being connected is not enough: the commands depend on the account's privileges, so the
        // wait lasts until those are known as well.
        ASSERT_TRUE(
            WaitFor([&] { return app->IsConnected() && app->HasFolderPriv(FilePriv::kCreateFolders); }));
    }
    CMyQtFilesFrontEnd& Ui() { return *frontEnd->Files(); }
    // Opens the root window with the Files command and looks it up by its empty path. The result
    // is null if none opened, which the tests check before using it.
    CMyFileWin* OpenRoot() {
        frontEnd->KeyCommand(1006);
        CMyFileWin* win = Ui().FindFileWindow({});
        return win;
    }
    // The names the listing of `path` holds, once the core has it.
    QStringList Listed(const QByteArray& path) {
        // Asks the program's own listing and not a view. The result is empty for an empty folder
        // and also while no listing has arrived, so tests wait for a name they expect.
        QStringList names;
        if (CMyFileListModel* m = app->Files().FindFolder(path))
            for (const SMyFileItem& item : m->Items())
                names << QString::fromLatin1(item.name);
        return names;
    }
    // Rows a list view shows, as names.
    static QStringList Shown(QAbstractItemModel* model, const QModelIndex& parent = {}) {
        // The first column's text in the order of the rows, one level deep. For a tree, `parent`
        // chooses whose children are read.
        QStringList names;
        for (int r = 0; r < model->rowCount(parent); ++r)
            names << model->index(r, 0, parent).data().toString();
        return names;
    }
    // Lets a test pass a plain literal; the work is done in the overload below.
    static QModelIndex Row(QAbstractItemModel* model, const char* name, const QModelIndex& parent = {}) {
        return Row(model, QString::fromUtf8(name), parent);
    }
    static QModelIndex Row(QAbstractItemModel* model, const QString& name, const QModelIndex& parent = {}) {
        // Gives the first row of that name, or an invalid index. An invalid `parent` means the top
        // level, so Row(m, "Sub", Row(m, "Docs")) searches the top level for as long as Docs is
        // not listed.
        for (int r = 0; r < model->rowCount(parent); ++r)
            if (model->index(r, 0, parent).data().toString() == name) return model->index(r, 0, parent);
        return {};
    }
    static void Select(QTreeView* view, const QString& name, const QModelIndex& parent = {}) {
        const QModelIndex index = Row(view->model(), name, parent);
        ASSERT_TRUE(index.isValid()) << name.toStdString();
        // Makes the row current and selects it alone, across all columns. Keys go to the current
        // row and commands to the selection, so both are needed.
        view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
    }
    // What the view reports of a drop at `at` (the window's folder for an invalid index).
    static void Drop(CMyFileView* view, QMimeData* mime, const QModelIndex& at) {
        // The signals are emitted directly, which spares the test a real drag. Data that carries
        // the program's own item format counts as a move of items; anything else is taken as local
        // files.
        if (mime->hasFormat(QString::fromLatin1(CMyFileTableModel::kMimeType)))
            emit view->ItemsDropped(at, mime->data(QString::fromLatin1(CMyFileTableModel::kMimeType)), {});
        else
            emit view->LocalFilesDropped(at, mime->urls());
        // Drop() takes over the data, so callers pass a fresh object and do not touch it
        // afterwards.
        delete mime;
    }

    // Declared before `files`, so the folder is removed only after the server that uses it is
    // gone.
    QTemporaryDir areaDir;
    QString root;
    std::unique_ptr<VantrelServer> files;
};

TEST_F(FileWindows, EachKindListsNestedFoldersAndGoesBack) {
    // One program goes through all three kinds, so each round must end disconnected with its
    // windows closed.
    for (int style : {0, 1, 2}) {
        SCOPED_TRACE(style);
        Login(style);
        CMyFileWin* win = OpenRoot();
        ASSERT_NE(win, nullptr);
        // Shows that the option chose the kind; the branches below then go by the window's real
        // type.
        EXPECT_EQ(int(win->Style()), style);
        EXPECT_EQ(win->windowTitle(), QStringLiteral("Files"));
        if (auto* list = qobject_cast<CMyFileListWin*>(win)) {
            QAbstractItemModel* m = list->View()->model();
            ASSERT_TRUE(WaitFor([&] { return Shown(m).contains(QStringLiteral("Docs")); }));
            EXPECT_EQ(Shown(m), Names({"Docs", "song.mp3"}));
            // Opening a folder points the window at it; Go Back returns.
            QTest::mouseDClick(list->View()->viewport(), Qt::LeftButton, {},
                               list->View()->visualRect(Row(m, QStringLiteral("Docs"))).center());
            // Names are sorted without regard to case: by character code "Sub" would come before
            // "readme.txt".
            ASSERT_TRUE(WaitFor([&] { return Shown(m) == Names({"readme.txt", "Sub"}); }));
            EXPECT_EQ(win->windowTitle(), QStringLiteral("Docs"));
            Select(list->View(), QStringLiteral("Sub"));
            // Return has to open the current folder just as the double click did.
            QTest::keyClick(list->View(), Qt::Key_Return);
            ASSERT_TRUE(WaitFor([&] { return Shown(m) == Names({"deep.txt"}); }));
            // Go Back acts on the file window in front, so this one is brought there before the
            // command.
            frontEnd->BringToFront(win);
            frontEnd->KeyCommand(1109);
            ASSERT_TRUE(WaitFor([&] { return Shown(m) == Names({"readme.txt", "Sub"}); }));
            // Back one level from Sub, not all the way to the root.
            EXPECT_EQ(win->Path(), Path({"Docs"}));
        } else if (auto* tree = qobject_cast<CMyFileTreeWin*>(win)) {
            QStandardItemModel* m = tree->Tree()->Model();
            ASSERT_TRUE(WaitFor([&] { return Shown(m) == Names({"Docs", "song.mp3"}); }));
            // Expanding a row makes the program fetch that folder's listing; its children appear
            // only after the reply.
            tree->Tree()->View()->expand(Row(m, QStringLiteral("Docs")));
            ASSERT_TRUE(WaitFor([&] { return Row(m, "Sub", Row(m, "Docs")).isValid(); }));
            EXPECT_EQ(Shown(m, Row(m, "Docs")), Names({"readme.txt", "Sub"}));
            // The indexes are looked up anew for each step, since the rows may have changed with
            // the listing that came in.
            tree->Tree()->View()->expand(Row(m, "Sub", Row(m, "Docs")));
            ASSERT_TRUE(
                WaitFor([&] { return Shown(m, Row(m, "Sub", Row(m, "Docs"))) == Names({"deep.txt"}); }));
            // The tree counts what it lists.
            EXPECT_EQ(Row(m, "Sub", Row(m, "Docs")).siblingAtColumn(1).data().toString(),
                      QStringLiteral("(1)"));
        } else {
            auto* expl = qobject_cast<CMyFileExplWin*>(win);
            ASSERT_NE(expl, nullptr);
            QStandardItemModel* t = expl->Tree()->Model();
            QAbstractItemModel* l = expl->List()->model();
            // The explorer's tree has a single row for the root, and the folders hang below it,
            // unlike the tree window, which lists them at the top level.
            const QModelIndex top = t->index(0, 0);
            // Folders in the tree, the selected folder's files in the list.
            ASSERT_TRUE(WaitFor([&] { return Shown(t, top) == Names({"Docs"}); }));
            // The list shows folders and files alike, while the tree beside it leaves out
            // song.mp3.
            ASSERT_TRUE(WaitFor([&] { return Shown(l) == Names({"Docs", "song.mp3"}); }));
            Select(expl->Tree()->View(), QStringLiteral("Docs"), top);
            ASSERT_TRUE(WaitFor([&] { return Shown(l) == Names({"readme.txt", "Sub"}); }));
            // After an arrow key the list waits a moment before following the tree.
            QTest::keyClick(expl->Tree()->View(), Qt::Key_Up);
            // No events are processed between the key and this line, so the list still has to show
            // Docs. The wait after it covers the delayed change to the root's content.
            EXPECT_EQ(Shown(l), Names({"readme.txt", "Sub"}));
            ASSERT_TRUE(WaitFor([&] { return Shown(l) == Names({"Docs", "song.mp3"}); }));
        }
        // Ending the connection closes the file windows.
        QPointer<CMyFileWin> guard(win);
        app->DoDisconnect();
        // A closed window may be deleted already or only marked as disposed, depending on how far
        // the event loop has come; either will do.
        ASSERT_TRUE(WaitFor([&] { return !guard || guard->IsDisposed(); }));
        EXPECT_TRUE(Ui().FileWindows().isEmpty());
        // The next round logs in again and has to start from a connection that is really down.
        ASSERT_TRUE(WaitFor([&] { return !app->IsConnected(); }));
    }
}

TEST_F(FileWindows, GetInfoRenamesAndCommentsAndTheListingFollows) {
    Login(0);
    auto* win = qobject_cast<CMyFileListWin*>(OpenRoot());
    ASSERT_NE(win, nullptr);
    // Waits for the program's listing; the row can be selected only once it is there.
    ASSERT_TRUE(WaitFor([&] { return Listed({}).contains(QStringLiteral("song.mp3")); }));
    Select(win->View(), QStringLiteral("song.mp3"));
    // The Get Info command for the selected row; the window it opens appears in InfoWindows().
    frontEnd->WindowHit(1025, 1, {}, win);
    ASSERT_TRUE(WaitFor([&] { return !Ui().InfoWindows().isEmpty(); }));
    CMyFileInfoWin* info = Ui().InfoWindows().constFirst();
    EXPECT_EQ(info->windowTitle(), QStringLiteral("song.mp3"));
    EXPECT_TRUE(info->Values()->text().contains(QStringLiteral("(1000 bytes)")))
        << info->Values()->text().toStdString();
    info->NameField()->setText(QStringLiteral("tune.mp3"));
    // setText() does not emit textEdited, which Qt reserves for typing, so the test sends it
    // itself to have the name count as changed by the user.
    emit info->NameField()->textEdited(QStringLiteral("tune.mp3"));
    info->CommentField()->setPlainText(QStringLiteral("a good tune"));
    // Save closes the window and may delete it, so from here on it is looked at only through the
    // guard.
    QPointer<CMyFileInfoWin> guard(info);
    FindButton(info, QStringLiteral("Save"))->click();
    ASSERT_TRUE(WaitFor([&] { return !guard || guard->IsDisposed(); }));
    // Checked on the server's disk: the rename has to reach the file, not just the window.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(At(QStringLiteral("tune.mp3"))); }));
    // The folder was marked changed; Refresh lists it anew.
    frontEnd->WindowHit(1027, 1, {}, win);
    ASSERT_TRUE(WaitFor([&] { return Shown(win->View()->model()) == Names({"Docs", "tune.mp3"}); }));
    Select(win->View(), QStringLiteral("tune.mp3"));
    frontEnd->WindowHit(1025, 1, {}, win);
    // The title is part of the condition, so that the wait ends on the renamed item's window and
    // not on some other one. Its comment then comes from the server, which shows that it was
    // stored and followed the new name.
    ASSERT_TRUE(WaitFor([&] {
        return !Ui().InfoWindows().isEmpty() &&
               Ui().InfoWindows().constFirst()->windowTitle() == QLatin1String("tune.mp3");
    }));
    EXPECT_EQ(Ui().InfoWindows().constFirst()->CommentField()->toPlainText(), QStringLiteral("a good tune"));
}

TEST_F(FileWindows, NewFolderAndDelete) {
    Login(0);
    auto* win = qobject_cast<CMyFileListWin*>(OpenRoot());
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Listed({}).contains(QStringLiteral("Docs")); }));
    QString title;
    // Prepared before the command, which does not return until the dialog is closed.
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CMyNewFolderWin*>(modal);
        if (!dialog) return;
        title = dialog->windowTitle();
        // Create stays off until there is a name.
        EXPECT_EQ(FindButton(dialog, QStringLiteral("Create")), nullptr);
        // FindButton gives nothing for a button that is disabled. Entering a name enables Create,
        // and the next line can then find it.
        dialog->NameField()->setText(QStringLiteral("Fresh"));
        FindButton(dialog, QStringLiteral("Create"))->click();
    });
    frontEnd->WindowHit(1105, 1, {}, win);
    // The title can be checked at once, as the dialog has run and closed within the command.
    EXPECT_EQ(title, QStringLiteral("Create Folder"));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(At(QStringLiteral("Fresh"))).isDir(); }));
    // The open window does not pick up the new folder by itself here; the Refresh command fetches
    // the listing again.
    frontEnd->WindowHit(1027, 1, {}, win);
    ASSERT_TRUE(WaitFor([&] { return Shown(win->View()->model()).contains(QStringLiteral("Fresh")); }));

    // Cancelling the confirmation keeps the file; Delete removes it.
    Select(win->View(), QStringLiteral("song.mp3"));
    AnswerModal(QStringLiteral("Cancel"));
    frontEnd->WindowHit(1102, 1, {}, win);
    // Time for a deletion to happen in spite of Cancel, before the file is looked for.
    Pump(200);
    EXPECT_TRUE(QFile::exists(At(QStringLiteral("song.mp3"))));
    // The same command again with the other answer, so that only the button makes the difference.
    AnswerModal(QStringLiteral("Delete"), &title);
    frontEnd->WindowHit(1102, 1, {}, win);
    EXPECT_EQ(title, QStringLiteral("Delete File"));
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(At(QStringLiteral("song.mp3"))); }));
}

TEST_F(FileWindows, DroppedLocalFileUploadsAndDraggedItemMovesIntoAFolder) {
    Login(0);
    auto* win = qobject_cast<CMyFileListWin*>(OpenRoot());
    ASSERT_NE(win, nullptr);
    QAbstractItemModel* m = win->View()->model();
    ASSERT_TRUE(WaitFor([&] { return Shown(m).contains(QStringLiteral("Docs")); }));

    // A local file dropped onto the folder row goes into that folder.
    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("dropped.txt"));
    {
        // The block closes the file, so that all 70000 bytes are written before the upload reads
        // it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(70000, 'd'));
    }
    // Not deleted here, as Drop() does that.
    auto* urls = new QMimeData;
    urls->setUrls({QUrl::fromLocalFile(file)});
    Drop(win->View(), urls, Row(m, QStringLiteral("Docs")));
    // Waits for the full size, since a file that merely exists may still be growing.
    ASSERT_TRUE(
        WaitFor([&] { return QFileInfo(At(QStringLiteral("Docs/dropped.txt"))).size() == 70000; }, 15000));

    // Our own item dragged onto a folder row moves there.
    const QModelIndex song = Row(m, QStringLiteral("song.mp3"));
    // The model packs the row in the program's own format, just as it would for a real drag;
    // Drop() then takes the branch for items.
    QMimeData* items = m->mimeData({song});
    ASSERT_NE(items, nullptr);
    Drop(win->View(), items, Row(m, QStringLiteral("Docs")));
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(At(QStringLiteral("Docs/song.mp3"))); }));
    // Together with the line above this tells a move from a copy: the file is in the new place and
    // gone from the old one.
    EXPECT_FALSE(QFile::exists(At(QStringLiteral("song.mp3"))));
}

TEST_F(FileWindows, DownloadRowShowsProgressAndGoesWhenDone) {
    // Six megabytes, so that the transfer runs long enough for its progress to be seen. Written
    // before the login, so the first listing already has it.
    Write(QStringLiteral("big.bin"), QByteArray(6 * 1024 * 1024, 'b'));
    Login(0);
    auto* win = qobject_cast<CMyFileListWin*>(OpenRoot());
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Shown(win->View()->model()).contains(QStringLiteral("big.bin")); }));
    Select(win->View(), QStringLiteral("big.bin"));
    CMyTaskListView& tasks = app->GetTaskListView();
    // The largest maximum the row has reported. It is collected during the transfer because the
    // row is gone afterwards.
    int mostMax = 0;
    QString text;
    frontEnd->WindowHit(1100, 1, {}, win);
    // The task's row is there as soon as the command returns, before any data has come.
    ASSERT_GE(tasks.rowCount(), 1);
    ASSERT_TRUE(WaitFor(
        [&] {
            // The condition also takes the samples: every time WaitFor tries it, the rows are
            // searched for the one that names the file. The wait itself ends when the local file
            // has its full size.
            for (int r = 0; r < tasks.rowCount(); ++r) {
                const QModelIndex i = tasks.index(r);
                if (i.data(CMyTaskListView::TextRole).toString().contains(QStringLiteral("big.bin"))) {
                    mostMax = std::max(mostMax, i.data(CMyTaskListView::ProgressMaximumRole).toInt());
                    text = i.data(CMyTaskListView::TextRole).toString();
                }
            }
            return QFileInfo(QDir(ClientHome::DownloadsFolder()).filePath(QStringLiteral("big.bin")))
                       .size() == 6 * 1024 * 1024;
        },
        30000));
    EXPECT_GT(mostMax, 0) << text.toStdString();
    // The row goes a little after the last byte, hence a wait of its own.
    ASSERT_TRUE(WaitFor([&] { return tasks.rowCount() == 0; }));
}

TEST_F(FileWindows, FileCommandsDoNothingWhenAChatWindowIsInFront) {
    Login(0);
    auto* win = qobject_cast<CMyFileListWin*>(OpenRoot());
    ASSERT_NE(win, nullptr);
    QAbstractItemModel* m = win->View()->model();
    ASSERT_TRUE(WaitFor([&] { return Shown(m).contains(QStringLiteral("Docs")); }));
    // One folder down, so that Go Back has somewhere to go; at the root it would change nothing
    // and the test would prove nothing.
    QTest::mouseDClick(win->View()->viewport(), Qt::LeftButton, {},
                       win->View()->visualRect(Row(m, QStringLiteral("Docs"))).center());
    ASSERT_TRUE(WaitFor([&] { return Shown(m).contains(QStringLiteral("Sub")); }));
    frontEnd->ShowLastingWindow(frontEnd->ChatWindow());
    frontEnd->ChatWindow()->activateWindow();
    // The command goes by the active window, so the chat window has to be active before the key is
    // sent.
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == frontEnd->ChatWindow(); }));
    frontEnd->KeyCommand(1109); // Go Back
    // Time for a wrong step back to show before the path is checked.
    Pump(200);
    EXPECT_EQ(win->Path(), Path({"Docs"}));
    // With the file window in front again, Go Back acts.
    win->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == win; }));
    frontEnd->KeyCommand(1109);
    // The root may be written as an empty path or as one with zero levels, and both are accepted.
    ASSERT_TRUE(
        WaitFor([&] { return win->Path().isEmpty() || UFileSys::GetPathLevelCount(win->Path()) == 0; }));
}

} // namespace

namespace {

TEST_F(FileWindows, StartupLocationOpensTheFolderWithTheItemSelected) {
    Login(0);
    // A location is plain text with slashes. Its last part is a file here, so the folder before it
    // is opened and the file becomes the current row.
    app->Files().OpenStartupLocation("Docs/readme.txt");
    ASSERT_TRUE(WaitFor([&] { return Ui().FindFileWindow(Path({"Docs"})) != nullptr; }));
    auto* win = qobject_cast<CMyFileListWin*>(Ui().FindFileWindow(Path({"Docs"})));
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), QStringLiteral("Docs"));
    // The window opens before its listing is in, so the row can become current only later.
    ASSERT_TRUE(WaitFor(
        [&] { return win->View()->currentIndex().data().toString() == QLatin1String("readme.txt"); }));
    // The whole folder is listed, not just the item asked for.
    EXPECT_EQ(Shown(win->View()->model()), Names({"readme.txt", "Sub"}));
}

} // namespace

namespace {

// A location of three levels whose last one is a file: the folder holding it opens with the file picked.
TEST_F(FileWindows, StartupLocationOfAFileTwoFoldersDownPicksItInItsFolder) {
    Login(0);
    // This time with a leading slash, which must not count as a level of its own: the window that
    // opens is that of Docs and Sub.
    app->Files().OpenStartupLocation("/Docs/Sub/deep.txt");
    ASSERT_TRUE(WaitFor([&] { return Ui().FindFileWindow(Path({"Docs", "Sub"})) != nullptr; }));
    auto* win = qobject_cast<CMyFileListWin*>(Ui().FindFileWindow(Path({"Docs", "Sub"})));
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), QStringLiteral("Sub"));
    ASSERT_TRUE(
        WaitFor([&] { return win->View()->currentIndex().data().toString() == QLatin1String("deep.txt"); }));
}

// Local items dropped without the privilege to upload them: one refusal for the whole drop, never one per
// item, and the items that may go still do.
TEST_F(FileWindows, ADropWithoutUploadPrivilegesIsRefusedOncePerDrop) {
    // Only the program is started. Each case below logs in with its own account, which Login()
    // cannot do.
    StartProgram();
    QTemporaryDir local;
    QStringList dropped;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        QFile f(local.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("text");
        dropped << f.fileName();
    }
    // The fourth item is a folder with a file in it: the "folders" account may upload it, while
    // loose files are refused.
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("Pack")));
    {
        QFile f(local.filePath(QStringLiteral("Pack/inside.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("inside");
    }
    dropped << local.filePath(QStringLiteral("Pack"));
    QList<QUrl> urls;
    for (const QString& file : dropped)
        urls << QUrl::fromLocalFile(file);
    // Texts of the message windows on screen at the moment, one entry for each window, so that
    // several refusals would show as several entries.
    const auto messages = [] {
        QStringList texts;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<CMyMessageWin*>(w); m && m->isVisible()) texts << m->MessageText();
        return texts;
    };
    // The same drop for two accounts: one may upload nothing, the other only folders. `folderGoes`
    // tells whether Pack has to arrive, and the wording of the refusal differs accordingly.
    const struct {
        const char* login;
        const char* refusal;
        bool folderGoes;
    } cases[] = {{"reader", "You are not allowed to upload.", false},
                 {"folders", "You are not allowed to upload files.", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login);
        // Messages of the round before are closed first, as they would be counted with those of
        // this one.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<CMyMessageWin*>(w); m && m->isVisible()) m->ForceClose();
        if (app->IsConnected()) app->KillTasksAndDisconnect();
        app->DoConnect("127.0.0.1:" + QByteArray::number(files->Port()), {}, c.login, "pw", false, false,
                       false);
        // Waits for the privilege to download, which both accounts have. The one Login() waits for
        // is missing from "reader", and that wait would run out.
        ASSERT_TRUE(
            WaitFor([&] { return app->IsConnected() && app->HasFolderPriv(FilePriv::kDownloadFiles); }));
        Ui().UploadDropped({}, urls);
        ASSERT_TRUE(WaitFor([&] { return !messages().isEmpty(); }));
        // Gives further refusals time to appear before they are counted: by waiting for the
        // folder's upload where there is one, and by a fixed pause where nothing is sent.
        if (c.folderGoes)
            EXPECT_TRUE(WaitFor([&] { return QFile::exists(At(QStringLiteral("Pack/inside.txt"))); }, 15000));
        else
            Pump(300);
        // Compares the whole list, so a second refusal fails the test just as a wrong text does.
        EXPECT_EQ(messages(), QStringList{QString::fromLatin1(c.refusal)});
        for (const char* name : {"one.txt", "two.txt", "three.txt"})
            EXPECT_FALSE(QFile::exists(At(QString::fromLatin1(name))));
    }
}

// The save dialog of a download names what it saves.
TEST_F(FileWindows, TheSaveDialogIsTitledForAFileOrAFolder) {
    // The dialog is local, so no login is needed.
    StartProgram();
    QTemporaryDir local;
    for (const bool isFolder : {false, true}) {
        QString title;
        WhenModal([&](QWidget* modal) {
            title = modal->windowTitle();
            // Rejecting the dialog makes ChooseSaveAs return false, and nothing is saved.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        });
        QString chosen;
        bool replace = false;
        EXPECT_FALSE(Ui().ChooseSaveAs(local.path(), QStringLiteral("Pack"), isFolder, chosen, replace));
        EXPECT_EQ(title, isFolder ? QStringLiteral("Save Folder As:") : QStringLiteral("Save File As:"));
    }
}

// A changed files style closes the open file windows, as a changed news style closes the news windows;
// the Files key then opens the new kind.
TEST_F(FileWindows, ChangingTheFilesStyleClosesTheFileWindows) {
    Login(0);
    // Inside this test the name hides the fixture's `root`. It is a QPointer because the window
    // may be deleted once the style changes.
    QPointer<CMyFileWin> root = OpenRoot();
    ASSERT_NE(root, nullptr);
    // A second window in another folder, to show that every open one closes and not just the one
    // in front.
    QPointer<CMyFileWin> docs = Ui().OpenFileWindow(Path({"Docs"}));
    ASSERT_NE(docs, nullptr);
    WhenModal([](QWidget* modal) {
        // The radio button is searched for within the group titled "Files", since another group of
        // the dialog may have one with the same text.
        QRadioButton* tree = nullptr;
        for (QGroupBox* box : modal->findChildren<QGroupBox*>())
            if (box->title() == QStringLiteral("Files"))
                for (QRadioButton* radio : box->findChildren<QRadioButton*>())
                    if (radio->text() == QStringLiteral("Tree")) tree = radio;
        ASSERT_NE(tree, nullptr);
        tree->setChecked(true);
        FindButton(modal, QStringLiteral("Save"))->click();
    });
    // Comes back with true after Save, and the handler above has run by then.
    ASSERT_TRUE(frontEnd->DoOptions());
    EXPECT_EQ(app->Prefs().Options().filesWindowStyle, 1);
    EXPECT_TRUE(WaitFor([&] { return Ui().FileWindows().isEmpty(); }));
    EXPECT_TRUE(!root || root->IsDisposed());
    EXPECT_TRUE(!docs || docs->IsDisposed());
    // The Files command now has to give a tree window; with any other kind the cast yields null.
    EXPECT_NE(qobject_cast<CMyFileTreeWin*>(OpenRoot()), nullptr);
}

TEST_F(FileWindows, EachKindOpensWhereTheLastWindowOfItsKindClosed) {
    Login(0);
    // Switches the style and opens the root in that kind. The preference is set directly, so
    // windows already open stay as they are, unlike after a change in the options window.
    auto openAt = [&](int style) {
        app->Prefs().Options().filesWindowStyle = uint8_t(style);
        return Ui().OpenFileWindow({});
    };
    // The place is taken over when the window closes, so this waits until the window is really
    // gone before the next one opens.
    auto closeAt = [&](CMyFileWin* win, const QRect& rect) {
        win->setGeometry(rect);
        QPointer<CMyFileWin> guard(win);
        win->close();
        ASSERT_TRUE(WaitFor([&] { return !guard || guard->IsDisposed(); }));
    };
    // Wider than the windows' least width, so they take the rectangles as they are.
    const QRect listRect(100, 120, 960, 300), explorerRect(300, 200, 960, 380);
    closeAt(openAt(0), listRect);
    closeAt(openAt(2), explorerRect);
    // Kept in the preferences: the list and the tree share one rectangle, the explorer has its own.
    EXPECT_EQ(app->Prefs().Options().filesWindow, (SMyRect{100, 120, 1060, 420}));
    // SMyRect keeps the right and bottom edges instead of width and height: 300 + 960 = 1260 and
    // 200 + 380 = 580.
    EXPECT_EQ(app->Prefs().Options().fileExplorerWindow, (SMyRect{300, 200, 1260, 580}));
    // The tree was not opened before in this test, so the place it takes can only be the list's.
    CMyFileWin* tree = openAt(1);
    EXPECT_EQ(tree->geometry(), listRect);
    // Closed without having been moved, and the explorer opened next still has to go by its own
    // rectangle.
    tree->close();
    EXPECT_EQ(openAt(2)->geometry(), explorerRect);
}

TEST_F(FileWindows, ItemsDroppedOntoAFileManagerFolderDownloadThere) {
    Login(0);
    auto* win = qobject_cast<CMyFileListWin*>(OpenRoot());
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Shown(win->View()->model()).contains(QStringLiteral("song.mp3")); }));
    QTemporaryDir local;
    // Encoded as an address, which is the form a file manager answers in.
    const QByteArray folderUrl = QUrl::fromLocalFile(local.path()).toEncoded();
    // Plays one drag out of the window: selects the rows, builds the drag data, gives it `target`
    // as the file manager's answer and asks for the direct save format. The result is the reply to
    // the file manager, "S" when the download was accepted and "E" when it was refused.
    auto drag = [&](std::initializer_list<const char*> names, const QByteArray& target) {
        win->View()->selectionModel()->clearSelection();
        for (const char* name : names)
            win->View()->selectionModel()->select(Row(win->View()->model(), name),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The drag data belongs to the caller. It is destroyed when the lambda returns, so the
        // downloads have to go on without it.
        auto mime = std::unique_ptr<QMimeData>(Ui().DragData(win->SelectedItems()));
        auto* items = qobject_cast<CMyFileDragData*>(mime.get());
        // Distinct from both replies, so that a missing drag is not mistaken for a refusal.
        if (!items) return QByteArray("no drag");
        // The file manager's answer, as it writes it on the drag's source window.
        items->SetTargetReader([target] { return target; });
        EXPECT_TRUE(items->hasFormat(QString::fromLatin1(CMyFileDragData::kDirectSaveFormat)));
        // Our own windows still get the items.
        EXPECT_FALSE(items->data(QString::fromLatin1(CMyFileTableModel::kMimeType)).isEmpty());
        // Reading this format is what starts the download, so it comes last, after the target is
        // set and the other formats are checked.
        return items->data(QString::fromLatin1(CMyFileDragData::kDirectSaveFormat));
    };

    // Addresses that are no folder of this machine are refused and nothing is downloaded.
    const QByteArray refused[] = {
        "",
        "http://example.com/song.mp3",
        QUrl::fromLocalFile(local.filePath(QStringLiteral("missing/song.mp3"))).toEncoded(),
        "file://elsewhere.example" + QUrl::fromLocalFile(local.filePath(QStringLiteral("song.mp3")))
                                         .path(QUrl::FullyEncoded)
                                         .toLatin1(),
        "song.mp3",
    };
    // In turn: no answer at all, an address that is not a file, a folder that does not exist, a
    // file on another machine, and a bare name without a folder.
    for (const QByteArray& target : refused) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_EQ(drag({"song.mp3"}, target), "E");
    }

    // One item goes to the name the file manager chose (it may have renamed it).
    EXPECT_EQ(drag({"song.mp3"}, folderUrl + "/tune%20one.mp3"), "S");
    // "S" comes back before the data is there, so the file is awaited separately. Its name on disk
    // has a space, as %20 in the address is decoded.
    ASSERT_TRUE(WaitFor(
        [&] { return QFileInfo(local.filePath(QStringLiteral("tune one.mp3"))).size() == 1000; }, 15000));
    // Several go into the folder of that name, each under its own, folders with their content.
    EXPECT_EQ(drag({"Docs", "song.mp3"}, folderUrl + "/Docs"), "S");
    // Only the folder part of the address counts for several items: song.mp3 lands beside Docs,
    // not inside it or under its name.
    ASSERT_TRUE(WaitFor(
        [&] {
            // The sizes are those written in the setup: 1000 bytes for the song and 4 for the text
            // "deep", two folders down.
            return QFileInfo(local.filePath(QStringLiteral("song.mp3"))).size() == 1000 &&
                   QFileInfo(local.filePath(QStringLiteral("Docs/Sub/deep.txt"))).size() == 4;
        },
        15000));
    // The exact content of the folder, which also shows that the refused addresses left nothing
    // behind there.
    EXPECT_EQ(
        QDir(local.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        (QStringList{QStringLiteral("Docs"), QStringLiteral("song.mp3"), QStringLiteral("tune one.mp3")}));
}

} // namespace
