// The connect, login and agreed tasks, and the agreement the server shows between login and agreed.
#include "client/LoginTasks.h"

#include "base/FourCC.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "client/ServerBanner.h"
#include "crypto/VTBlowfish.h"
#include "crypto/VTCrypt.h"
#include "crypto/VTMD5.h"
#include "crypto/VTSha1.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransact.h"

#include <memory>

namespace {

// Copies a Pascal string together with its length byte: for "HMAC-SHA1" pstr[0] is 9 and the
// result has 10 bytes.
QByteArray PStringBytes(const unsigned char* pstr) {
    return QByteArray(reinterpret_cast<const char*>(pstr), 1 + pstr[0]);
}

// Flips every bit, so 'a' (0x61) becomes 0x9E; a second call gives the original back. The plain
// login sends name and password in this form.
QByteArray Complemented(const QByteArray& bytes) {
    QByteArray out = bytes;
    for (char& c : out)
        c = char(uint8_t(c) ^ 0xFF);
    return out;
}

} // namespace

// --- CMyConnectTask ----------------------------------------------------------------------------------------

CMyConnectTask::CMyConnectTask(CMyApplication& app) : CMyTask(app, "Connecting to Server...") {
    // The transactor is made before the pass is scheduled, because the first stage of Process
    // starts connecting on it.
    App().MakeTransactor();
    App().ScheduleTaskProcess();
}

// Ending unfinished means that the connect failed or was stopped, so the transactor from the
// constructor goes too. After Finish it stays, since the login task sends through it.
CMyConnectTask::~CMyConnectTask() {
    if (!fFinished) {
        App().DisposeTransactor();
        App().ShowNotConnected();
    }
}

// Stage 1 starts the connection and returns; later passes poll its status. Status 2 just moves the
// progress, status 3 ends the task and starts the login, and other values leave it waiting for the
// next pass.
void CMyConnectTask::Process() {
    if (fStage == 1) {
        App().StartTransactorConnect();
        App().ShowConnecting();
        SetProgress(1, 3);
        fStage = 2;
        return;
    }
    unsigned short status = 0;
    try {
        status = UTransact::GetConnectStatus(App().GetTransactor());
    } catch (const SError& err) {
        if (err.errClass == ErrClass::General && err.code == 7) {
            // The server refused us in the handshake: its own box, then the session ends silently.
            App().PostMessage(kMsg_ConnectRefused);
            // The caught error is const, so a copy carries the silent mark; the posted message has
            // already told the user.
            SError silent = err;
            silent.silent = true;
            throw silent;
        }
        throw;
    }
    if (status == 2) {
        SetProgress(2, 3);
    } else if (status == 3) {
        SetProgress(3, 3);
        // Finish comes before the login task is made: the destructor of an unfinished connect task
        // disposes the transactor that the login needs.
        Finish();
        App().SetConnectionFlags(kConn_Established);
        new CMyLoginTask(App(), App().GetUserLogin(), App().GetUserPassword());
    }
}

QByteArray CMyConnectTask::GetShortDesc() {
    return "Connecting to " + App().GetServerName() + "...";
}

// --- CMyLoginTask ------------------------------------------------------------------------------------------

QByteArray CMyLoginTask::MacList() {
    // The first two bytes are the count, high byte first. QByteArrayLiteral keeps the leading zero
    // byte that a plain C string would end at. A further name needs a higher count as well.
    return QByteArrayLiteral("\x00\x02") + PStringBytes(VTSha1::GetName()) + PStringBytes(VTMD5::GetName());
}

QByteArray CMyLoginTask::CipherList() {
    return QByteArrayLiteral("\x00\x01") + PStringBytes(VTBlowfish::GetName());
}

bool CMyLoginTask::NameListMatches(const QByteArray& list, const QByteArray& name) {
    const QByteArray names = list.mid(2);
    // For "BLOWFISH" pname is the byte 8 and eight letters, 9 bytes in all. The 11 bytes of
    // CipherList leave the same 9 after the count and match; a second name would make the list
    // longer and fail the size test.
    const QByteArray pname = char(name.size()) + name;
    return names.size() <= pname.size() && pname.startsWith(names);
}

