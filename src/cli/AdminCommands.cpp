// The terminal client's account commands: the account list, one account, making, changing and removing
// accounts, and several changes sent in one request as the administrator window does. Passwords are
// never printed.
#include "admin/AdminTasks.h"
#include "admin/CMyAdmin.h"
#include "cli/CliCommandLine.h"
#include "cli/CliCommands.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"

#include <optional>

namespace {

// Lists the set bits in ascending order, in the form ParseBits reads back: bits 39 and 2 give
// "2,39", and no bits give an empty string.
QString PrivNumbers(const SMyUserAccess& access) {
    QStringList bits;
    for (unsigned bit = 0; bit < 64; ++bit)
        if (access.HasPriv(bit)) bits << QString::number(bit);
    return bits.join(QLatin1Char(','));
}

// "2,39" into a bitmap; the reason when it cannot be read.
QString ParseBits(const QString& text, SMyUserAccess& access) {
    // Cleared first, so a blank text is a valid request for no privileges at all rather than an
    // error.
    access = {};
    if (text.trimmed().isEmpty()) return {};
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const unsigned bit = part.trimmed().toUInt(&ok);
        // An empty part is not a number, so "2,,39" and "2," are refused. Bits read before the bad
        // part are already set in `access` by then, so a caller must not use it after an error.
        if (!ok || bit > 63) return QStringLiteral("Not a privilege number from 0 to 63: %1").arg(part);
        access.SetPriv(bit);
    }
    return {};
}

// A privilege may be granted only by someone who holds it ("Don't Show Agreement" by anyone), as the
// editors enable only those boxes.
QByteArray Ungrantable(const SMyUserAccess& mine, const SMyUserAccess& now, const SMyUserAccess& wanted) {
    // Compares bit by bit and looks at differences alone, so taking a privilege away needs the
    // same right as granting it. If the account has 2,39, the wanted set is 2 and the user holds
    // just 2, the change is refused for 39. A privilege the user lacks may stay as it is.
    for (unsigned bit = 0; bit < 64; ++bit)
        if (now.HasPriv(bit) != wanted.HasPriv(bit) && bit != Priv::kNoAgreement && !mine.HasPriv(bit))
            return "You cannot change privilege " + QByteArray::number(bit) + ", which you do not hold.";
    return {};
}

// An absent option means "leave alone", which differs from one given with an empty value:
// --password "" asks for an empty password. The values are already in the Mac encoding, and the
// password is still as typed.
struct SAccountOptions {
    std::optional<QByteArray> login, name, password;
    std::optional<SMyUserAccess> access;
};

// Reads --login, --name, --password and --priv from `args` starting at `from`; the reason on an error.
QString ParseOptions(const QStringList& args, qsizetype from, bool allowLogin, SAccountOptions& out) {
    // Options come in pairs, so the word after an option is taken as its value whatever it looks
    // like. When an option is repeated, the last one wins.
    for (qsizetype i = from; i < args.size(); i += 2) {
        const QString& option = args[i];
        if (i + 1 >= args.size()) return QStringLiteral("%1 needs a value").arg(option);
        const QString& value = args[i + 1];
        if (option == QLatin1String("--name")) {
            out.name = QStringToMac(value);
        } else if (option == QLatin1String("--password")) {
            out.password = QStringToMac(value);
        } else if (option == QLatin1String("--login") && allowLogin) {
            if (value.isEmpty()) return QStringLiteral("--login needs a login");
            out.login = QStringToMac(value);
        } else if (option == QLatin1String("--priv")) {
            SMyUserAccess access;
            // Parsed into a local first, so a list that fails halfway never reaches `out`.
            if (const QString problem = ParseBits(value, access); !problem.isEmpty()) return problem;
            out.access = access;
        } else {
            // --login also ends here when the caller does not allow it, as for a new account,
            // whose login is a separate argument.
            return QStringLiteral("Unknown option: %1").arg(option);
        }
    }
    // Measured after conversion, so the limit counts bytes in the Mac encoding.
    if (out.password && out.password->size() > UserAccess::kMaxPasswordLength)
        return QStringLiteral("Please select a password that is no longer than 31 characters.");
    return {};
}

// A refusal shown by the session, as the windows would show it; the command then fails with it.
void RefuseLocally(CliContext& ctx, const char* text) {
    CMyApplication& app = ctx.App();
    app.RunGuarded([&] { app.DisplayStandardMessage("Server Message", text, 1002, 1, false); });
    // No request was started, so an empty handle and an empty success text are passed on.
    ctx.TrackTask(CMyTaskHandle(), QString());
}

