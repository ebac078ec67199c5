#pragma once
// The hidden command window ("Secret"), opened by a key command with no menu entry: a command word and a
// value, run with "Execute". Words are recognised by a checksum of their lower-case form.

#include "ui/CMyWindow.h"

#include <cstdint>

class QLineEdit;

class CMySecretWin : public CMyDialog {
    Q_OBJECT

public:
    enum ECommand { NoCommand = 0, IconCommand = 1, RatioCommand = 2, StatisticsCommand = 3 };

    explicit CMySecretWin(QWidget* parent = nullptr);
    QString Word() const;
    QString Value() const;
    // The command a word stands for.
    static ECommand CommandOf(const QString& word);
    static uint32_t Checksum(const QByteArray& lowerCaseWord);

private:
    QLineEdit* fWord;
    QLineEdit* fValue;
};
