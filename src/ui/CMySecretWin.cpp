/*
 * Builds a small form for a command word and a value, and turns a word into a command number. The
 * button runs nothing itself: its click only calls Hit(1). The two texts are read through the
 * getters, and CommandOf recognises a word by comparing its checksum with three stored values.
 */
#include "ui/CMySecretWin.h"

#include "client/MacText.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Check values of the three command words; the words themselves are not kept in the program.
constexpr uint32_t kIconCheck = 0x225fc448;
constexpr uint32_t kRatioCheck = 0x628efb3f;
constexpr uint32_t kStatisticsCheck = 0x95d7e298;

} // namespace

CMySecretWin::CMySecretWin(QWidget* parent) : CMyDialog(EMyUIKind::Secret, parent) {
    setWindowTitle(QStringLiteral("Secret"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    fWord = new QLineEdit(this);
    fValue = new QLineEdit(this);
    form->addRow(QStringLiteral("Command:"), fWord);
    form->addRow(QStringLiteral("Value:"), fValue);
    layout->addLayout(form);
    auto* execute = new QPushButton(QStringLiteral("Execute"), this);
    execute->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(execute);
    layout->addLayout(buttons);
    connect(execute, &QPushButton::clicked, this, [this] { Hit(1); });
    resize(300, sizeHint().height());
}

QString CMySecretWin::Word() const {
    return fWord->text();
}

QString CMySecretWin::Value() const {
    return fValue->text();
}

uint32_t CMySecretWin::Checksum(const QByteArray& lowerCaseWord) {
    // FNV-1a, 32 bits.
    uint32_t h = 0x811c9dc5u;
    for (char c : lowerCaseWord) {
        // The cast matters where char is signed: byte 0xE9 would otherwise widen to 0xFFFFFFE9,
        // flip the upper 24 bits too and give another checksum.
        h ^= uint8_t(c);
        h *= 0x01000193u;
    }
    return h;
}

// Upper and lower case give the same command, but nothing is trimmed: a blank before or after the
// word is hashed with it.
CMySecretWin::ECommand CMySecretWin::CommandOf(const QString& word) {
    switch (Checksum(QStringToMac(word.toLower()))) {
    case kIconCheck:
        return IconCommand;
    case kRatioCheck:
        return RatioCommand;
    case kStatisticsCheck:
        return StatisticsCommand;
    default:
        return NoCommand;
    }
}
