/*
 * Puts the session's messages on screen in two ways. Messages and errors become free-standing
 * windows that pass through ShowOrKeep, which shows them or adds them to fWaiting until ShowKept
 * or DeleteKept empties that list. Questions, the agreement and the wizard run as modal dialogs
 * and block the caller until they are answered. AskMessageBox, AskQuestion and RunWizard first
 * wait for the main window and give their cancelling answer if that wait fails. The waiting window
 * and the agreement leave a pointer in a member while they run, so that RefreshWaitWindow and
 * EndAgreement can reach them from outside.
 */
#include "ui/CMyQtSessionMessages.h"

#include "base/MessageBoxTexts.h"
#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "ui/CMyAgreementWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyQtWindowPlacement.h"
#include "ui/CMyWindow.h"
#include "ui/CMyWizard.h"
#include "ui/MessageWindows.h"
#include "ui/UIcons.h"

#include <algorithm>

namespace {

// The index of the "Cancel" button (1-based), else the last button: what a box closed without a button
// answers.
int CancelAnswer(const QStringList& buttons) {
    // For Keep Running, Quit, Cancel the index is 2 and the answer 3. With OK alone indexOf gives
    // -1 and the answer is 1, as it is for an empty list.
    const int cancel = int(buttons.indexOf(QStringLiteral("Cancel")));
    return cancel >= 0 ? cancel + 1 : std::max<int>(1, int(buttons.size()));
}

} // namespace

CMyQtSessionMessages::CMyQtSessionMessages(CMyQtFrontEnd& ui) : fUi(ui) {}

CMyQtSessionMessages::~CMyQtSessionMessages() = default;

void CMyQtSessionMessages::ShowStandardMessage(const QString& title, const QString& text, int16_t icon,
                                               int16_t sound, bool replyAllowed) {
    // A reply needs someone to answer: only messages that name their sender get the button.
    const bool reply = replyAllowed && !CMyApplication::StandardMessageSender(QStringToMac(title)).isEmpty();
    auto* win =
        new CMyMessageWin(title, text, icon == 1002 ? IconIDs::kMessageAlert : IconIDs::kMessageNote, reply);
    if (sound != 0) fUi.PlaySound(sound);
    ShowOrKeep(win);
}

int CMyQtSessionMessages::AskMessageBox(int16_t id, const QStringList& args) {
    QString title = QStringLiteral("Vantrel");
    QString text;
    QStringList buttons{QStringLiteral("OK")};
    int16_t sound = 0;
    // An id without a stored text still gets a box: id 7 with the argument "abc" reads "Message
    // 7", then "abc" on the next line, with a single OK button.
    if (MessageBoxTexts::Has(id)) {
        const SMessageBoxText& box = MessageBoxTexts::Get(id);
        std::vector<std::string> stdArgs;
        for (const QString& a : args)
            stdArgs.push_back(a.toStdString());
        title = QString::fromStdString(box.title);
        text = QString::fromStdString(MessageBoxTexts::Format(box, stdArgs));
        // OK stays as the button when the stored box lists none, so there is always one to press.
        if (!box.buttons.empty()) {
            buttons.clear();
            for (const std::string& b : box.buttons)
                buttons.append(QString::fromStdString(b));
        }
        sound = box.sound;
    } else {
        text = QStringLiteral("Message %1").arg(id);
        if (!args.isEmpty()) text += QStringLiteral("\n") + args.join(QLatin1Char('\n'));
    }
    CMyQtWindowPlacement& placement = fUi.Placement();
    if (!placement.WaitForMainWindow()) return CancelAnswer(buttons);
    // Played after the wait, so that the sound comes together with the box and not while the main
    // window is still being drawn.
    if (sound != 0) fUi.PlaySound(sound);
    CMyModal<CMyQuestionWin> box(placement.Owner(), placement.Over(), title, text, buttons,
                                 IconIDs::kMessageAlert);
    const int hit = box.Exec();
    // Buttons count from 1, so a result below 1 means the box went away without one being pressed.
    return hit >= 1 ? hit : CancelAnswer(buttons);
}

int CMyQtSessionMessages::AskQuestion(const QString& title, const QString& text, const QStringList& buttons) {
    CMyQtWindowPlacement& placement = fUi.Placement();
    if (!placement.WaitForMainWindow()) return CancelAnswer(buttons);
    CMyModal<CMyQuestionWin> box(placement.Owner(), placement.Over(), title, text, buttons,
                                 IconIDs::kMessageAlert);
    const int hit = box.Exec();
    return hit >= 1 ? hit : CancelAnswer(buttons);
}

