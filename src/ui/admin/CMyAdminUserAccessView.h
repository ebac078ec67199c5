#pragma once
// The privilege boxes of the account editors: one check box per privilege under its heading, in the order
// of the privilege table. In the administrator window the boxes have three states (on, off, mixed over
// the selected accounts) and a click asks the window what the box becomes; in the single-account editor
// they are plain two-state boxes.

#include "client/UserAccess.h"

#include <QCheckBox>
#include <QScrollArea>

#include <functional>
#include <map>

// A privilege box whose click does not pick its next state itself: the handler decides (the tri-state
// cycle, or the old state when the change is refused).
class CMyPrivBox : public QCheckBox {
    Q_OBJECT
public:
    CMyPrivBox(const QString& text, unsigned bit, QWidget* parent = nullptr);
    unsigned Bit() const { return fBit; }
    // Null: an ordinary two-state box.
    void SetClickHandler(std::function<Qt::CheckState(unsigned bit)> handler) {
        fHandler = std::move(handler);
    }

protected:
    void nextCheckState() override;

private:
    unsigned fBit;
    std::function<Qt::CheckState(unsigned)> fHandler;
};

class CMyAdminUserAccessView : public QScrollArea {
    Q_OBJECT
public:
    // `triState`: the administrator window's boxes; else the single editor's.
    explicit CMyAdminUserAccessView(bool triState, QWidget* parent = nullptr);

    // The box of a privilege; null for a bit without a label.
    CMyPrivBox* Box(unsigned bit) const;
    // Every box shows `access` (two states).
    void SetAccess(const SMyUserAccess& access);
    // `access` with the bits of the boxes written into it (bits without a box are left as they are).
    SMyUserAccess Access(SMyUserAccess access) const;
    // One box's state (the administrator window).
    void SetState(unsigned bit, UserAccess::ETriState state);
    UserAccess::ETriState State(unsigned bit) const;
    // Enables the boxes `canChange` allows (none when `enabled` is false).
    void Enable(bool enabled, const std::function<bool(unsigned bit)>& canChange);
    // The administrator window decides what a click makes of a box.
    void SetClickHandler(const std::function<UserAccess::ETriState(unsigned bit)>& handler);

    static Qt::CheckState CheckStateOf(UserAccess::ETriState state);
    static UserAccess::ETriState TriStateOf(Qt::CheckState state);

private:
    std::map<unsigned, CMyPrivBox*> fBoxes;
};