// A secured login starts at stage 1 with a single zero byte for name and password, plus the
// algorithms offered; the credentials wait for the session key. A plain login sends them
// complemented at once and starts at stage 2, so its first reply goes straight to
// ProcessLoginReply.
CMyLoginTask::CMyLoginTask(CMyApplication& app, const QByteArray& login, const QByteArray& password)
    : CMyTransactTask(app, "Logging in..."), fLogin(login), fPassword(password) {
    // A cipher left from an earlier connection must not touch this one's first bytes.
    delete gCrypt;
    gCrypt = nullptr;
    if (App().IsSecureLoginRequested()) {
        fStage = 1;
        const char zero = 0;
        UFieldData::AddField(fFields.get(), Field_UserLogin, &zero, 1);
        UFieldData::AddField(fFields.get(), Field_UserPassword, &zero, 1);
        UFieldData::AddField(fFields.get(), Field_MacAlgorithm, MacList());
        UFieldData::AddField(fFields.get(), Field_ClientCipher, CipherList());
    } else {
        fStage = 2;
        UFieldData::AddField(fFields.get(), Field_UserLogin, Complemented(login));
        UFieldData::AddField(fFields.get(), Field_UserPassword, Complemented(password));
        UFieldData::AddInteger(fFields.get(), Field_Version, kClientVersion);
    }
    SendRequest(Tran_Login);
    // The stage doubles as progress: a secured login shows 1 of 3 here and 2 of 3 after the
    // negotiation, a plain one begins at 2 of 3.
    SetProgress(fStage, 3);
}

CMyLoginTask::~CMyLoginTask() {
    // Done in the destructor so that the password is wiped however the task ends.
    WipeSecret(fPassword);
}

void CMyLoginTask::Process() {
    if (!IsReplyComplete()) return;
    if (fStage == 1)
        ProcessNegotiation();
    else
        ProcessLoginReply();
}

// Does not return, so the checks in ProcessNegotiation need no else branches. The reason is posted
// first because nothing after __Fail runs.
void CMyLoginTask::ProtocolError(const char* text) {
    App().PostMessage(kMsg_ProtocolError, QByteArray(text));
    __Fail(ErrClass::General, 7, nullptr, 0, false, true);
}

// Checks the server's session key, MAC and cipher, answers with keyed digests of name and
// password, then installs the cipher. All checks come before the fields are cleared, so a failed
// one sends no second request and leaves gCrypt as the constructor set it.
void CMyLoginTask::ProcessNegotiation() {
    const long code = ReceiveReply();
    fStage = 2;
    App().CheckServerError(code, fFields.get());

    const QByteArray sessionKey = UFieldData::GetFieldData(fFields.get(), Field_SessionKey);
    if (sessionKey.isEmpty()) ProtocolError("No session key received");
    // A key of 31 bytes is refused; 32 or more are used whole.
    if (sessionKey.size() < 32) ProtocolError("Session key not long enough");

    if (!UFieldData::HasField(fFields.get(), Field_MacAlgorithm))
        ProtocolError("No server MAC algorithm received");
    const QByteArray mac = UFieldData::GetFieldData(fFields.get(), Field_MacAlgorithm);
    std::unique_ptr<VTHash> hash;
    // mid(1) drops the length byte, because NameListMatches puts one in front itself. The digest
    // chosen here makes the two login digests and then goes to the cipher layer.
    if (NameListMatches(mac, PStringBytes(VTSha1::GetName()).mid(1)))
        hash = std::make_unique<VTSha1>();
    else if (NameListMatches(mac, PStringBytes(VTMD5::GetName()).mid(1)))
        hash = std::make_unique<VTMD5>();
    else
        ProtocolError("Unsupported server MAC algorithm");

    if (!UFieldData::HasField(fFields.get(), Field_ServerCipher)) ProtocolError("No server cipher received");
    const QByteArray serverCipher = UFieldData::GetFieldData(fFields.get(), Field_ServerCipher);
    if (!NameListMatches(serverCipher, PStringBytes(VTBlowfish::GetName()).mid(1)))
        ProtocolError("Unsupported server cipher");
    auto cipher = std::make_unique<VTBlowfish>();
    // Tested before the second request goes out, since the answer to that request already arrives
    // enciphered.
    if (!cipher->SelfTest()) ProtocolError("Cipher failed self test");

    // HMAC_XXX writes straight into these buffers, so they need their full size beforehand: 20
    // bytes for SHA-1, 16 for MD5.
    const unsigned long macLength = hash->GetMacLen();
    QByteArray loginMac(qsizetype(macLength), '\0');
    QByteArray passwordMac(qsizetype(macLength), '\0');
    const DataBuffer key(sessionKey.constData(), uint32_t(sessionKey.size()));
    hash->HMAC_XXX(reinterpret_cast<unsigned char*>(loginMac.data()),
                   DataBuffer(fLogin.constData(), uint32_t(fLogin.size())), key);
    hash->HMAC_XXX(reinterpret_cast<unsigned char*>(passwordMac.data()),
                   DataBuffer(fPassword.constData(), uint32_t(fPassword.size())), key);

    // The reply has been read out by now; without this its fields would travel back to the server
    // with the answer.
    UFieldData::DeleteAllFields(fFields.get());
    UFieldData::AddField(fFields.get(), Field_UserLogin, loginMac);
    UFieldData::AddField(fFields.get(), Field_UserPassword, passwordMac);
    UFieldData::AddField(fFields.get(), Field_ClientCipher, serverCipher);
    UFieldData::AddInteger(fFields.get(), Field_Version, kClientVersion);
    // The second request still goes out in the clear; everything after it, its reply included, is enciphered.
    SendRequest(Tran_Login);

    auto crypt = std::make_unique<VTCrypt>();
    // release gives up the cipher and the digest to crypt, so neither may be used through its old
    // pointer after this call.
    crypt->Init(cipher.release(), hash.release(), key,
                DataBuffer(fPassword.constData(), uint32_t(fPassword.size())), true);
    // The global holds the object from here on; the next CMyLoginTask deletes it.
    gCrypt = crypt.release();
    SetProgress(2, 3);
}