void Accounts(CliContext& ctx, const QStringList& args) {
    (void)args;
    CMyApplication& app = ctx.App();
    CMyAdmin& admin = app.Admin();
    if (!admin.HasPriv(Priv::kReadAccounts)) {
        RefuseLocally(ctx, CMyAdmin::kNotAllowedRead);
        return;
    }
    // The terminal keeps no window: a list from an earlier command is read afresh.
    if (admin.IsAdminOpen()) admin.ClearSession();
    // Declared outside the guarded lambda because TrackTask needs it afterwards. It stays an empty
    // handle if the lambda ends before assigning it.
    CMyTaskHandle task;
    app.RunGuarded([&] { task = admin.DoOpenUserList(); });
    // The callback holds references to the context and the admin object, so both must still exist
    // when it runs.
    ctx.TrackTask(task, [&ctx, &admin] {
        const CMyAccountList& list = admin.AccountList();
        for (int i = 0; i < list.Count(); ++i) {
            const SMyAccountRecord& a = list.At(i).current;
            ctx.Out(QStringLiteral("%1\t%2\t%3")
                        .arg(CliCommandLine::OneLine(MacToQString(a.login)),
                             CliCommandLine::OneLine(MacToQString(a.name)), PrivNumbers(a.access)));
        }
        // Comes after the loop because `list` refers to the admin object's own list. Ending the
        // session here also means this command leaves no open list behind.
        admin.ClearSession();
    });
}

void Account(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    // Shared by two callbacks: the one given to DoOpenUser fills it and the one given to TrackTask
    // prints it. A plain local would be gone if they run after this function returns.
    auto shown = std::make_shared<SMyEditUserInfo>();
    CMyTaskHandle task;
    app.RunGuarded([&] {
        task = app.Admin().DoOpenUser(QStringToMac(args[0]),
                                      [shown](const SMyEditUserInfo& info) { *shown = info; });
    });
    ctx.TrackTask(task, [&ctx, shown] {
        ctx.Out(QStringLiteral("Login:\t%1").arg(CliCommandLine::OneLine(MacToQString(shown->login))));
        ctx.Out(QStringLiteral("Name:\t%1").arg(CliCommandLine::OneLine(MacToQString(shown->name))));
        // Reports just whether a password exists, so the value itself stays out of the output.
        ctx.Out(QStringLiteral("Password:\t%1")
                    .arg(shown->password.isEmpty() ? QStringLiteral("none") : QStringLiteral("set")));
        // Takes the order and labels from the privilege table, skipping rows of other kinds, since
        // those carry no privilege to test.
        for (const SMyPrivRow& row : UserAccess::PrivilegeTable())
            if (row.kind == EMyPrivRowKind::Privilege && shown->access.HasPriv(row.bit))
                ctx.Out(
                    QStringLiteral("Privilege:\t%1\t%2").arg(row.bit).arg(QString::fromLatin1(row.label)));
        // A second pass for held bits that have no label, so they are still reported by number.
        for (unsigned bit = 0; bit < 64; ++bit)
            if (!UserAccess::PrivilegeLabel(bit) && shown->access.HasPriv(bit))
                ctx.Out(QStringLiteral("Privilege:\t%1\t(no label)").arg(bit));
    });
}

void NewAccount(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    CMyAdmin& admin = app.Admin();
    SAccountOptions o;
    // Parsing starts at 1 because args[0] is the login.
    if (const QString problem = ParseOptions(args, 1, false, o); !problem.isEmpty()) {
        ctx.Failed(problem);
        return;
    }
    if (!o.name || o.name->isEmpty()) {
        ctx.Failed(QStringLiteral("newaccount needs --name"));
        return;
    }
    if (o.access) {
        // Compared with an empty set, so each requested privilege counts as newly granted and must
        // be held by the user. Without --priv there is nothing to compare, and NewUser gets a null
        // pointer instead.
        if (const QByteArray problem = Ungrantable(admin.UserAccess(), {}, *o.access); !problem.isEmpty()) {
            ctx.Failed(QString::fromLatin1(problem));
            return;
        }
    }
    const QByteArray login = QStringToMac(args[0]);
    CMyTaskHandle task;
    app.RunGuarded([&] {
        // The access pointer refers to the local `o`, so it is valid only until this function
        // returns.
        task =
            admin.NewUser(*o.name, login, o.password.value_or(QByteArray()), o.access ? &*o.access : nullptr);
    });
    ctx.TrackTask(task, QStringLiteral("Created account %1.").arg(args[0]));
}

