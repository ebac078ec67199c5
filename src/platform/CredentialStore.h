#pragma once
// Where passwords of bookmarks and trackers are kept: the desktop keyring (the freedesktop Secret
// Service), never a file of ours. An entry is found by what it is for (a bookmark or a tracker), the
// server's address and the login, so renaming a bookmark file keeps its password.

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <tuple>

struct SMyCredentialKey {
    QByteArray kind;    // "bookmark" or "tracker"
    QByteArray address; // as written in the bookmark or the tracker list
    QByteArray login;
    bool operator<(const SMyCredentialKey& o) const {
        return std::tie(kind, address, login) < std::tie(o.kind, o.address, o.login);
    }
};

class CMyCredentialStore {
public:
    virtual ~CMyCredentialStore() = default;
    // Whether a keyring can be reached now; when not, `why` says what was missing.
    virtual bool IsAvailable(QString* why = nullptr) = 0;
    // The password kept for `key`, nothing when there is none or no keyring.
    virtual std::optional<QByteArray> Read(const SMyCredentialKey& key) = 0;
    // Keeps `password` for `key` (replacing an older one); false when it could not be kept.
    virtual bool Write(const SMyCredentialKey& key, const QByteArray& password, QString* why = nullptr) = 0;
    // Forgets the password of `key`; true when nothing is kept for it any more.
    virtual bool Remove(const SMyCredentialKey& key) = 0;

    // The desktop keyring through the Secret Service on the session bus.
    static std::unique_ptr<CMyCredentialStore> NewSecretService();
};

// Passwords in memory only (tests, and front ends that keep nothing).
class CMyMemoryCredentialStore : public CMyCredentialStore {
public:
    explicit CMyMemoryCredentialStore(bool available = true) : fAvailable(available) {}
    bool IsAvailable(QString* why = nullptr) override;
    std::optional<QByteArray> Read(const SMyCredentialKey& key) override;
    bool Write(const SMyCredentialKey& key, const QByteArray& password, QString* why = nullptr) override;
    bool Remove(const SMyCredentialKey& key) override;
    const std::map<SMyCredentialKey, QByteArray>& Entries() const { return fEntries; }

private:
    bool fAvailable;
    std::map<SMyCredentialKey, QByteArray> fEntries;
};
