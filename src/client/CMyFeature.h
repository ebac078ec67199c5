#pragma once
// What the session asks of a feature (the file area, news, the servers, administration, banners). The
// program's start-up creates each feature object, gives it its front end and registers it with
// CMyApplication::AddFeature; the session then walks the registered features at each step of its life
// cycle without naming any of them. A feature overrides the steps it takes part in: the others leave the
// session as it was, and a hook that answers false lets the next feature (or the session itself) handle
// what it was offered.

#include "protocol/UFieldData.h"

#include <QByteArray>

#include <cstdint>

struct SMyCommandTarget;

// A location inside the server given before the login (a URL's path, a bookmark): the file area unless
// it starts with "News".
struct SMyStartupLocation {
    bool news = false;
    QByteArray rest;
};

class CMyFeature {
public:
    virtual ~CMyFeature() = default;

    // The program starts, its preferences read.
    virtual void StartUp() {}
    // The transaction connection is up (before the login).
    virtual void SessionOpened() {}
    // The login finished and the agreement was accepted.
    virtual void AfterLogin() {}
    // The connection ended: what belonged to it goes.
    virtual void ClearSession() {}
    // The user's privileges changed (the login's or the server's Tran_UserAccess).
    virtual void PrivilegesChanged() {}
    // Opens a start-up location this feature owns; false when the location is another feature's.
    virtual bool OpenStartupLocation(const SMyStartupLocation& where) {
        (void)where;
        return false;
    }
    // A transaction the server started; true when this feature handled it.
    virtual bool HandleTransaction(uint16_t type, TFieldDataObj* fields) {
        (void)type;
        (void)fields;
        return false;
    }
    // A command of a button, key or menu; true when this feature handled it.
    virtual bool HandleCommand(uint32_t command, int part, uint16_t modifiers,
                               const SMyCommandTarget& target) {
        (void)command;
        (void)part;
        (void)modifiers;
        (void)target;
        return false;
    }
    // The close box of a window; true when this feature closed (or asked about closing) it.
    virtual bool CloseWindow(const SMyCommandTarget& target) {
        (void)target;
        return false;
    }
    // An application message; true when this feature handled it.
    virtual bool HandleMessage(uint16_t msg, const QByteArray& data) {
        (void)msg;
        (void)data;
        return false;
    }

protected:
    CMyFeature() = default;
    CMyFeature(const CMyFeature&) = delete;
    CMyFeature& operator=(const CMyFeature&) = delete;
};
