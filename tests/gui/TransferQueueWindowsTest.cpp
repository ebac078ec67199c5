// The kept transfer queue in the windowed program: after a login to a server whose downloads did not
// finish in an earlier run, the question "Resume Transfers" and what each answer does; and a row dragged
// in the tasks window changing the order in which queued downloads run.
#include "GuiTestSupport.h"

#include "client/CMyTaskListView.h"
#include "files/CMyFiles.h"
#include "files/TransferQueue.h"
#include "files/TransferTasks.h"
#include "files/Transfers.h"
#include "peer/VantrelServer.h"
#include "platform/ClientHome.h"
#include "ui/CMyTasksWin.h"
#include "ui/files/CMyQtFilesFrontEnd.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QListView>
#include <QMimeData>

namespace {

class TransferQueueWindows : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(areaDir.isValid());
        root = areaDir.filePath(QStringLiteral("area"));
        ASSERT_TRUE(QDir().mkpath(root));
        ServerConfig config;
        config.root = root;
        config.agreement.reset();
        ServerAccount admin;
        admin.login = "admin";
        admin.password = "pw";
        admin.name = "Admin";
        ASSERT_TRUE(VantrelServer::ParsePrivileges("all", admin.access));
        config.accounts.push_back(admin);
        files = std::make_unique<VantrelServer>(config);
        ASSERT_TRUE(files->FileAreaProblem().isEmpty());
        ASSERT_TRUE(files->Listen(0, QHostAddress::LocalHost));
    }
    void TearDown() override {
        GuiTest::TearDown();
        files.reset();
    }

    // A file of the server's area whose bytes differ all along, so a resume from a wrong offset shows.
    QByteArray Serve(const QString& name, int size) {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + i / 251) & 0xFF);
        QFile file(root + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return bytes;
    }
    static QString Downloaded(const QString& name) {
        return QDir(ClientHome::DownloadsFolder()).filePath(name);
    }
    static QByteArray Contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString ServerText() const { return QStringLiteral("127.0.0.1:%1").arg(files->Port()); }
    // The kept queue as a later run reads it from the client home.
    std::vector<SMyKeptTransfer> KeptOnDisk() const {
        CMyTransferQueue queue(ClientHome::DataFolder());
        queue.Load();
        return queue.ForServer(ServerText(), QStringLiteral("admin"));
    }
    int RunningTransfers() const {
        int n = 0;
        for (CMyTask* t : app->GetTasks())
            n += dynamic_cast<CMyTransferTask*>(t) && !t->fFinished;
        return n;
    }

    void Login() {
        if (!app) StartProgram();
        app->DoConnect("127.0.0.1:" + QByteArray::number(files->Port()), {}, "admin", "pw", false, false,
                       false);
        ASSERT_TRUE(WaitFor([&] { return app->IsConnected(); }));
    }
    // A run of the program that is closed while downloading `name` (slowed down so it cannot finish):
    // the next run finds it kept, with its partial file.
    void CloseWhileDownloading(const QString& name) {
        Login();
        app->Files().Transfers().SetRateLimits(400'000, 0);
        app->Files().DoFileDownload(name.toLatin1(), {}, 0, false, 0, {});
        const QString partial = Downloaded(name) + QStringLiteral(".vpf");
        ASSERT_TRUE(WaitFor([&] { return QFileInfo(partial).size() > 100'000; }, 20000));
        app.reset();
        frontEnd.reset();
        ASSERT_TRUE(QFileInfo::exists(partial));
        ASSERT_FALSE(QFileInfo::exists(Downloaded(name)));
        ASSERT_EQ(KeptOnDisk().size(), 1u);
    }

    QTemporaryDir areaDir;
    QString root;
    std::unique_ptr<VantrelServer> files;
};

TEST_F(TransferQueueWindows, NotNowLeavesTheTransfersKeptAndResumeThenRunsThem) {
    const QByteArray bytes = Serve(QStringLiteral("big.bin"), 3'000'000);
    CloseWhileDownloading(QStringLiteral("big.bin"));
    const qint64 partialSize = QFileInfo(Downloaded(QStringLiteral("big.bin.vpf"))).size();

    QString title;
    AnswerModal(QStringLiteral("Not Now"), &title);
    Login();
    ASSERT_TRUE(WaitFor([&] { return !title.isEmpty(); }));
    EXPECT_EQ(title, QStringLiteral("Resume Transfers"));
    // Nothing runs, the partial file is untouched and the queue still holds the download.
    Pump(300);
    EXPECT_EQ(RunningTransfers(), 0);
    EXPECT_EQ(QFileInfo(Downloaded(QStringLiteral("big.bin.vpf"))).size(), partialSize);
    ASSERT_EQ(KeptOnDisk().size(), 1u);
    EXPECT_EQ(app->Files().Transfers().PendingKept().size(), 1u);

    // "Not Now" is not "never": the next login asks again, and "Resume" takes the download up from its
    // partial file.
    app->DoDisconnect();
    ASSERT_TRUE(WaitFor([&] { return !app->IsConnected(); }));
    title.clear();
    AnswerModal(QStringLiteral("Resume"), &title);
    Login();
    ASSERT_TRUE(WaitFor([&] { return !title.isEmpty(); }));
    EXPECT_EQ(title, QStringLiteral("Resume Transfers"));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Downloaded(QStringLiteral("big.bin"))); }, 30000));
    EXPECT_EQ(Contents(Downloaded(QStringLiteral("big.bin"))), bytes);
    EXPECT_TRUE(KeptOnDisk().empty());
    // "Resume" was for this once only.
    EXPECT_TRUE(app->Files().Transfers().Settings().alwaysResume.isEmpty());
}

