/*
 * Implements the privilege bitmap, the table that labels its bits, and the rules for passwords and
 * privilege boxes. The table serves both as the display list and as the source for label lookups,
 * and new accounts get their bits by filtering a default set through the administrator's own.
 * Passwords pass through a byte complement on their way to the wire, except for the one-byte
 * placeholder, which must stay recognisable.
 */
#include "client/UserAccess.h"

#include <QRandomGenerator>

#include <algorithm>

void SMyUserAccess::SetPriv(unsigned n, bool on) {
    // Numbers past the 8 bytes are ignored, matching HasPriv, which reports them as not held.
    if (n >= 64) return;
    // Bits count from the high end of each byte: privilege 10 is byte 1 with mask 0x80 >> 2, or
    // 0x20.
    const uint8_t mask = uint8_t(0x80u >> (n % 8));
    if (on)
        bytes[n / 8] |= mask;
    else
        bytes[n / 8] &= uint8_t(~mask);
}

SMyUserAccess SMyUserAccess::FromBytes(const QByteArray& field) {
    SMyUserAccess access;
    // The length is clamped both ways: a longer field cannot overrun the array, and a shorter one
    // leaves the remaining bytes at their initial 0.
    std::copy_n(field.constData(), std::min<qsizetype>(field.size(), 8), access.bytes.begin());
    return access;
}

QByteArray SMyUserAccess::ToBytes() const {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), 8);
}

namespace UserAccess {

namespace {

constexpr EMyPrivRowKind H = EMyPrivRowKind::Heading;
constexpr EMyPrivRowKind P = EMyPrivRowKind::Privilege;

// Row order is display order, not bit order. Headings carry bit 0, which is also a real privilege,
// so a search by bit must check the kind as well.
constexpr SMyPrivRow kTable[] = {
    {H, 0, "File System Maintenance"},
    {P, 2, "Can Download Files"},
    {P, 39, "Can Download Folders"},
    {P, 1, "Can Upload Files"},
    {P, 38, "Can Upload Folders"},
    {P, 25, "Can Upload Anywhere"},
    {P, 0, "Can Delete Files"},
    {P, 3, "Can Rename Files"},
    {P, 4, "Can Move Files"},
    {P, 28, "Can Comment Files"},
    {P, 5, "Can Create Folders"},
    {P, 6, "Can Delete Folders"},
    {P, 7, "Can Rename Folders"},
    {P, 8, "Can Move Folders"},
    {P, 29, "Can Comment Folders"},
    {P, 30, "Can View Drop Boxes"},
    {P, 31, "Can Make Aliases"},
    {H, 0, "User Maintenance"},
    {P, 14, "Can Create Accounts"},
    {P, 15, "Can Delete Accounts"},
    {P, 16, "Can Read Accounts"},
    {P, 17, "Can Modify Accounts"},
    {P, 24, "Can Get User Info"},
    {P, 22, "Can Disconnect Users"},
    {P, 23, "Cannot be Disconnected"},
    {H, 0, "Messaging"},
    {P, 40, "Can Send Messages"},
    {P, 32, "Can Broadcast"},
    {H, 0, "News"},
    {P, 20, "Can Read Articles"},
    {P, 21, "Can Post Articles"},
    {P, 33, "Can Delete Articles"},
    {P, 34, "Can Create Categories"},
    {P, 35, "Can Delete Categories"},
    {P, 36, "Can Create News Bundles"},
    {P, 37, "Can Delete News Bundles"},
    {H, 0, "Chat"},
    {P, 11, "Can Initiate Private Chat"},
    {P, 9, "Can Read Chat"},
    {P, 10, "Can Send Chat"},
    {H, 0, "Miscellaneous"},
    {P, 26, "Can Use Any Name"},
    {P, 27, "Don't Show Agreement"},
};

constexpr unsigned kDefaults[] = {Priv::kDownloadFiles, Priv::kDownloadFolders, Priv::kUploadFiles,
                                  Priv::kUploadFolders, Priv::kSendMessages,    Priv::kOpenChat,
                                  Priv::kReadChat,      Priv::kSendChat,        Priv::kReadArticles,
                                  Priv::kPostArticles,  Priv::kAnyName};

} // namespace

std::span<const SMyPrivRow> PrivilegeTable() {
    return kTable;
}

const char* PrivilegeLabel(unsigned bit) {
    // Without the kind test, bit 0 would return the first heading instead of "Can Delete Files".
    for (const SMyPrivRow& row : kTable)
        if (row.kind == P && row.bit == bit) return row.label;
    return nullptr;
}

SMyUserAccess DefaultAccess(const SMyUserAccess& admin) {
    SMyUserAccess access;
    // Bits outside the default set stay off even when the administrator holds them.
    for (unsigned bit : kDefaults)
        access.SetPriv(bit, admin.HasPriv(bit));
    return access;
}

QByteArray Complement(QByteArray bytes) {
    // Applying this twice restores the input, so the same function encodes and decodes.
    for (char& c : bytes)
        c = char(~uint8_t(c));
    return bytes;
}

QByteArray PasswordPlaceholder() {
    return QByteArray(1, '\0');
}

bool IsPlaceholder(const QByteArray& password) {
    // An empty password is not the placeholder; the size test also guards the index.
    return password.size() == 1 && password[0] == '\0';
}

QByteArray PasswordToWire(const QByteArray& password) {
    // Complementing the placeholder would turn its 0 into 0xFF, and it would no longer mean
    // "unchanged".
    return IsPlaceholder(password) ? password : Complement(password);
}

QByteArray GeneratePassword() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray password(20, '\0');
    // The system generator reads the kernel's source; bounded() draws without modulo bias.
    QRandomGenerator* random = QRandomGenerator::system();
    // 62 is 26 + 26 + 10, which leaves out the array's closing zero byte.
    for (char& c : password)
        c = kAlphabet[random->bounded(62)];
    return password;
}

ETriState NextTriState(ETriState current, bool selectionMixed) {
    // Clicks cycle Off, On, Off; with a mixed selection they cycle Off, On, Mixed, Off.
    switch (current) {
    case ETriState::Off:
        return ETriState::On;
    case ETriState::On:
        return selectionMixed ? ETriState::Mixed : ETriState::Off;
    case ETriState::Mixed:
        return ETriState::Off;
    }
    // Reached only for a value outside the enumeration.
    return ETriState::Off;
}

} // namespace UserAccess
