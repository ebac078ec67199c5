// The interactive shell of vantrel-cli on a pseudo-terminal: keys are sent as a user types them and the
// bytes the program writes to the terminal are read back.

#include "ProcessSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace ProcessSupport;
using Clock = std::chrono::steady_clock;

// vantrel-cli on the slave side of a pseudo-terminal of 100 columns, as its controlling terminal.
class Terminal {
public:
    ~Terminal() {
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
        if (fMaster >= 0) ::close(fMaster);
    }

    bool Start(const QStringList& args) {
        fMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fMaster < 0 || ::grantpt(fMaster) != 0 || ::unlockpt(fMaster) != 0) return false;
        const std::string slave = ::ptsname(fMaster);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 100;
        ::ioctl(fMaster, TIOCSWINSZ, &size);

        // Everything the child needs is made before it is forked.
        std::vector<std::string> argStrings{CliPath().toStdString()};
        for (const QString& a : args)
            argStrings.push_back(a.toStdString());
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("TERM=", 0) != 0 && entry.rfind("HOME=", 0) != 0) envStrings.push_back(entry);
        }
        envStrings.push_back("TERM=xterm");
        // No ~/.editrc of the machine's user changes the keys.
        envStrings.push_back("HOME=" + fHome.path().toStdString());
        std::vector<char*> argv, envp;
        for (std::string& s : argStrings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        fPid = ::fork();
        if (fPid < 0) return false;
        if (fPid == 0) {
            ::setsid();
            const int fd = ::open(slave.c_str(), O_RDWR);
            if (fd < 0) ::_exit(126);
            ::ioctl(fd, TIOCSCTTY, 0);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (fd > 2) ::close(fd);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return true;
    }

    void Send(const QByteArray& keys) {
        for (qsizetype done = 0; done < keys.size();) {
            const ssize_t n = ::write(fMaster, keys.constData() + done, size_t(keys.size() - done));
            if (n <= 0) return;
            done += n;
        }
    }

    // Waits until the program has written `text` since the last text waited for.
    bool Expect(const QByteArray& text, int ms = 20000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const qsizetype at = fScreen.indexOf(text, fMark);
            if (at >= 0) {
                fMark = at + text.size();
                return true;
            }
            if (Clock::now() >= deadline || !Read(50)) return fScreen.indexOf(text, fMark) >= 0;
        }
    }

    // Sends `keys` until `text` shows (a listing fetched in the background answers a later Tab).
    bool SendUntil(const QByteArray& keys, const QByteArray& text, int ms = 20000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            Send(keys);
            if (Expect(text, 300)) return true;
        }
        return false;
    }

    // The program's exit code once it ended, -1 when it did not end in time or was killed.
    int Finish(int ms = 20000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(fPid, &status, WNOHANG) == fPid) {
                fPid = -1;
                while (Read(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            Read(50);
        }
        return -1;
    }

    const QByteArray& Screen() const { return fScreen; }
    std::string Text() const { return fScreen.toStdString(); }

private:
    // Takes what the program wrote within `ms`; false once the terminal is closed.
    bool Read(int ms) {
        pollfd p{fMaster, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return true;
        char buffer[4096];
        const ssize_t n = ::read(fMaster, buffer, sizeof buffer);
        if (n <= 0) return false;
        fScreen.append(buffer, qsizetype(n));
        return true;
    }

    QTemporaryDir fHome;
    int fMaster = -1;
    pid_t fPid = -1;
    QByteArray fScreen;
    qsizetype fMark = 0;
};

class CliShellTest : public ProgramTest {
protected:
    QStringList ShellArgs(const QString& name) const {
        return {QStringLiteral("--home"),
                fHome.path(),
                QStringLiteral("--agree"),
                QStringLiteral("--name"),
                name,
                QStringLiteral("--downloads"),
                fDownloads.path(),
                fServer.Address()};
    }
    // Another user, online until the test ends (or until `commands` are done).
    bool StartOther(QProcess& other, const QString& name, const QString& commands) {
        other.start(CliPath(),
                    {QStringLiteral("--home"), fOtherHome.path(), QStringLiteral("--agree"),
                     QStringLiteral("--name"), name, QStringLiteral("-c"), commands, fServer.Address()});
        QByteArray out;
        return WaitForOutput(other, out, "Connected to");
    }
    QString HistoryFile() const { return fHome.filePath(QStringLiteral("Data/Shell History")); }

    TestServer fServer;
    QTemporaryDir fRoot;
    QTemporaryDir fHome;
    QTemporaryDir fOtherHome;
    QTemporaryDir fDownloads;
};

TEST_F(CliShellTest, TabCompletesCommandsUserNamesAndPathsWithBlanks) {
    ASSERT_TRUE(QDir(fRoot.path()).mkpath(QStringLiteral("My Files")));
    ASSERT_TRUE(QDir(fRoot.path()).mkpath(QStringLiteral("Misc")));
    QFile file(fRoot.filePath(QStringLiteral("My Files/read me.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("twelve bytes");
    file.close();
    ASSERT_TRUE(fServer.Start({QStringLiteral("--root"), fRoot.path()}));
    QProcess other;
    ASSERT_TRUE(StartOther(other, QStringLiteral("Bob Smith"), QStringLiteral("wait 60")));

    Terminal terminal;
    ASSERT_TRUE(terminal.Start(ShellArgs(QStringLiteral("typist"))));
    ASSERT_TRUE(terminal.Expect("Connected to") && terminal.Expect("> ")) << terminal.Text();

    // A command name.
    terminal.Send("us\t");
    ASSERT_TRUE(terminal.Expect("users ")) << terminal.Text();
    terminal.Send("\r");
    ASSERT_TRUE(terminal.Expect(" Bob Smith\r\n")) << terminal.Text();

    // A user name with a blank: escaped where the command reads words, as it is where the command takes
    // the rest of the line.
    terminal.Send("msg bo\t");
    ASSERT_TRUE(terminal.Expect("Bob\\ Smith ")) << terminal.Text();
    terminal.Send("hello Bob\r");
    QByteArray otherOut;
    EXPECT_TRUE(WaitForOutput(other, otherOut, "hello Bob")) << otherOut.constData();
    terminal.Send("info Bob S\t");
    ASSERT_TRUE(terminal.Expect("mith ")) << terminal.Text();
    terminal.Send("\r");
    ASSERT_TRUE(terminal.Expect("Bob Smith:\r\n")) << terminal.Text();

    // A remote path: the root's listing is fetched by the first Tab, a later one completes the folder;
    // two names start with "M", so first the common part, then the choices are listed.
    terminal.Send("get M");
    ASSERT_TRUE(terminal.SendUntil("\t", "Misc/")) << terminal.Text();
    ASSERT_TRUE(terminal.Expect("My Files/")) << terminal.Text();
    ASSERT_TRUE(terminal.Expect("> get M")) << terminal.Text(); // the line comes back below the list
    terminal.Send("y\t");
    ASSERT_TRUE(terminal.Expect("\\ Files/")) << terminal.Text();
    ASSERT_TRUE(terminal.SendUntil("\t", "read\\ me.txt ")) << terminal.Text();
    terminal.Send("\r");
    ASSERT_TRUE(terminal.Expect("Downloaded")) << terminal.Text();
    EXPECT_EQ(QFileInfo(fDownloads.filePath(QStringLiteral("read me.txt"))).size(), 12);

    // An opened double quote is closed by the completion.
    terminal.Send("stat \"My Files/re\t");
    ASSERT_TRUE(terminal.Expect("ad me.txt\" ")) << terminal.Text();
    terminal.Send("\r");
    ASSERT_TRUE(terminal.Expect("Size:\t12 bytes")) << terminal.Text();

    terminal.Send("\x04"); // Ctrl-D
    EXPECT_EQ(terminal.Finish(), 0) << terminal.Text();
    other.kill();
    other.waitForFinished(5000);
}

TEST_F(CliShellTest, HistorySurvivesARestartWithoutPasswords) {
    ASSERT_TRUE(fServer.Start());
    {
        Terminal terminal;
        ASSERT_TRUE(terminal.Start(ShellArgs(QStringLiteral("typist"))));
        ASSERT_TRUE(terminal.Expect("> ")) << terminal.Text();
        // Typed ahead of the prompt, the start of the next line is not lost.
        terminal.Send("users\rpw");
        ASSERT_TRUE(terminal.Expect(" typist\r\n> pw")) << terminal.Text();
        terminal.Send("d\r");
        ASSERT_TRUE(terminal.Expect("/\r\n> ")) << terminal.Text();
        // Refused (a guest makes no accounts), but typed all the same.
        terminal.Send("newaccount bob --name Bob --password s3cret\r");
        ASSERT_TRUE(terminal.Expect("\r\n> ")) << terminal.Text();
        terminal.Send("stat nothing\r");
        ASSERT_TRUE(terminal.Expect("\r\n> ")) << terminal.Text();
        terminal.Send("\x04");
        ASSERT_EQ(terminal.Finish(), 0) << terminal.Text();
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(HistoryFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile history(HistoryFile());
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    const QByteArray kept = history.readAll();
    EXPECT_EQ(kept, "users\npwd\nstat nothing\n");
    EXPECT_FALSE(kept.contains("s3cret")) << kept.constData();

    // The next run recalls them, newest first, with the password's line left out.
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(ShellArgs(QStringLiteral("typist"))));
    ASSERT_TRUE(terminal.Expect("> ")) << terminal.Text();
    terminal.Send("\x1b[A");
    ASSERT_TRUE(terminal.Expect("stat nothing")) << terminal.Text();
    terminal.Send("\x1b[A\x1b[A");
    ASSERT_TRUE(terminal.Expect("users")) << terminal.Text();
    terminal.Send("\r");
    ASSERT_TRUE(terminal.Expect(" typist\r\n> ")) << terminal.Text();
    // Ctrl-R finds an older line by what it holds.
    terminal.Send("\x12pw");
    ASSERT_TRUE(terminal.Expect("pwd")) << terminal.Text();
    terminal.Send("\r");
    ASSERT_TRUE(terminal.Expect("/\r\n> ")) << terminal.Text();
    terminal.Send("\x04");
    EXPECT_EQ(terminal.Finish(), 0) << terminal.Text();
    EXPECT_FALSE(terminal.Screen().contains("s3cret")) << terminal.Text();
}

TEST_F(CliShellTest, ChatArrivingWhileTypingGoesAboveTheLine) {
    ASSERT_TRUE(fServer.Start());
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(ShellArgs(QStringLiteral("typist"))));
    ASSERT_TRUE(terminal.Expect("> ")) << terminal.Text();
    // Half a line, the cursor two characters back from its end (Ctrl-B twice).
    terminal.Send("say half typed\x02\x02");
    ASSERT_TRUE(terminal.Expect("half typed")) << terminal.Text();

    QProcess other;
    ASSERT_TRUE(StartOther(other, QStringLiteral("other"), QStringLiteral("say hello there")));
    ASSERT_TRUE(other.waitForFinished(20000));
    // The line being typed is taken off the screen, the chat printed, then the line drawn again.
    ASSERT_TRUE(terminal.Expect("\x1b[J        other:  hello there\r\n> say half typed")) << terminal.Text();

    // What was typed is intact, and so is the cursor's place in it.
    terminal.Send("X\r");
    ASSERT_TRUE(terminal.Expect("typist:  half typXed\r\n")) << terminal.Text();
    terminal.Send("\x04");
    EXPECT_EQ(terminal.Finish(), 0) << terminal.Text();
}

} // namespace