// The version in the reply decides the path. From 150 on, the login is completed later by
// CMyAgreedTask, after the agreement; an older server counts as logged in here, and its user list
// and startup path are started at once.
void CMyLoginTask::ProcessLoginReply() {
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    const uint16_t version = uint16_t(UFieldData::GetInteger(fFields.get(), Field_Version));
    App().SetServerVersion(version);
    if (version >= 150) {
        // The placeholder marks the wait for the agreement.
        auto* waiting = new CMyDummyTask(App(), "Loading Agreement...", true);
        App().SetTaskProgress(waiting, 1, 2);
        if (UFieldData::HasField(fFields.get(), Field_ServerName))
            App().DisplayServerName(UFieldData::GetFieldData(fFields.get(), Field_ServerName).left(31));
    } else {
        // fFields still holds the reply, so it is emptied before it carries the user info. Newer
        // servers get that info with Tran_Agreed instead.
        UFieldData::DeleteAllFields(fFields.get());
        UFieldData::AddField(fFields.get(), Field_UserName, App().GetUserName());
        UFieldData::AddInteger(fFields.get(), Field_UserIconID, uint16_t(App().GetIconID()));
        UTransact::SendTransaction(App().GetTransactor(), Tran_SetClientUserInfo, fFields.get());
        App().SetConnectionFlags(kConn_LoggedIn);
        App().ShowConnected();
        App().StartUserListRequest();
        App().ProcessStartupPath();
        // Old servers send no privileges: everything is allowed and the server refuses what it must.
        App().SetAllPrivileges();
        App().ProcessTran_UserAccess(nullptr);
    }
    App().PlaySoundIf(7, 133);
    SetProgress(3, 3);
    // Once finished, this task no longer makes HasUnfinishedLoginTask true, so an agreement
    // arriving from now on is applied directly.
    Finish();
}

QByteArray CMyLoginTask::GetShortDesc() {
    return "Logging in to: " + App().GetServerName();
}

// --- CMyAgreedTask -----------------------------------------------------------------------------------------

CMyAgreedTask::CMyAgreedTask(CMyApplication& app) : CMyTransactTask(app, "Logging in...") {
    // Below 150 ProcessLoginReply has already completed the login, so the task ends without a
    // request.
    if (App().GetServerVersion() >= 150) {
        App().GetClientUserInfo(fFields.get());
        SendRequest(Tran_Agreed);
        SetProgress(1, 2);
    } else {
        Finish();
    }
}

