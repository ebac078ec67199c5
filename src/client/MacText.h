#pragma once
// Wire texts are Mac Roman bytes; the front ends work in Unicode. These two are the boundary.

#include <QByteArray>
#include <QString>

QString MacToQString(const QByteArray& bytes);
QByteArray QStringToMac(const QString& text);