// Works in one of two ways. Without --login a single-account task changes the record, and with
// --login the change goes through the account list. Both edits run inside a callback that returns
// an empty text to proceed or the reason to refuse.
void SetAccount(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    CMyAdmin& admin = app.Admin();
    SAccountOptions o;
    if (const QString problem = ParseOptions(args, 1, true, o); !problem.isEmpty()) {
        ctx.Failed(problem);
        return;
    }
    // Reading is tested before modifying, so a user with neither privilege is told about reading.
    if (!admin.HasPriv(Priv::kReadAccounts)) {
        RefuseLocally(ctx, CMyAdmin::kNotAllowedRead);
        return;
    }
    if (!admin.HasPriv(Priv::kModifyAccounts)) {
        RefuseLocally(ctx, CMyAdmin::kNotAllowedModify);
        return;
    }
    const QByteArray login = QStringToMac(args[0]);
    CMyTaskHandle task;
    // Copied by value, as are the options in the callbacks below, so the edits do not depend on
    // this function's locals still existing when the task runs them.
    const SMyUserAccess mine = admin.UserAccess();
    auto grantable = [mine](const SMyUserAccess& now, const SMyUserAccess& wanted) {
        return Ungrantable(mine, now, wanted);
    };
    app.RunGuarded([&] {
        // Leaves `task` as an empty handle, which TrackTask below then receives.
        if (!app.IsConnected()) return;
        if (!o.login) {
            task =
                (new CMyModifyUserTask(app, login, [o, grantable](SMyEditUserInfo& info) -> QByteArray {
                    if (o.access) {
                        // Tested against the access the account has at that moment, before any
                        // field of `info` is touched, so a refusal leaves the record unchanged.
                        if (const QByteArray problem = grantable(info.access, *o.access); !problem.isEmpty())
                            return problem;
                        info.access = *o.access;
                    }
                    if (o.name) info.name = *o.name;
                    // This record takes the password as typed, unlike the list further down, which
                    // takes it converted by PasswordToWire.
                    if (o.password) info.password = *o.password;
                    return {};
                }))->Handle();
            return;
        }
        // A rename needs the old login beside the new one, which only the account list carries.
        task = (new CMyEditUserListTask(app, [login, o, grantable](CMyAccountList& list) -> QByteArray {
                   const int row = list.FindLogin(login);
                   if (row < 0) return "There is no account " + login + ".";
                   // A copy, because the edits below change the list while the old name and
                   // password are still needed.
                   const SMyAccountRecord a = list.At(row).current;
                   const QByteArray newLogin = o.login.value_or(a.login);
                   // Clashes are looked for before the list is altered. The bytes \xD2 and \xD3
                   // are curly quotation marks in Mac Roman, the same encoding as the login
                   // between them.
                   if (list.FindLogin(newLogin, row) >= 0)
                       return "Cannot rename account \xD2" + newLogin +
                              "\xD3 because there is already an account with that login.";
                   if (o.access) {
                       if (const QByteArray problem = grantable(a.access, *o.access); !problem.isEmpty())
                           return problem;
                       // Sets all 64 bits explicitly, so --priv replaces the old set instead of
                       // adding to it: going from 2,39 to 2,5 turns 5 on and 39 off.
                       for (unsigned bit = 0; bit < 64; ++bit)
                           list.SetUsersAccess({row}, bit,
                                               o.access->HasPriv(bit) ? UserAccess::ETriState::On
                                                                      : UserAccess::ETriState::Off);
                   }
                   // The stored password is already in the list's form and is passed through as it
                   // is. Only a newly typed one is converted.
                   const QByteArray password =
                       o.password ? UserAccess::PasswordToWire(*o.password) : a.password;
                   // ModifyUser takes name, login and password together, so whatever was not given
                   // is filled in from the old record.
                   list.ModifyUser(row, o.name.value_or(a.name), newLogin, password);
                   return {};
               }))->Handle();
    });
    ctx.TrackTask(task, QStringLiteral("Changed account %1.").arg(args[0]));
}

void RmAccount(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    CMyTaskHandle task;
    app.RunGuarded([&] { task = app.Admin().DeleteUser(QStringToMac(args[0])); });
    ctx.TrackTask(task, QStringLiteral("Removed account %1.").arg(args[0]));
}

// One change of accounts-edit, read from its own words.
struct SChange {
    enum Kind { Remove, Rename, New, Privileges, Name, Password } kind;
    // What `value` means depends on the kind: the new login for Rename, the new name for Name, the
    // password as typed for Password. Remove leaves it empty, and New and Privileges carry their
    // data in `options`.
    QByteArray login, value;
    SAccountOptions options;
};

