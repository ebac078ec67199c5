#pragma once
// What the session tells and asks the user in the windowed program: titled messages, numbered message
// boxes, questions, the waiting window, the agreement, errors and the first-run wizard. While the main window
// is minimised (or hidden in the tray) messages are kept back and come up when it is shown again.

#include "client/CMyFrontEnd.h"

#include <QList>
#include <QObject>
#include <QPointer>

class CMyAgreementWin;
class CMyQtFrontEnd;
class CMyWaitWin;
class QWidget;

class CMyQtSessionMessages : public QObject {
    Q_OBJECT

public:
    explicit CMyQtSessionMessages(CMyQtFrontEnd& ui);
    ~CMyQtSessionMessages() override;

    void ShowStandardMessage(const QString& title, const QString& text, int16_t icon, int16_t sound,
                             bool replyAllowed);
    int AskMessageBox(int16_t id, const QStringList& args);
    int AskQuestion(const QString& title, const QString& text, const QStringList& buttons);
    int RunWaitWindow(const SMyWaitWindowInfo& info);
    // The waiting window, when one runs, takes the new count and text.
    void RefreshWaitWindow();
    int RunAgreement(const SMyAgreementInfo& info);
    void EndAgreement();
    void ShowError(const SError& err, const QString& message, bool networkBox);
    bool RunWizard(const SMyWizardPages& pages, QString& name, uint16_t& iconId);

    // A window shown at once, or kept back while the main window is minimised.
    void ShowOrKeep(QWidget* window);
    // Kept back until the main window is shown again: first in line, or last.
    void Keep(QWidget* window, bool first);
    bool IsKept(QWidget* window) const { return fWaiting.contains(window); }
    void Forget(QWidget* window) { fWaiting.removeAll(window); }
    int KeptCount() const { return int(fWaiting.size()); }
    // The main window is back: what was kept comes up, in order.
    void ShowKept();
    // The program ends: the windows still kept back go with it.
    void DeleteKept();

private:
    CMyQtFrontEnd& fUi;
    QPointer<CMyAgreementWin> fAgreement;
    QPointer<CMyWaitWin> fWait;
    QList<QPointer<QWidget>> fWaiting; // messages kept back while the main window is minimised
};
