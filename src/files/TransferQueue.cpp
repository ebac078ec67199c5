/*
 * Keeps a list of transfers and a set of transfer options in memory and mirrors each to its own
 * JSON file. Load fills both from disk and works out the next free id, so it has to come before
 * the first change: a save made earlier would replace the kept queue with a list that lacks its
 * entries. From then on the mutating methods edit fEntries and Save writes the entire list again
 * through Serialize and WriteWhole. Parse and ParseSettings check and bound what they read, since
 * the files may have been damaged or edited. There is no locking here, so callers on several
 * threads must take turns.
 */
#include "files/TransferQueue.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace {

constexpr int kFormat = 1;

// Indexed by the numeric value of State, so the order must match the enum. The words are also
// stored in the queue file: after a renaming, Parse would skip entries saved with the old word.
const char* const kStateNames[] = {"queued", "running", "paused", "retrying", "failed"};

QString StateName(SMyKeptTransfer::State state) {
    return QString::fromLatin1(kStateNames[int(state)]);
}

bool StateFromName(const QString& name, SMyKeptTransfer::State& state) {
    // The bound equals the length of kStateNames; a new state needs the enum, the table and this
    // number changed together. With no match `state` is left untouched.
    for (int i = 0; i < 5; ++i) {
        if (name == QLatin1String(kStateNames[i])) {
            state = SMyKeptTransfer::State(i);
            return true;
        }
    }
    return false;
}

// Replaces `file` as a whole: a reader sees the old content or the new, never a part.
void WriteWhole(const QString& file, const QByteArray& bytes) {
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return;
    // Returning without commit leaves the previous file in place, so a full disk costs the latest
    // change but not the older content.
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return;
    }
    out.commit();
}

} // namespace

// Identity covers only what is moved and between which places; id, state, started, attempt and
// error are left out. The same server file downloaded to two local paths therefore makes two
// entries.
bool SMyKeptTransfer::SameTransfer(const SMyKeptTransfer& o) const {
    return server == o.server && login == o.login && upload == o.upload && folder == o.folder &&
           path == o.path && name == o.name && localPath == o.localPath;
}

QString SMyKeptTransfer::StateText(State state) {
    return StateName(state);
}

// A guest's empty login still leaves the separator, giving "@host:port". The keys are stored in
// alwaysResume, so a different layout would no longer match saved ones.
QString SMyTransferSettings::ServerKey(const QString& server, const QString& login) {
    return login + QLatin1Char('@') + server;
}

CMyTransferQueue::CMyTransferQueue(const QString& folder) : fFolder(folder) {}

void CMyTransferQueue::Load() {
    fEntries.clear();
    QFile queue(QueueFile());
    if (queue.open(QIODevice::ReadOnly) && !Parse(queue.readAll(), fEntries)) fEntries.clear();
    for (SMyKeptTransfer& e : fEntries) {
        // Ids continue above the highest one loaded: with 3 and 7 in the file the next is 8, so a
        // new transfer cannot take the id of a kept one.
        fNextId = std::max(fNextId, e.id + 1);
        // Nothing runs yet in this run: what ran or waited to retry when the last one ended waits now.
        if (e.state == SMyKeptTransfer::State::Running || e.state == SMyKeptTransfer::State::Retrying)
            e.state = SMyKeptTransfer::State::Queued;
    }
    QFile settings(SettingsFile());
    // ParseSettings leaves fSettings alone when it fails, so a damaged options file keeps the
    // values already held, at first the defaults.
    if (settings.open(QIODevice::ReadOnly)) ParseSettings(settings.readAll(), fSettings);
    // Copies left by a write that was cut short (the program killed in the middle) are of no use.
    QDir dir(fFolder);
    // QSaveFile writes to a temporary file named after the target plus a dot and a random suffix.
    // The patterns require that dot, so the two real files do not match.
    for (const QString& stale : dir.entryList(
             {QStringLiteral("Transfer Queue.*"), QStringLiteral("Transfer Options.*")}, QDir::Files))
        dir.remove(stale);
}

// The pointer leads into fEntries, so adding, removing or reordering entries can invalidate it or
// put another entry behind it. Null means the id is unknown.
const SMyKeptTransfer* CMyTransferQueue::Find(uint64_t id) const {
    for (const SMyKeptTransfer& e : fEntries)
        if (e.id == id) return &e;
    return nullptr;
}