QString ParseChange(const QString& text, SChange& out) {
    // One command argument holds a whole change, so it is split again into words here, with errors
    // of its own.
    const CliCommandLine::SWords split = CliCommandLine::SplitArguments(text);
    if (!split.error.isEmpty()) return split.error;
    const QStringList& w = split.words;
    if (w.size() < 2) return QStringLiteral("Cannot read the change \"%1\"").arg(text);
    const QString& verb = w[0];
    out.login = QStringToMac(w[1]);
    // The word count is part of each match, so "rm a b" is not read as removing a, but falls to
    // the last branch and is refused whole.
    if (verb == QLatin1String("rm") && w.size() == 2) {
        out.kind = SChange::Remove;
    } else if (verb == QLatin1String("rename") && w.size() == 3 && !w[2].isEmpty()) {
        out.kind = SChange::Rename;
        out.value = QStringToMac(w[2]);
    } else if (verb == QLatin1String("name") && w.size() == 3 && !w[2].isEmpty()) {
        out.kind = SChange::Name;
        out.value = QStringToMac(w[2]);
    } else if (verb == QLatin1String("password") && w.size() == 3) {
        // Unlike the new login or name, an empty password is accepted here. The length test is
        // repeated because this value does not pass through ParseOptions.
        out.kind = SChange::Password;
        out.value = QStringToMac(w[2]);
        if (out.value.size() > UserAccess::kMaxPasswordLength)
            return QStringLiteral("Please select a password that is no longer than 31 characters.");
    } else if (verb == QLatin1String("priv") && w.size() == 3) {
        out.kind = SChange::Privileges;
        SMyUserAccess access;
        if (const QString problem = ParseBits(w[2], access); !problem.isEmpty()) return problem;
        // ApplyChange dereferences this for Privileges without testing it, so it must be set
        // whenever that kind is returned successfully.
        out.options.access = access;
    } else if (verb == QLatin1String("new")) {
        out.kind = SChange::New;
        // Options start at 2, after the verb and the login. --login is refused, as in newaccount.
        if (const QString problem = ParseOptions(w, 2, false, out.options); !problem.isEmpty())
            return problem;
        // ApplyChange dereferences the name of a new account, so this test is what guarantees
        // there is one.
        if (!out.options.name || out.options.name->isEmpty()) return QStringLiteral("new needs --name");
    } else {
        return QStringLiteral("Cannot read the change \"%1\"").arg(text);
    }
    return {};
}

// Applies one change to the list in memory and returns the reason if it cannot. Each call works on
// the list as the earlier changes left it, so the order given on the command line matters.
QByteArray ApplyChange(CMyAccountList& list, const SChange& c, const SMyUserAccess& mine) {
    auto grantable = [&mine](const SMyUserAccess& now, const SMyUserAccess& wanted) {
        return Ungrantable(mine, now, wanted);
    };
    // Handled before the others because a new account must not exist yet, while the remaining
    // kinds all need an existing row.
    if (c.kind == SChange::New) {
        if (list.FindLogin(c.login) >= 0)
            return "Cannot create account \xD2" + c.login +
                   "\xD3 because there is already an account with that login.";
        const SMyUserAccess access = c.options.access.value_or(UserAccess::DefaultAccess(mine));
        // The defaults are tested as well as an explicit set, so neither can grant a privilege the
        // user lacks.
        if (const QByteArray problem = grantable({}, access); !problem.isEmpty()) return problem;
        list.AddNewUser(*c.options.name, c.login,
                        UserAccess::PasswordToWire(c.options.password.value_or(QByteArray())), access);
        return {};
    }
    const int row = list.FindLogin(c.login);
    if (row < 0) return "There is no account " + c.login + ".";
    // Copied because ModifyUser is handed the old fields back while it changes the same row.
    const SMyAccountRecord a = list.At(row).current;
    switch (c.kind) {
    case SChange::Remove:
        list.DeleteUsers({row});
        break;
    case SChange::Rename:
        if (list.FindLogin(c.value, row) >= 0)
            return "Cannot rename account \xD2" + c.value +
                   "\xD3 because there is already an account with that login.";
        list.ModifyUser(row, a.name, c.value, a.password);
        break;
    case SChange::Name:
        list.ModifyUser(row, c.value, a.login, a.password);
        break;
    case SChange::Password:
        list.ModifyUser(row, a.name, a.login, UserAccess::PasswordToWire(c.value));
        break;
    case SChange::Privileges: {
        if (const QByteArray problem = grantable(a.access, *c.options.access); !problem.isEmpty())
            return problem;
        for (unsigned bit = 0; bit < 64; ++bit)
            list.SetUsersAccess({row}, bit,
                                c.options.access->HasPriv(bit) ? UserAccess::ETriState::On
                                                               : UserAccess::ETriState::Off);
        break;
    }
    // Already returned above; listed so that the switch names each kind.
    case SChange::New:
        break;
    }
    return {};
}

