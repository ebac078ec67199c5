#pragma once
// The login chain: the connect task opens the transaction connection, the login task authenticates (plain
// or secured), and for servers of version 150 and later the agreed task completes the login after the
// agreement was accepted.

#include "client/CMyTask.h"

#include <QByteArray>

class VTHash;

class CMyConnectTask : public CMyTask {
public:
    explicit CMyConnectTask(CMyApplication& app);
    ~CMyConnectTask() override;
    void Process() override;
    QByteArray GetShortDesc() override;
};

class CMyLoginTask : public CMyTransactTask {
public:
    CMyLoginTask(CMyApplication& app, const QByteArray& login, const QByteArray& password);
    ~CMyLoginTask() override;
    void Process() override;
    QByteArray GetShortDesc() override;

    // The name lists offered in a secured login: MACs "HMAC-SHA1", "HMAC-MD5"; cipher "BLOWFISH".
    static QByteArray MacList();
    static QByteArray CipherList();
    // Whether a name list's first name is `name`: the bytes after the 2-byte count compared with the
    // length-prefixed name over their own length (longer than the name never matches).
    static bool NameListMatches(const QByteArray& list, const QByteArray& name);

private:
    void ProcessNegotiation();
    void ProcessLoginReply();
    [[noreturn]] void ProtocolError(const char* text);

    QByteArray fLogin;
    QByteArray fPassword;
};

class CMyAgreedTask : public CMyTransactTask {
public:
    explicit CMyAgreedTask(CMyApplication& app);
    ~CMyAgreedTask() override;
    void Process() override;
    QByteArray GetShortDesc() override;
};