uint64_t CMyTransferQueue::Keep(const SMyKeptTransfer& transfer, bool* existed) {
    for (SMyKeptTransfer& e : fEntries) {
        if (!e.SameTransfer(transfer)) continue;
        if (existed) *existed = true;
        // Only the state and the error are renewed; the entry keeps its id, its place, its started
        // flag and its attempt count.
        e.state = transfer.state;
        e.error.clear();
        Save();
        return e.id;
    }
    if (existed) *existed = false;
    SMyKeptTransfer entry = transfer;
    // An id set by the caller in `transfer` is ignored.
    entry.id = fNextId++;
    fEntries.push_back(entry);
    Save();
    return entry.id;
}

void CMyTransferQueue::SetState(uint64_t id, SMyKeptTransfer::State state, int attempt,
                                const QString& error) {
    for (SMyKeptTransfer& e : fEntries) {
        if (e.id != id) continue;
        // Repeated reports of the same state cost no disk write. Leaving out the last two
        // arguments counts as attempt 0 and no error, so such a call resets both.
        if (e.state == state && e.attempt == attempt && e.error == error) return;
        e.state = state;
        e.attempt = attempt;
        e.error = error;
        Save();
        return;
    }
}

void CMyTransferQueue::SetStarted(uint64_t id) {
    for (SMyKeptTransfer& e : fEntries) {
        // An entry already marked falls through to the end without another save.
        if (e.id != id || e.started) continue;
        e.started = true;
        Save();
        return;
    }
}

void CMyTransferQueue::Remove(uint64_t id) {
    const auto it =
        std::find_if(fEntries.begin(), fEntries.end(), [id](const auto& e) { return e.id == id; });
    if (it == fEntries.end()) return;
    fEntries.erase(it);
    Save();
}

// Entries not named keep their positions. With entries 1, 2, 3, 4 and `ids` 4, 2, the places are
// indexes 1 and 3, and the result is 1, 4, 3, 2.
void CMyTransferQueue::Reorder(const std::vector<uint64_t>& ids) {
    // The places the named entries hold now, filled with them in the new order.
    std::vector<size_t> places;
    for (size_t i = 0; i < fEntries.size(); ++i)
        if (std::find(ids.begin(), ids.end(), fEntries[i].id) != ids.end()) places.push_back(i);
    std::vector<SMyKeptTransfer> moved;
    // Copies are taken before anything is overwritten, because Find points into the very vector
    // being rearranged.
    for (uint64_t id : ids)
        if (const SMyKeptTransfer* e = Find(id)) moved.push_back(*e);
    // Unknown ids add to neither list and do no harm, but an id given twice yields more entries
    // than places, and the order then stays as it was.
    if (moved.size() != places.size()) return;
    bool changed = false;
    for (size_t i = 0; i < places.size(); ++i) {
        // The comparison has to come before the assignment, which would make both sides equal.
        changed = changed || fEntries[places[i]].id != moved[i].id;
        fEntries[places[i]] = moved[i];
    }
    if (changed) Save();
}

std::vector<SMyKeptTransfer> CMyTransferQueue::ForServer(const QString& server, const QString& login) const {
    std::vector<SMyKeptTransfer> out;
    for (const SMyKeptTransfer& e : fEntries)
        if (e.server == server && e.login == login) out.push_back(e);
    return out;
}

void CMyTransferQueue::SetSettings(const SMyTransferSettings& settings) {
    fSettings = settings;
    fSettings.maxRunning = std::clamp(fSettings.maxRunning, 1, 8);
    fSettings.maxAttempts = std::clamp(fSettings.maxAttempts, 1, 8);
    WriteWhole(SettingsFile(), SerializeSettings(fSettings));
}

void CMyTransferQueue::Save() {
    WriteWhole(QueueFile(), Serialize(fEntries));
}

