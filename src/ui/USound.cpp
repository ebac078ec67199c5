/*
 * Finds an installed command-line player, unpacks built-in WAV resources to real files and starts
 * the player on them. The static methods share one state object, created on first use. Init picks
 * the player, SetCanPlay opens the gate, and Play checks both before it asks ExtractedPath for a
 * file. Without SetCanPlay(true) nothing is played, even after a successful Init.
 */
#include "ui/USound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

namespace {

struct SoundState {
    QString player;
    QStringList playerArgs;
    bool canPlay = false;
    USound::Observer observer;
    QHash<int, QString> extracted;
};

SoundState& State() {
    static SoundState state;
    return state;
}

QString ResourcePath(int16_t id) {
    return QStringLiteral(":/sounds/%1.wav").arg(id);
}

} // namespace

bool USound::Init() {
    SoundState& s = State();
    struct Candidate {
        const char* program;
        QStringList args;
    };
    // Tried in this order, and the first one found wins; -q stops aplay from printing its status
    // messages.
    const Candidate candidates[] = {{"pw-play", {}}, {"paplay", {}}, {"aplay", {QStringLiteral("-q")}}};
    for (const Candidate& c : candidates) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(c.program));
        if (!path.isEmpty()) {
            s.player = path;
            s.playerArgs = c.args;
            return true;
        }
    }
    return false;
}

bool USound::IsAvailable() {
    return !State().player.isEmpty();
}

void USound::SetCanPlay(bool canPlay) {
    State().canPlay = canPlay;
}

bool USound::IsCanPlay() {
    return State().canPlay;
}

bool USound::HasSound(int16_t id) {
    return QFile::exists(ResourcePath(id));
}

void USound::SetObserver(Observer observer) {
    State().observer = std::move(observer);
}

QString USound::ExtractedPath(int16_t id) {
    // The player reads a real file: each sound is copied out of the program once per run.
    SoundState& s = State();
    auto it = s.extracted.constFind(id);
    // The file is checked again because the temporary folder may be emptied during the run; the
    // sound is then copied out anew.
    if (it != s.extracted.constEnd() && QFile::exists(*it)) return *it;
    const QString folder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
            .filePath(QStringLiteral("vantrel-sounds-%1").arg(QCoreApplication::applicationPid()));
    if (!QDir().mkpath(folder)) return {};
    const QString target = QDir(folder).filePath(QStringLiteral("%1.wav").arg(id));
    // QFile::copy does not overwrite, so a file left under the same name would make the copy fail.
    QFile::remove(target);
    if (!QFile::copy(ResourcePath(id), target)) return {};
    s.extracted.insert(id, target);
    return target;
}

void USound::Play(int16_t id) {
    SoundState& s = State();
    if (!s.canPlay || !HasSound(id)) return;
    // Called before the player check, so the observer is told of the sound even where no player is
    // installed.
    if (s.observer) s.observer(id);
    if (s.player.isEmpty()) return;
    const QString file = ExtractedPath(id);
    if (file.isEmpty()) return;
    QProcess::startDetached(s.player, s.playerArgs + QStringList{file});
}
