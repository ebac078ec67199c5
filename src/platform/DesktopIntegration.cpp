#include "platform/DesktopIntegration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace DesktopIntegration {

namespace {

Opener& opener() {
    static Opener current;
    return current;
}

bool isSchemeName(const QByteArray& scheme) {
    if (scheme.isEmpty() || scheme.size() > 64) return false;
    if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) return false;
    for (char c : scheme) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The Exec key's quoting: the argument in double quotes with ", `, $ and \ escaped, then every backslash
// doubled again for the desktop file's own string escapes.
QByteArray quotedExecArgument(const QString& path) {
    QByteArray quoted = "\"";
    for (char c : path.toUtf8()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    quoted.replace("\\", "\\\\");
    // A literal percent sign must be doubled so it is not read as a field code.
    quoted.replace("%", "%%");
    return quoted;
}

} // namespace

QString ProgramPath() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QByteArray DesktopEntryText(const QByteArray& scheme, const QString& programPath) {
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Vantrel\n";
    text += "Comment=Opens " + scheme + ": links\n";
    text += "Exec=" + quotedExecArgument(programPath) + " %u\n";
    text += "MimeType=x-scheme-handler/" + scheme + ";\n";
    text += "NoDisplay=true\n";
    text += "Terminal=false\n";
    return text;
}

bool RegisterUrlSchemeIn(const QString& applicationsDir, const QByteArray& scheme,
                         const QString& programPath) {
    if (!isSchemeName(scheme) || programPath.isEmpty() || applicationsDir.isEmpty()) return false;
    const QByteArray wanted = DesktopEntryText(scheme, programPath);
    const QString path =
        QDir(applicationsDir)
            .filePath(QString::fromLatin1(scheme.toLower()) + QStringLiteral("-url-handler.desktop"));
    {
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == wanted) return true;
    }
    if (!QDir().mkpath(applicationsDir)) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(wanted) != wanted.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString DesktopEntryProgram(const QByteArray& entryText) {
    QByteArray exec;
    for (const QByteArray& line : entryText.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("Exec=")) {
            exec = trimmed.mid(5).trimmed();
            break;
        }
    }
    if (exec.isEmpty()) return {};
    // The desktop file's own string escapes first, then the Exec key's quoting.
    exec.replace("\\\\", "\\");
    QByteArray program;
    if (exec.startsWith('"')) {
        for (qsizetype i = 1; i < exec.size(); ++i) {
            const char c = exec[i];
            if (c == '\\' && i + 1 < exec.size()) {
                program += exec[++i];
            } else if (c == '"') {
                break;
            } else {
                program += c;
            }
        }
    } else {
        const qsizetype blank = exec.indexOf(' ');
        program = blank < 0 ? exec : exec.left(blank);
    }
    program.replace("%%", "%");
    return QString::fromUtf8(program);
}

namespace {

bool programExists(const QString& program) {
    if (program.isEmpty()) return false;
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool handlesScheme(const QByteArray& entryText, const QByteArray& scheme) {
    const QByteArray wanted = "x-scheme-handler/" + scheme.toLower();
    for (const QByteArray& line : entryText.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("MimeType=")) continue;
        for (const QByteArray& type : trimmed.mid(9).split(';'))
            if (type.trimmed().toLower() == wanted) return true;
    }
    return false;
}

} // namespace

bool HasLiveUrlHandler(const QStringList& applicationsDirs, const QByteArray& scheme) {
    const QByteArray marker = "x-scheme-handler/" + scheme.toLower();
    for (const QString& dir : applicationsDirs) {
        const QStringList names = QDir(dir).entryList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const QString& name : names) {
            QFile file(QDir(dir).filePath(name));
            // Entries are small; anything large is not one.
            if (file.size() > 64 * 1024 || !file.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = file.readAll();
            if (!text.toLower().contains(marker) || !handlesScheme(text, scheme)) continue;
            if (programExists(DesktopEntryProgram(text))) return true;
        }
    }
    return false;
}

QStringList ApplicationsDirs() {
    QStringList dirs;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        dirs.append(QDir(data).filePath(QStringLiteral("applications")));
    return dirs;
}

bool RegisterUrlSchemeIfMissing(const QByteArray& scheme) {
    if (HasLiveUrlHandler(ApplicationsDirs(), scheme)) return true;
    return RegisterUrlScheme(scheme);
}

bool RegisterUrlScheme(const QByteArray& scheme) {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty()) return false;
    return RegisterUrlSchemeIn(QDir(dataHome).filePath(QStringLiteral("applications")), scheme,
                               ProgramPath());
}

bool Open(const QByteArray& target) {
    if (target.isEmpty() || target.startsWith('-')) return false;
    if (opener()) return opener()(target);
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromUtf8(target)});
}

void SetOpener(Opener replacement) {
    opener() = std::move(replacement);
}

} // namespace DesktopIntegration
