#pragma once
// Access privileges: the 8-byte bitmap every account carries, the one table of privileges that drives the
// account editors, the terminal's privilege names and every local check, and the rules for logins and
// passwords as they travel.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <span>

// Privilege numbers. Number n lives in byte n / 8 under the mask 0x80 >> (n % 8).
namespace Priv {
constexpr unsigned kDeleteFiles = 0;
constexpr unsigned kUploadFiles = 1;
constexpr unsigned kDownloadFiles = 2;
constexpr unsigned kRenameFiles = 3;
constexpr unsigned kMoveFiles = 4;
constexpr unsigned kCreateFolders = 5;
constexpr unsigned kDeleteFolders = 6;
constexpr unsigned kRenameFolders = 7;
constexpr unsigned kMoveFolders = 8;
constexpr unsigned kReadChat = 9;
constexpr unsigned kSendChat = 10;
constexpr unsigned kOpenChat = 11;
constexpr unsigned kCreateAccounts = 14;
constexpr unsigned kDeleteAccounts = 15;
constexpr unsigned kReadAccounts = 16;
constexpr unsigned kModifyAccounts = 17;
constexpr unsigned kReadArticles = 20;
constexpr unsigned kPostArticles = 21;
constexpr unsigned kDisconnectUsers = 22;
constexpr unsigned kCannotBeDisconnected = 23;
constexpr unsigned kGetClientInfo = 24;
constexpr unsigned kUploadAnywhere = 25;
constexpr unsigned kAnyName = 26;
constexpr unsigned kNoAgreement = 27;
constexpr unsigned kCommentFiles = 28;
constexpr unsigned kCommentFolders = 29;
constexpr unsigned kViewDropBoxes = 30;
constexpr unsigned kMakeAliases = 31;
constexpr unsigned kBroadcast = 32;
constexpr unsigned kDeleteArticles = 33;
constexpr unsigned kCreateCategories = 34;
constexpr unsigned kDeleteCategories = 35;
constexpr unsigned kCreateBundles = 36;
constexpr unsigned kDeleteBundles = 37;
constexpr unsigned kUploadFolders = 38;
constexpr unsigned kDownloadFolders = 39;
constexpr unsigned kSendMessages = 40;
} // namespace Priv

struct SMyUserAccess {
    std::array<uint8_t, 8> bytes{};

    bool HasPriv(unsigned n) const { return n < 64 && (bytes[n / 8] & (0x80u >> (n % 8))) != 0; }
    void SetPriv(unsigned n, bool on = true);
    // The first 8 bytes of a Field_UserAccess (missing ones are 0) / its wire form.
    static SMyUserAccess FromBytes(const QByteArray& field);
    QByteArray ToBytes() const;

    bool operator==(const SMyUserAccess&) const = default;
};

enum class EMyPrivRowKind : uint8_t { Heading = 1, Privilege = 2 };

struct SMyPrivRow {
    EMyPrivRowKind kind;
    uint8_t bit; // 0 for a heading
    const char* label;
};

namespace UserAccess {
// The privileges under their headings, in display order.
std::span<const SMyPrivRow> PrivilegeTable();
// The label of a privilege; null for a bit without one (they are carried unchanged).
const char* PrivilegeLabel(unsigned bit);

// What a new account gets: the usual privileges of an ordinary user, each only if `admin` holds it.
SMyUserAccess DefaultAccess(const SMyUserAccess& admin);

// Every byte complemented, as logins and passwords travel (and the account list's old logins).
QByteArray Complement(QByteArray bytes);
// The password that stands for "unchanged": one byte 0. The client never holds an existing password.
QByteArray PasswordPlaceholder();
bool IsPlaceholder(const QByteArray& password);
// A typed password as sent and kept by the account list: complemented, the placeholder as it is.
QByteArray PasswordToWire(const QByteArray& password);
// The longest password the editors accept.
constexpr int kMaxPasswordLength = 31;
constexpr int kMaxLoginLength = 32;
constexpr int kMaxNameLength = 64;
// 20 characters drawn uniformly from a-z, A-Z and 0-9 by the system's secure random source.
QByteArray GeneratePassword();

// A privilege box of the administrator window: its state and what a click makes of it. `selectionMixed` is
// whether the selected accounts differ on the bit (mixed can only come back when they do).
enum class ETriState { Off, On, Mixed };
ETriState NextTriState(ETriState current, bool selectionMixed);
} // namespace UserAccess