TEST_F(TransferQueueWindows, AlwaysResumeRunsThemAndALaterLoginResumesWithoutAsking) {
    const QByteArray first = Serve(QStringLiteral("first.bin"), 2'000'000);
    const QByteArray second = Serve(QStringLiteral("second.bin"), 2'000'000);
    CloseWhileDownloading(QStringLiteral("first.bin"));

    QString title;
    AnswerModal(QStringLiteral("Always Resume"), &title);
    Login();
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Downloaded(QStringLiteral("first.bin"))); }, 30000));
    EXPECT_EQ(title, QStringLiteral("Resume Transfers"));
    EXPECT_EQ(Contents(Downloaded(QStringLiteral("first.bin"))), first);
    app->DoDisconnect();
    ASSERT_TRUE(WaitFor([&] { return !app->IsConnected(); }));

    // Another run is closed mid-download; the run after it logs in and the download goes on unasked.
    CloseWhileDownloading(QStringLiteral("second.bin"));
    title.clear();
    AnswerModal(QStringLiteral("Not Now"), &title);
    Login();
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Downloaded(QStringLiteral("second.bin"))); }, 30000))
        << "asked: " << title.toStdString();
    EXPECT_TRUE(title.isEmpty()) << title.toStdString();
    EXPECT_EQ(Contents(Downloaded(QStringLiteral("second.bin"))), second);
    EXPECT_TRUE(KeptOnDisk().empty());
}

// The row of the tasks window whose text names `name`.
int RowOf(CMyTaskListView& tasks, const QString& name) {
    for (int r = 0; r < tasks.rowCount(); ++r)
        if (tasks.index(r).data(CMyTaskListView::TextRole).toString().contains(name)) return r;
    return -1;
}

// Row `from` dragged over the upper part of row `onto` and let go there: the data, the actions offered
// and the one proposed are what the view's own drag would carry, the events go where the drag would
// deliver them.
void DragRow(QListView* view, int from, int onto) {
    QAbstractItemModel* model = view->model();
    std::unique_ptr<QMimeData> mime(model->mimeData({model->index(from, 0)}));
    ASSERT_NE(mime, nullptr);
    const Qt::DropActions offered = model->supportedDragActions();
    const Qt::DropAction proposed =
        offered & view->defaultDropAction() ? view->defaultDropAction() : Qt::CopyAction;
    view->scrollTo(model->index(onto, 0));
    const QRect target = view->visualRect(model->index(onto, 0));
    ASSERT_TRUE(view->viewport()->rect().contains(target.topLeft()));
    ASSERT_TRUE(target.isValid());
    const QPointF at(target.center().x(), target.top() + 2);
    QDragEnterEvent enter(at.toPoint(), offered, mime.get(), Qt::LeftButton, {});
    enter.setDropAction(proposed);
    QApplication::sendEvent(view->viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at.toPoint(), offered, mime.get(), Qt::LeftButton, {});
    move.setDropAction(proposed);
    QApplication::sendEvent(view->viewport(), &move);
    ASSERT_TRUE(move.isAccepted()) << "the view refuses the row there";
    QDropEvent drop(at, offered, mime.get(), Qt::LeftButton, {});
    drop.setDropAction(proposed);
    QApplication::sendEvent(view->viewport(), &drop);
}

TEST_F(TransferQueueWindows, ARowDraggedInTheTasksWindowChangesTheOrderTheQueueRunsIn) {
    const QStringList names = {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")};
    // The first takes three seconds under the limit: it is still running when the others are reordered.
    Serve(names[0], 900'000);
    Serve(names[1], 300'000);
    Serve(names[2], 300'000);
    Login();
    app->Files().Transfers().SetRateLimits(300'000, 0);
    for (const QString& name : names)
        app->Files().DoFileDownload(name.toLatin1(), {}, 0, false, FileMod::kQueue, {});

    CMyTasksWin* win = frontEnd->TasksWindow();
    ASSERT_NE(win, nullptr);
    win->show();
    CMyTaskListView& tasks = app->GetTaskListView();
    ASSERT_TRUE(WaitFor([&] { return RowOf(tasks, QStringLiteral("c.bin")) >= 0; }));
    const int b = RowOf(tasks, QStringLiteral("b.bin"));
    const int c = RowOf(tasks, QStringLiteral("c.bin"));
    ASSERT_EQ(c, b + 1);
    DragRow(win->List(), c, b);
    EXPECT_EQ(RowOf(tasks, QStringLiteral("c.bin")), b);
    EXPECT_EQ(RowOf(tasks, QStringLiteral("b.bin")), b + 1);
    // The kept queue follows the new order.
    std::vector<QByteArray> kept;
    for (const SMyKeptTransfer& e : KeptOnDisk())
        kept.push_back(e.name);
    EXPECT_EQ(kept, (std::vector<QByteArray>{"a.bin", "c.bin", "b.bin"}));

    // And they run in it: one at a time, c before b.
    QStringList done;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const QString& name : names)
                if (!done.contains(name) && QFileInfo::exists(Downloaded(name))) done << name;
            return done.size() == names.size();
        },
        30000));
    EXPECT_EQ(done, (QStringList{QStringLiteral("a.bin"), QStringLiteral("c.bin"), QStringLiteral("b.bin")}));
}

} // namespace