void AccountsEdit(CliContext& ctx, const QStringList& args) {
    CMyApplication& app = ctx.App();
    CMyAdmin& admin = app.Admin();
    std::vector<SChange> changes;
    bool creates = false, modifies = false, removes = false;
    // All changes are parsed before anything is started, so a mistake in the last one stops the
    // whole command with no request made.
    for (const QString& text : args) {
        // Value-initialised because `kind` has no initialiser of its own, and ParseChange can
        // return an error before setting it.
        SChange c{};
        if (const QString problem = ParseChange(text, c); !problem.isEmpty()) {
            ctx.Failed(problem);
            return;
        }
        creates = creates || c.kind == SChange::New;
        removes = removes || c.kind == SChange::Remove;
        // Rename, name, password and privilege changes all count as modifying, so a batch needs
        // the modify privilege once for any of them.
        modifies = modifies || (c.kind != SChange::New && c.kind != SChange::Remove);
        changes.push_back(c);
    }
    // The same refusals as the administrator window's, before anything is sent.
    if (!admin.HasPriv(Priv::kReadAccounts)) {
        RefuseLocally(ctx, CMyAdmin::kNotAllowedAdminister);
        return;
    }
    if ((creates && !admin.HasPriv(Priv::kCreateAccounts)) ||
        (modifies && !admin.HasPriv(Priv::kModifyAccounts)) ||
        (removes && !admin.HasPriv(Priv::kDeleteAccounts))) {
        // With several privileges missing, one message is shown, in the order create, delete,
        // modify. A batch with "rm" and "name" from a user lacking both rights reports the delete.
        RefuseLocally(ctx, creates && !admin.HasPriv(Priv::kCreateAccounts)   ? CMyAdmin::kNotAllowedCreate
                           : removes && !admin.HasPriv(Priv::kDeleteAccounts) ? CMyAdmin::kNotAllowedDelete
                                                                              : CMyAdmin::kNotAllowedModify);
        return;
    }
    const SMyUserAccess mine = admin.UserAccess();
    CMyTaskHandle task;
    app.RunGuarded([&] {
        if (!app.IsConnected()) return;
        // Changes and privileges are captured by value for the callback. The first problem is
        // returned at once, so later changes are not applied to the list.
        task = (new CMyEditUserListTask(app, [changes, mine](CMyAccountList& list) -> QByteArray {
                   for (const SChange& c : changes)
                       if (const QByteArray problem = ApplyChange(list, c, mine); !problem.isEmpty())
                           return problem;
                   return {};
               }))->Handle();
    });
    ctx.TrackTask(task, QStringLiteral("Saved %1 change(s) to the accounts.").arg(changes.size()));
}

// Constructing this object during static initialisation registers the commands. Handlers such as
// Account and SetAccount read args[0] without a test, so they rely on being called with at least
// one argument.
const CliCommandRegistrar kAdminCommands(
    60, QStringLiteral("Accounts"),
    {
        {QStringLiteral("accounts"), QStringLiteral("accounts"),
         QStringLiteral("one line per account: login, name, the privilege numbers it holds"), 0, 0, false,
         &Accounts},
        {QStringLiteral("account"), QStringLiteral("account LOGIN"),
         QStringLiteral("an account's name, whether it has a password, and its privileges by label"), 1, 1,
         false, &Account},
        {QStringLiteral("newaccount"),
         QStringLiteral("newaccount LOGIN --name N [--password P] [--priv BITS]"),
         QStringLiteral("make an account (BITS: privilege numbers such as 2,39; without --priv the defaults, "
                        "without --password none)"),
         3, 7, false, &NewAccount},
        {QStringLiteral("setaccount"),
         QStringLiteral("setaccount LOGIN [--login NEW] [--name N] [--password P] [--priv BITS]"),
         QStringLiteral("change an account (--priv replaces all its privileges)"), 1, 9, false, &SetAccount},
        {QStringLiteral("rmaccount"), QStringLiteral("rmaccount LOGIN"), QStringLiteral("remove an account"),
         1, 1, false, &RmAccount},
        {QStringLiteral("accounts-edit"), QStringLiteral("accounts-edit CHANGE..."),
         QStringLiteral("several changes in one request: \"rm L\", \"rename OLD NEW\", \"new L --name N "
                        "[--password P] [--priv BITS]\", \"priv L BITS\", \"name L N\", \"password L P\""),
         1, 1000, false, &AccountsEdit},
    });

} // namespace
