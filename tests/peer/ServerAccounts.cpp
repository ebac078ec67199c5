// The test server's account transactions: the account list, one account at a time, and several changes
// in one request; each with the privilege a real server checks. Changes are kept in memory and, when the
// server was started with an accounts file, written back to it (replaced atomically, readable by its
// owner only).

#include "peer/VantrelServer.h"
#include "peer/VantrelServerUser.h"
#include "protocol/Catalogue.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

using PeerWire::Fields;

namespace {

// Privilege numbers, tested with Has on the account of the user who asks and not on the one being
// changed.
constexpr int kPrivCreateAccounts = 14;
constexpr int kPrivDeleteAccounts = 15;
constexpr int kPrivReadAccounts = 16;
constexpr int kPrivModifyAccounts = 17;

// Its own inverse, so one function both encodes and decodes: 'a' (hex 61) becomes 9E, and 9E
// becomes 'a' again.
QByteArray Complement(QByteArray bytes) {
    for (char& c : bytes)
        c = char(~uint8_t(c));
    return bytes;
}

// Tested on the bytes as received, before Complement. An empty password is something else: it
// removes the old one.
bool IsPlaceholder(const QByteArray& password) {
    return password.size() == 1 && password[0] == '\0';
}

// What the accounts file cannot hold: its separator and line breaks.
bool Storable(const QByteArray& text) {
    return !text.contains(':') && !text.contains('\n') && !text.contains('\r');
}

bool SameLogin(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Logins match whatever their letter case, so Bob finds bob. The iterator points into the vector
// passed in and may dangle once that vector grows.
auto FindLogin(std::vector<ServerAccount>& accounts, const QByteArray& login) {
    return std::find_if(accounts.begin(), accounts.end(),
                        [&](const ServerAccount& a) { return SameLogin(a.login, login); });
}

// Builds the block that describes one account. The login goes out complemented, also in the answer
// to Tran_OpenUser, whose request carries it plain.
QByteArray AccountFields(const ServerAccount& a) {
    // The password itself never leaves the server: only whether there is one.
    return Fields()
        .Add(Field_UserName, a.name)
        .Add(Field_UserLogin, Complement(a.login))
        .Add(Field_UserPassword, a.password.isEmpty() ? QByteArray() : QByteArray(1, 'x'))
        .Add(Field_UserAccess, QByteArray(reinterpret_cast<const char*>(a.access.data()), 8))
        .Bytes();
}

// Fills `a` from a request's fields (login and password complemented, the placeholder keeping the old
// password); the reason when they cannot be used.
QByteArray ReadAccount(const Fields& f, ServerAccount& a) {
    // A reason can come back after a has partly changed, so callers must pass an account they can
    // throw away.
    const QByteArray login = Complement(f.Get(Field_UserLogin));
    const QByteArray password = f.Get(Field_UserPassword);
    if (login.isEmpty() || login.size() > 32) return "A login must have 1 to 32 characters.";
    if (!IsPlaceholder(password)) {
        if (password.size() > 32) return "A password may have at most 32 characters.";
        a.password = Complement(password);
    }
    a.login = login;
    // A name that is too long is cut, whereas a login or password is refused.
    a.name = f.Get(Field_UserName).left(64);
    const QByteArray access = f.Get(Field_UserAccess);
    // Cleared first, so a short field leaves no earlier privileges behind: with 2 bytes received,
    // the other 6 are 0.
    a.access.fill(0);
    std::copy_n(access.constData(), std::min<qsizetype>(access.size(), 8), a.access.begin());
    // Checked even without an accounts file. A ':' would add a column to the saved line, and a
    // line break would add a record.
    if (!Storable(a.login) || !Storable(a.password) || !Storable(a.name))
        return "Logins, passwords and names on this server cannot contain ':' or line breaks.";
    return {};
}

} // namespace

bool VantrelServer::SaveAccounts(const std::vector<ServerAccount>& accounts) {
    // Without a file the list lives in memory only, which counts as success.
    if (mConfig.accountsFile.isEmpty()) return true;
    QSaveFile file(mConfig.accountsFile);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Set before the text is written, because it contains the passwords.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray text = "# login:password:name:privileges (written by vantrel-testserver)\n";
    for (const ServerAccount& a : accounts) {
        const QByteArray hex = QByteArray(reinterpret_cast<const char*>(a.access.data()), 8).toHex();
        text += a.login + ':' + a.password + ':' + a.name + ':' + hex + '\n';
    }
    // After a short write the new text is dropped and the old accounts file stays as it was.
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Saves first and replaces the list in memory only when that worked, so a failed save changes
// neither. It also sends the success reply, so callers must not.
bool VantrelServer::CommitAccounts(User& u, const PeerTransaction& t, std::vector<ServerAccount> accounts) {
    if (!SaveAccounts(accounts)) {
        Refuse(u, t, "Cannot save the accounts file.");
        return false;
    }
    mConfig.accounts = std::move(accounts);
    u.conn->SendReply(t, Fields().Bytes());
    return true;
}

// Returns true when the type is handled here, refusals included, and false for other types.
// Changes are made to a copy of the list, so returning early leaves mConfig.accounts as it was.
bool VantrelServer::HandleAccountTransaction(User& u, const PeerTransaction& t) {
    const Fields f = t.Fields();
    std::vector<ServerAccount> accounts = mConfig.accounts;
    switch (t.type) {
    case Tran_OpenUserList: {
        if (!u.account.Has(kPrivReadAccounts)) {
            Refuse(u, t, "You are not allowed to view accounts.");
            return true;
        }
        // Each account is a whole field block packed into one Field_Data, the same nesting that
        // HandleSetUserList reads.
        Fields reply;
        for (const ServerAccount& a : accounts)
            reply.Add(Field_Data, AccountFields(a));
        u.conn->SendReply(t, reply.Bytes());
        return true;
    }
    case Tran_OpenUser: {
        if (!u.account.Has(kPrivReadAccounts)) {
            Refuse(u, t, "You are not allowed to view accounts.");
            return true;
        }
        // The one request whose login is not complemented.
        const auto it = FindLogin(accounts, f.Get(Field_UserLogin));
        if (it == accounts.end()) {
            Refuse(u, t, "Cannot open account \"" + f.Get(Field_UserLogin) + "\" because it does not exist.");
            return true;
        }
        u.conn->SendReply(t, AccountFields(*it));
        return true;
    }
    case Tran_NewUser: {
        if (!u.account.Has(kPrivCreateAccounts)) {
            Refuse(u, t, "You are not allowed to create new accounts.");
            return true;
        }
        ServerAccount a;
        if (const QByteArray problem = ReadAccount(f, a); !problem.isEmpty()) {
            Refuse(u, t, problem);
            return true;
        }
        // A new account has no old password to keep, so the placeholder here means none.
        if (IsPlaceholder(f.Get(Field_UserPassword))) a.password.clear();
        // The login guest is refused even when the list holds no such account.
        if (FindLogin(accounts, a.login) != accounts.end() || SameLogin(a.login, "guest")) {
            Refuse(u, t,
                   "Cannot create account \"" + a.login +
                       "\" because there is already an account with that login.");
            return true;
        }
        accounts.push_back(a);
        CommitAccounts(u, t, std::move(accounts));
        return true;
    }
    case Tran_DeleteUser: {
        if (!u.account.Has(kPrivDeleteAccounts)) {
            Refuse(u, t, "You are not allowed to delete accounts.");
            return true;
        }
        const auto it = FindLogin(accounts, Complement(f.Get(Field_UserLogin)));
        if (it == accounts.end()) {
            Refuse(u, t,
                   "Cannot delete account \"" + Complement(f.Get(Field_UserLogin)) +
                       "\" because it does not exist.");
            return true;
        }
        accounts.erase(it);
        CommitAccounts(u, t, std::move(accounts));
        return true;
    }
    case Tran_SetUser: {
        if (!u.account.Has(kPrivModifyAccounts)) {
            Refuse(u, t, "You are not allowed to modify accounts.");
            return true;
        }
        // The login that finds the account is also the one stored, so this request can change only
        // its letter case. A real rename goes through Tran_SetUserList.
        const auto it = FindLogin(accounts, Complement(f.Get(Field_UserLogin)));
        if (it == accounts.end()) {
            Refuse(u, t,
                   "Cannot modify account \"" + Complement(f.Get(Field_UserLogin)) +
                       "\" because it does not exist.");
            return true;
        }
        // Writes straight into the copied list, which is thrown away when a reason comes back.
        if (const QByteArray problem = ReadAccount(f, *it); !problem.isEmpty()) {
            Refuse(u, t, problem);
            return true;
        }
        CommitAccounts(u, t, std::move(accounts));
        return true;
    }
    case Tran_SetUserList:
        HandleSetUserList(u, t, std::move(accounts));
        return true;
    default:
        return false;
    }
}

// Works through the entries in order on the caller's copy, so each sees what earlier ones did:
// with an existing bob, deleting and then creating bob passes, while the reverse order is refused.
// Privileges are checked per entry, so a mixed request needs one for each kind of change in it.
void VantrelServer::HandleSetUserList(User& u, const PeerTransaction& t,
                                      std::vector<ServerAccount> accounts) {
    // Every entry is checked before any is applied: the list changes all at once or not at all.
    for (const QByteArray& block : t.Fields().All(Field_Data)) {
        const Fields e = Fields::Parse(block);
        // Field_Data holds the old login. With it alone the entry deletes, with Field_UserLogin as
        // well it modifies or renames, and without it the entry creates.
        const bool hasOld = e.Has(Field_Data);
        const QByteArray oldLogin = Complement(e.Get(Field_Data));
        if (hasOld && !e.Has(Field_UserLogin)) {
            if (!u.account.Has(kPrivDeleteAccounts)) {
                Refuse(u, t, "You are not allowed to delete accounts.");
                return;
            }
            const auto it = FindLogin(accounts, oldLogin);
            // A missing account is passed over here, while Tran_DeleteUser refuses the request.
            if (it != accounts.end()) accounts.erase(it);
            continue;
        }
        if (hasOld) {
            if (!u.account.Has(kPrivModifyAccounts)) {
                Refuse(u, t, "You are not allowed to modify accounts.");
                return;
            }
            const auto it = FindLogin(accounts, oldLogin);
            if (it == accounts.end()) {
                Refuse(u, t, "Cannot modify account \"" + oldLogin + "\" because it does not exist.");
                return;
            }
            // Edited apart from the list: if it were changed in place, the search below could find
            // this entry before the account it clashes with. Finding the entry itself is no clash,
            // so Bob may become bob.
            ServerAccount changed = *it;
            if (const QByteArray problem = ReadAccount(e, changed); !problem.isEmpty()) {
                Refuse(u, t, problem);
                return;
            }
            const auto clash = FindLogin(accounts, changed.login);
            if ((clash != accounts.end() && clash != it) || SameLogin(changed.login, "guest")) {
                Refuse(u, t,
                       "Cannot rename account \"" + oldLogin +
                           "\" because there is already an account with that login.");
                return;
            }
            *it = changed;
            continue;
        }
        if (!u.account.Has(kPrivCreateAccounts)) {
            Refuse(u, t, "You are not allowed to create new accounts.");
            return;
        }
        ServerAccount a;
        if (const QByteArray problem = ReadAccount(e, a); !problem.isEmpty()) {
            Refuse(u, t, problem);
            return;
        }
        if (IsPlaceholder(e.Get(Field_UserPassword))) a.password.clear();
        if (FindLogin(accounts, a.login) != accounts.end() || SameLogin(a.login, "guest")) {
            Refuse(u, t,
                   "Cannot create account \"" + a.login +
                       "\" because there is already an account with that login.");
            return;
        }
        accounts.push_back(a);
    }
    // Reached only when no entry was refused, so the list is saved once for the whole request. A
    // request without entries saves it unchanged and still gets the success reply.
    CommitAccounts(u, t, std::move(accounts));
}