// Changes the display alone; the transactor is left to others, unlike in the connect task.
CMyAgreedTask::~CMyAgreedTask() {
    if (!fFinished) App().ShowNotConnected();
}

void CMyAgreedTask::Process() {
    if (!IsReplyComplete()) return;
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    App().SetConnectionFlags(kConn_LoggedIn);
    App().ShowConnected();
    SetProgress(2, 2);
    // Finished before the follow-up work, so an error in the calls below does not make the
    // destructor show a lost connection.
    Finish();
    App().StartUserListRequest();
    App().ProcessStartupPath();
}

QByteArray CMyAgreedTask::GetShortDesc() {
    return QByteArrayLiteral("Agreeing...");
}

// --- CMyApplication: identity and agreement ----------------------------------------------------------------

void CMyApplication::GetClientUserInfo(TFieldDataObj* fields) {
    UFieldData::DeleteAllFields(fields);
    const SMyClientUserInfo info = fPrefs->ClientUserInfo();
    UFieldData::AddField(fields, Field_UserName, info.userName);
    UFieldData::AddInteger(fields, Field_UserIconID, info.iconId);
    UFieldData::AddInteger(fields, Field_Options, info.options);
    // The flag is set just while the option is on, so a text kept from earlier is not sent when it
    // is off.
    if (info.hasAutomaticResponse)
        UFieldData::AddField(fields, Field_AutomaticResponse, info.automaticResponse.left(127));
}

// An empty block counts as no agreement, and block is overwritten in either case.
bool CMyApplication::GetAgreement(TFieldDataObj* fields, uint16_t id, QByteArray& block) {
    block = UFieldData::GetFieldData(fields, id);
    return !block.isEmpty();
}

bool CMyApplication::HasUnfinishedLoginTask() const {
    for (CMyTask* task : fTasks)
        if (!task->fFinished && dynamic_cast<CMyLoginTask*>(task)) return true;
    return false;
}

// Applies the agreement at once, or stores it for HandlePendingAgreement while a login task is
// unfinished. It stores a copy because fields stays with the caller; a second early agreement
// replaces the first.
void CMyApplication::ProcessTran_ShowAgreement(TFieldDataObj* fields) {
    if (HasUnfinishedLoginTask()) {
        // The agreement can overtake the login reply. It is kept and handled after the pass in which the
        // login task finishes, rather than by pumping the event loop while this receive session is held.
        fPendingAgreement.reset(UFieldData::NewFromBytes(UFieldData::GetBytes(fields).constData(),
                                                         unsigned(UFieldData::GetBytes(fields).size())));
        ScheduleTaskProcess();
        return;
    }
    ApplyAgreement(fields);
}

void CMyApplication::HandlePendingAgreement() {
    // The move leaves fPendingAgreement null, so one agreement is applied once.
    TFieldDataPtr fields = std::move(fPendingAgreement);
    if (fields) ApplyAgreement(fields.get());
}

