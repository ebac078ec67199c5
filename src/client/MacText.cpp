/*
 * Passes both text conversions to MacRoman, one call for each direction.
 */
#include "client/MacText.h"

#include "base/MacRoman.h"

QString MacToQString(const QByteArray& bytes) {
    return MacRoman::ToUnicode(bytes);
}

QByteArray QStringToMac(const QString& text) {
    return MacRoman::FromUnicode(text);
}