int CMyQtSessionMessages::RunWaitWindow(const SMyWaitWindowInfo& info) {
    // Nothing is left to wait for, so the window is not opened and the caller gets the same 2 that
    // the window itself can answer.
    if (info.remaining && info.remaining() == 0) return 2;
    CMyModal<CMyWaitWin> win(fUi.Placement().Owner(), fUi.Placement().Over(), info);
    // Set before Exec, because RefreshWaitWindow is called while Exec is still running; cleared
    // afterwards so that a late refresh does nothing.
    fWait = win.Get();
    const int hit = win.Exec();
    fWait = nullptr;
    // Results other than 2, including a window that was simply closed, are folded into 1.
    return hit == 2 ? 2 : 1;
}

void CMyQtSessionMessages::RefreshWaitWindow() {
    if (fWait) fWait->Refresh();
}

int CMyQtSessionMessages::RunAgreement(const SMyAgreementInfo& info) {
    CMyModal<CMyAgreementWin> win(fUi.Placement().Owner(), nullptr, info);
    fAgreement = win.Get();
    fUi.DrawAttention();
    const int hit = win.Exec();
    fAgreement = nullptr;
    return hit;
}

// Ends a running agreement from outside with the result 0, which RunAgreement then hands to its
// caller. Without an agreement on screen this does nothing.
void CMyQtSessionMessages::EndAgreement() {
    if (fAgreement) fAgreement->done(0);
}

void CMyQtSessionMessages::ShowError(const SError& err, const QString& message, bool networkBox) {
    CMyMessageWin* win = nullptr;
    // The network box is used when it is asked for and its text exists; otherwise the message is
    // followed by a blank line and the detail text for the error.
    if (networkBox && MessageBoxTexts::Has(142)) {
        const SMessageBoxText& box = MessageBoxTexts::Get(142);
        win = new CMyMessageWin(QString::fromStdString(box.title),
                                QString::fromStdString(MessageBoxTexts::Format(box, {message.toStdString()})),
                                IconIDs::kMessageAlert);
    } else {
        const QString detail = QString::fromStdString(UError::GetDetailMessage(err));
        win = new CMyMessageWin(QStringLiteral("ERROR"), message + QStringLiteral("\n\n") + detail,
                                IconIDs::kMessageAlert);
    }
    ShowOrKeep(win);
}

// On false, name and iconId keep the values the caller gave them; they are written after the
// wizard has been accepted.
bool CMyQtSessionMessages::RunWizard(const SMyWizardPages& pages, QString& name, uint16_t& iconId) {
    if (!fUi.Placement().WaitForMainWindow()) return false;
    CMyModal<CMyWizard> wizard(fUi.Placement().Owner(), nullptr, pages);
    if (wizard.Exec() != QDialog::Accepted) return false;
    name = wizard->Name();
    iconId = wizard->IconID();
    return true;
}

void CMyQtSessionMessages::ShowOrKeep(QWidget* window) {
    // While the main window is minimised messages wait; they come up when it is restored.
    if (fUi.IsMainMinimised()) {
        fWaiting.append(window);
        return;
    }
    window->show();
    fUi.BringToFront(window);
}

void CMyQtSessionMessages::Keep(QWidget* window, bool first) {
    if (first)
        fWaiting.prepend(window);
    else
        fWaiting.append(window);
}

void CMyQtSessionMessages::ShowKept() {
    // The list is emptied before the first window is shown, so a window kept back during the loop
    // joins a fresh list and does not disturb this one. Windows destroyed or disposed of in the
    // meantime are skipped.
    const QList<QPointer<QWidget>> waiting = std::exchange(fWaiting, {});
    for (const QPointer<QWidget>& w : waiting)
        if (auto* win = qobject_cast<CMyWindow*>(w.data()); w && !(win && win->IsDisposed())) {
            w->show();
            fUi.BringToFront(w);
        }
}

void CMyQtSessionMessages::DeleteKept() {
    // The pointers turn null when their window is destroyed elsewhere, and deleting null has no
    // effect, so no window is deleted twice.
    for (const QPointer<QWidget>& w : std::exchange(fWaiting, {}))
        delete w.data();
}