void CMyApplication::ApplyAgreement(TFieldDataObj* fields) {
    // Walks a copy of the list, so the loop holds even if finishing a dummy changes fTasks. This
    // ends the "Loading Agreement..." placeholder from ProcessLoginReply.
    for (CMyTask* task : std::vector<CMyTask*>(fTasks))
        if (auto* dummy = dynamic_cast<CMyDummyTask*>(task); dummy && !dummy->fFinished)
            dummy->FinishDummyTask();

    fHasAgreementText = GetAgreement(fields, Field_Data, fAgreementText);
    fAgreementBanner = SMyBannerInfo();
    fNoServerAgreement = UFieldData::GetInteger(fields, Field_NoServerAgreement) == 1;

    // The kind arrives as a small number or as the code whose little-endian image spells the kind.
    uint32_t kind = 0;
    // 0x4745504A lies in little-endian memory as 4A 50 45 47, which reads "JPEG", so it and the
    // number 3 give the same kind.
    switch (UFieldData::GetInteger(fields, Field_ServerBannerType)) {
    case 3:
    case 0x4745504A:
        kind = FourCC("JPEG").ToU32();
        break;
    case 4:
    case 0x66464947:
        kind = FourCC("GIFf").ToU32();
        break;
    case 5:
    case 0x20504D42:
        kind = FourCC("BMP ").ToU32();
        break;
    case 6:
    case 0x54434950:
        kind = FourCC("PICT").ToU32();
        break;
    case 1:
    case 0x204C5255: {
        // A banner on the web: the fetch task posts the agreement's message when it is done, however it
        // ends.
        const QByteArray url = UFieldData::GetFieldData(fields, Field_ServerBannerUrl);
        // With no banner object or no address, kind stays 0 and the message is posted at the end,
        // so the agreement does not wait for a fetch.
        if (CMyServerBanner* banner = ServerBanner(); banner && !url.isEmpty()) {
            banner->ClearServerBanner();
            banner->StartGetBanner("Loading Agreement...", url, kMsg_ShowAgreement);
            // Returns without posting, because the fetch was given the same message; posting here
            // too would bring up the agreement twice.
            return;
        }
        break;
    }
    default:
        // 0 (none) and unknown kinds: the agreement is shown without a banner.
        break;
    }
    if (kind != 0) {
        const QByteArray image = UFieldData::GetFieldData(fields, Field_ServerBanner);
        if (!image.isEmpty()) {
            fAgreementBanner.kind = kind;
            fAgreementBanner.data = image;
            fAgreementBanner.link = UFieldData::GetFieldData(fields, Field_ServerBannerUrl).left(255);
            if (CMyServerBanner* banner = ServerBanner())
                banner->SetServerBanner(image, kind, fAgreementBanner.link, {});
        }
    }
    PostMessage(kMsg_ShowAgreement);
}

// Works from the state ApplyAgreement left and either accepts without asking or lets the user
// choose. Accepting means making a CMyAgreedTask, which completes the login. An exception takes
// the connection down and goes on to the caller.
void CMyApplication::DoShowAgreement() {
    try {
        // The message is posted, so the connection may have ended before it is handled.
        if (!(fConnectionFlags & kConn_Established)) return;
        // A banner fetched from the web for the agreement is the current banner.
        const CMyServerBanner* banner = ServerBanner();
        if (!fAgreementBanner.IsPresent() && banner && banner->Current().IsPresent())
            fAgreementBanner = banner->Current();
        if (fNoServerAgreement || (!fHasAgreementText && !fAgreementBanner.IsPresent())) {
            new CMyAgreedTask(*this);
            if (fNoServerAgreement && fAgreementBanner.IsPresent())
                fFrontEnd.ShowToolbarBanner(fAgreementBanner);
            fHasAgreementText = false;
            fAgreementText.clear();
            return;
        }
        SMyAgreementInfo info;
        if (fAgreementBanner.IsPresent()) {
            info.banner = fAgreementBanner;
            // A banner can be present and still not be displayable. With no text either, the
            // window would be empty, so the test further down agrees at once.
            info.bannerShown = fFrontEnd.CanShowBanner(fAgreementBanner);
        }
        if (fHasAgreementText) {
            info.hasText = true;
            info.text = MacToQString(fAgreementText);
            // Used up here, so a repeated message does not show the same text again.
            fHasAgreementText = false;
            fAgreementText.clear();
        }
        if (!info.hasText && !info.bannerShown) {
            new CMyAgreedTask(*this);
            return;
        }
        if (OptAutoAgree()) {
            new CMyAgreedTask(*this);
            if (info.bannerShown) fFrontEnd.ShowToolbarBanner(info.banner);
            return;
        }
        const int hit = fFrontEnd.RunAgreement(info);
        // The connection may have gone while the agreement was open.
        if (!(fConnectionFlags & kConn_Established)) return;
        // 1 agrees and 2 disagrees; other results start nothing here.
        if (hit == 1) {
            new CMyAgreedTask(*this);
            if (info.bannerShown) fFrontEnd.ShowToolbarBanner(info.banner);
        } else if (hit == 2) {
            PostMessage(kMsg_Disagree);
        }
    } catch (...) {
        ForgetAgreement();
        if ((fConnectionFlags & kConn_Established) || fTransactor) KillTasksAndDisconnect();
        DestroyCrypt();
        throw;
    }
}