QByteArray CMyTransferQueue::Serialize(const std::vector<SMyKeptTransfer>& entries) {
    QJsonArray list;
    for (const SMyKeptTransfer& e : entries) {
        QJsonObject o;
        // Written as text because many JSON readers hold numbers as doubles, which are exact only
        // up to 2^53.
        o[QStringLiteral("id")] = QString::number(e.id);
        o[QStringLiteral("server")] = e.server;
        o[QStringLiteral("login")] = e.login;
        o[QStringLiteral("direction")] = e.upload ? QStringLiteral("upload") : QStringLiteral("download");
        o[QStringLiteral("folder")] = e.folder;
        // Path and name are raw bytes that need not be valid UTF-8, so Base64 carries them through
        // a JSON string unchanged.
        o[QStringLiteral("path")] = QString::fromLatin1(e.path.toBase64());
        o[QStringLiteral("name")] = QString::fromLatin1(e.name.toBase64());
        o[QStringLiteral("local")] = e.localPath;
        o[QStringLiteral("state")] = StateName(e.state);
        o[QStringLiteral("started")] = e.started;
        o[QStringLiteral("attempt")] = e.attempt;
        if (!e.error.isEmpty()) o[QStringLiteral("error")] = e.error;
        list.append(o);
    }
    QJsonObject top;
    top[QStringLiteral("format")] = kFormat;
    top[QStringLiteral("transfers")] = list;
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

bool CMyTransferQueue::Parse(const QByteArray& bytes, std::vector<SMyKeptTransfer>& entries) {
    entries.clear();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject top = doc.object();
    // A missing or non-numeric format reads as 0 and is refused like any other unknown format.
    if (top.value(QStringLiteral("format")).toInt() != kFormat) return false;
    for (const QJsonValue& value : top.value(QStringLiteral("transfers")).toArray()) {
        // A list element that is not an object becomes an empty one, whose id fails to convert, so
        // the check below skips it.
        const QJsonObject o = value.toObject();
        SMyKeptTransfer e;
        bool ok = false;
        e.id = o.value(QStringLiteral("id")).toString().toULongLong(&ok);
        const QString direction = o.value(QStringLiteral("direction")).toString();
        const auto path = QByteArray::fromBase64Encoding(
            o.value(QStringLiteral("path")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        const auto name = QByteArray::fromBase64Encoding(
            o.value(QStringLiteral("name")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        e.server = o.value(QStringLiteral("server")).toString();
        e.localPath = o.value(QStringLiteral("local")).toString();
        // An entry that cannot name its transfer is skipped; the others are kept.
        if (!ok || e.id == 0 || !path || !name || name.decoded.isEmpty() || name.decoded.size() > 255 ||
            e.server.isEmpty() || e.localPath.isEmpty() ||
            (direction != QLatin1String("upload") && direction != QLatin1String("download")) ||
            !StateFromName(o.value(QStringLiteral("state")).toString(), e.state))
            continue;
        e.upload = direction == QLatin1String("upload");
        e.folder = o.value(QStringLiteral("folder")).toBool();
        e.path = path.decoded;
        e.name = name.decoded;
        // An empty login is valid (a guest), which is why it is not among the conditions above; an
        // empty path passes too.
        e.login = o.value(QStringLiteral("login")).toString();
        e.started = o.value(QStringLiteral("started")).toBool();
        e.attempt = std::max(0, o.value(QStringLiteral("attempt")).toInt());
        e.error = o.value(QStringLiteral("error")).toString();
        entries.push_back(e);
    }
    // True means the document itself was readable, even when some or all of its entries were
    // skipped.
    return true;
}

QByteArray CMyTransferQueue::SerializeSettings(const SMyTransferSettings& s) {
    QJsonObject o;
    o[QStringLiteral("format")] = kFormat;
    o[QStringLiteral("maxRunning")] = s.maxRunning;
    // qint64 holds the full uint32_t range, which int would not.
    o[QStringLiteral("downloadKBps")] = qint64(s.downloadKBps);
    o[QStringLiteral("uploadKBps")] = qint64(s.uploadKBps);
    o[QStringLiteral("maxAttempts")] = s.maxAttempts;
    o[QStringLiteral("retryFirstDelayMs")] = qint64(s.retryFirstDelayMs);
    o[QStringLiteral("alwaysResume")] = QJsonArray::fromStringList(s.alwaysResume);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool CMyTransferQueue::ParseSettings(const QByteArray& bytes, SMyTransferSettings& s) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject o = doc.object();
    // Filled separately and assigned to `s` only at the end, so a failed parse changes nothing.
    // The fallbacks for missing keys repeat the struct's defaults and should be changed along with
    // them.
    SMyTransferSettings read;
    read.maxRunning = std::clamp(o.value(QStringLiteral("maxRunning")).toInt(1), 1, 8);
    const auto rate = [&o](const char* key) {
        // Clamped in 64 bits before narrowing: 5000000000 becomes 10000000 instead of wrapping
        // round, and -5 becomes 0, which means no limit.
        return uint32_t(std::clamp<qint64>(o.value(QLatin1String(key)).toInteger(0), 0, 10000000));
    };
    read.downloadKBps = rate("downloadKBps");
    read.uploadKBps = rate("uploadKBps");
    read.maxAttempts = std::clamp(o.value(QStringLiteral("maxAttempts")).toInt(8), 1, 8);
    read.retryFirstDelayMs = uint32_t(
        std::clamp<qint64>(o.value(QStringLiteral("retryFirstDelayMs")).toInteger(2000), 100, 60000));
    for (const QJsonValue& v : o.value(QStringLiteral("alwaysResume")).toArray())
        if (v.isString()) read.alwaysResume << v.toString();
    s = read;
    return true;
}
