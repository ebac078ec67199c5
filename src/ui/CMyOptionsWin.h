#pragma once
// "Options" with the tabs "General", "Icon", "Display", "Sound" and "Advanced", and the icon chooser
// (CMyOptIconTab) that the first-run wizard shares. The window edits a form filled from the preferences;
// the preferences check and store it when "Save" is pressed.

#include "client/Prefs.h"
#include "files/TransferQueue.h"
#include "ui/CMyWindow.h"

#include <QListWidget>
#include <QPushButton>

#include <array>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

// The icon chooser: a grid of the user icons; 0 means none chosen.
class CMyOptIconTab : public QWidget {
    Q_OBJECT

public:
    explicit CMyOptIconTab(QWidget* parent = nullptr);
    void SetIconID(uint16_t id);
    uint16_t GetIconID() const;
    void SetText(const QString& text);
    QListWidget* Grid() const { return fGrid; }

private:
    QLabel* fText;
    QListWidget* fGrid;
};

// A button showing a colour; a click picks another.
class CMyColorButton : public QPushButton {
    Q_OBJECT

public:
    explicit CMyColorButton(QWidget* parent = nullptr);
    void SetColor(const QColor& color);
    QColor Color() const { return fColor; }

private:
    QColor fColor;
};

class CMyOptionsWin : public CMyDialog {
    Q_OBJECT

public:
    explicit CMyOptionsWin(QWidget* parent = nullptr);

    void SetInfo(const SMyOptionsForm& form);
    SMyOptionsForm GetInfo() const;
    // The "Transfers" tab: transfers at once and the bandwidth limits, kept apart from the preferences.
    void SetTransferSettings(const SMyTransferSettings& settings);
    SMyTransferSettings GetTransferSettings() const;
    // The response text box is shown exactly while "Automatic response" is checked.
    void ShowHideAutomaticResponse();
    // The nine event boxes of the Sound tab are enabled exactly while "Play Sounds for:" is checked.
    void UpdateSoundChecks();

    QTabWidget* Tabs() const { return fTabs; }
    QLineEdit* NameField() const { return fName; }
    QCheckBox* Box(const QString& text) const;
    CMyOptIconTab* IconTab() const { return fIconTab; }
    QLineEdit* ResponseField() const { return fResponse; }
    QLineEdit* FirewallField() const { return fFirewall; }
    QSpinBox* SizeField(int setting) const { return fSize[size_t(setting)]; }
    QSpinBox* MaxRunningField() const { return fMaxRunning; }
    QSpinBox* LimitField(bool upload) const { return upload ? fUpLimit : fDownLimit; }

private:
    QCheckBox* AddBox(QWidget* parent, const QString& text);

    QTabWidget* fTabs;
    QLineEdit* fName;
    QLineEdit* fResponse;
    CMyOptIconTab* fIconTab;
    std::array<QSpinBox*, 4> fSize{};
    std::array<CMyColorButton*, 4> fText{};
    std::array<CMyColorButton*, 4> fBack{};
    QButtonGroup* fFilesStyle;
    QButtonGroup* fNewsStyle;
    QLineEdit* fFirewall;
    QList<QCheckBox*> fBoxes;
    QList<QCheckBox*> fSoundEvents;
    QCheckBox* fPlaySounds = nullptr;
    QSpinBox* fMaxRunning = nullptr;
    QSpinBox* fDownLimit = nullptr;
    QSpinBox* fUpLimit = nullptr;
    QCheckBox* fForgetAlways = nullptr;
    SMyTransferSettings fTransferSettings;
};
