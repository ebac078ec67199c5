/*
 * Works out the one folder under which the client keeps its files and hands out the subfolders in
 * it. Path gathers the candidate locations and Resolve picks one by precedence without reading the
 * environment itself. Nothing is cached but the override, so SetOverride has to run before the
 * first folder is asked for, or earlier files stay under another home.
 */
#include "platform/ClientHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

QString& OverridePath() {
    static QString path;
    return path;
}

// applicationDirPath needs an application object; before one exists the /proc link is resolved
// instead. An empty result makes Resolve skip this candidate.
QString ExecutableFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.canonicalFilePath();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

QString SubFolder(const QString& name) {
    const QString path = QDir(ClientHome::Path()).filePath(name);
    // A folder that cannot be made is reported by whoever then fails to write into it.
    QDir().mkpath(path);
    return path;
}

} // namespace

void ClientHome::SetOverride(const QString& path) {
    OverridePath() = path;
}

QString ClientHome::Resolve(const Sources& s) {
    // A relative override or VANTREL_HOME is taken against the current directory at the time of
    // the call.
    if (!s.override.isEmpty()) return QDir(s.override).absolutePath();
    if (!s.envHome.isEmpty()) return QDir(s.envHome).absolutePath();
    // The program's own folder counts only if it already holds a Data folder: /opt/v with
    // /opt/v/Data gives /opt/v, otherwise the per-user locations follow.
    if (!s.executableFolder.isEmpty() &&
        QFileInfo(QDir(s.executableFolder).filePath(QStringLiteral("Data"))).isDir())
        return QDir(s.executableFolder).absolutePath();
    // Relative values of XDG_DATA_HOME are invalid and ignored.
    if (!s.xdgDataHome.isEmpty() && QDir::isAbsolutePath(s.xdgDataHome))
        return QDir(s.xdgDataHome).filePath(QStringLiteral("vantrel"));
    return QDir(s.userHome).filePath(QStringLiteral(".local/share/vantrel"));
}

QString ClientHome::Path() {
    Sources s;
    s.override = OverridePath();
    s.envHome = qEnvironmentVariable("VANTREL_HOME");
    s.executableFolder = ExecutableFolder();
    s.xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    s.userHome = QDir::homePath();
    return Resolve(s);
}

QString ClientHome::CheckWritable() {
    const QString home = Path();
    const QString data = QDir(home).filePath(QStringLiteral("Data"));
    auto refusal = [&](const QString& folder, const QString& why) {
        return QStringLiteral("Vantrel cannot keep its settings in %1: %2. Choose another folder with "
                              "--home DIR or VANTREL_HOME.")
            .arg(QDir::toNativeSeparators(folder), why);
    };
    // Home comes first, so a refusal names the outermost folder at fault.
    for (const QString& folder : {home, data}) {
        const QFileInfo info(folder);
        if (info.exists() && !info.isDir())
            return refusal(folder, QStringLiteral("it is a file, not a folder"));
        if (!info.exists() && !QDir().mkpath(folder))
            return refusal(folder, QStringLiteral("the folder cannot be created"));
    }
    // Only a real write reveals a full disk; flush forces Qt's buffered byte out so that the error
    // shows here. The probe file is removed when it goes out of scope.
    QTemporaryFile probe(QDir(data).filePath(QStringLiteral(".write-check-XXXXXX")));
    if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush())
        return refusal(data, QStringLiteral("the folder cannot be written (%1)").arg(probe.errorString()));
    return {};
}

QString ClientHome::DataFolder() {
    return SubFolder(QStringLiteral("Data"));
}

QString ClientHome::BookmarksFolder() {
    return SubFolder(QStringLiteral("Bookmarks"));
}

QString ClientHome::DownloadsFolder() {
    return SubFolder(QStringLiteral("Downloads"));
}
