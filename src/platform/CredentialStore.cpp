#include "platform/CredentialStore.h"

#include <QFileInfo>

// libsecret's headers use "signals" as a name, which Qt defines as a keyword.
#undef signals
#include <libsecret/secret.h>

#include <cstring>

namespace {

const SecretSchema* PasswordSchema() {
    static const SecretSchema schema = {
        "net.vantrel.Password",
        SECRET_SCHEMA_NONE,
        {
            {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"address", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"login", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

QString TakeError(GError*& error) {
    QString text =
        error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error) g_error_free(error);
    error = nullptr;
    return text;
}

// Attribute values are UTF-8 strings; the Mac Roman bytes of an address or login are kept readable when
// they are ASCII and as hex otherwise, so every key has exactly one spelling.
QByteArray AttributeText(const QByteArray& bytes) {
    for (char c : bytes)
        if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x80) return "hex:" + bytes.toHex();
    return bytes;
}

class CMySecretServiceStore : public CMyCredentialStore {
public:
    bool IsAvailable(QString* why) override {
        // Without a session bus libsecret would try to start one (X11 autolaunch): a keyring is reachable
        // only through a bus that is already there.
        if (!HasSessionBus()) {
            if (why) *why = QStringLiteral("no D-Bus session bus is running");
            return false;
        }
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!service) {
            if (why) *why = TakeError(error);
            return false;
        }
        g_object_unref(service);
        return true;
    }

    std::optional<QByteArray> Read(const SMyCredentialKey& key) override {
        if (!HasSessionBus()) return std::nullopt;
        GError* error = nullptr;
        const QByteArray kind = AttributeText(key.kind), address = AttributeText(key.address),
                         login = AttributeText(key.login);
        gchar* secret =
            secret_password_lookup_sync(PasswordSchema(), nullptr, &error, "kind", kind.constData(),
                                        "address", address.constData(), "login", login.constData(), nullptr);
        if (error) TakeError(error);
        if (!secret) return std::nullopt;
        QByteArray password = QByteArray::fromHex(QByteArray(secret));
        secret_password_free(secret);
        return password;
    }

    bool Write(const SMyCredentialKey& key, const QByteArray& password, QString* why) override {
        if (!HasSessionBus()) {
            if (why) *why = QStringLiteral("no D-Bus session bus is running");
            return false;
        }
        GError* error = nullptr;
        const QByteArray kind = AttributeText(key.kind), address = AttributeText(key.address),
                         login = AttributeText(key.login);
        const QByteArray label =
            "Vantrel " + key.kind + ": " + (key.login.isEmpty() ? QByteArray() : login + '@') + address;
        // The secret is stored as hex: passwords are Mac Roman bytes, which the keyring's text API would
        // have to take as UTF-8.
        QByteArray hex = password.toHex();
        const gboolean stored = secret_password_store_sync(
            PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), hex.constData(), nullptr, &error,
            "kind", kind.constData(), "address", address.constData(), "login", login.constData(), nullptr);
        std::memset(hex.data(), 0, size_t(hex.size()));
        if (!stored || error) {
            const QString text = TakeError(error);
            if (why) *why = text;
            return false;
        }
        return true;
    }

    bool Remove(const SMyCredentialKey& key) override {
        if (!HasSessionBus()) return false;
        GError* error = nullptr;
        const QByteArray kind = AttributeText(key.kind), address = AttributeText(key.address),
                         login = AttributeText(key.login);
        secret_password_clear_sync(PasswordSchema(), nullptr, &error, "kind", kind.constData(), "address",
                                   address.constData(), "login", login.constData(), nullptr);
        if (error) {
            TakeError(error);
            return false;
        }
        return true;
    }

private:
    static bool HasSessionBus() {
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
    }
};

} // namespace

std::unique_ptr<CMyCredentialStore> CMyCredentialStore::NewSecretService() {
    return std::make_unique<CMySecretServiceStore>();
}

bool CMyMemoryCredentialStore::IsAvailable(QString* why) {
    if (!fAvailable && why) *why = QStringLiteral("no keyring");
    return fAvailable;
}

std::optional<QByteArray> CMyMemoryCredentialStore::Read(const SMyCredentialKey& key) {
    if (!fAvailable) return std::nullopt;
    auto it = fEntries.find(key);
    if (it == fEntries.end()) return std::nullopt;
    return it->second;
}

bool CMyMemoryCredentialStore::Write(const SMyCredentialKey& key, const QByteArray& password, QString* why) {
    if (!fAvailable) {
        if (why) *why = QStringLiteral("no keyring");
        return false;
    }
    fEntries[key] = password;
    return true;
}

bool CMyMemoryCredentialStore::Remove(const SMyCredentialKey& key) {
    if (!fAvailable) return false;
    fEntries.erase(key);
    return true;
}
