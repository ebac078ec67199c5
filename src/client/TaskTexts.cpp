/*
 * Turns byte counts and seconds into short display texts. Sizes pick their unit by range and share
 * one helper for K and M; all divisions truncate, so values are never rounded up.
 */
#include "client/TaskTexts.h"

#include <cstdio>

namespace {

QByteArray ScaledSize(uint64_t n, uint64_t unit, uint64_t tenthDivisor, char letter, bool decimal) {
    const uint64_t whole = n / unit;
    // The divisor is a tenth of the unit rounded up, which keeps this to one digit: 1023 / 103 is
    // 9, while 1023 / 102 would be 10. For 2560 bytes the result is "2.4K".
    const uint64_t tenths = (n % unit) / tenthDivisor;
    QByteArray text = QByteArray::number(qulonglong(whole));
    if (decimal && whole < 10 && tenths != 0) text += '.' + QByteArray::number(qulonglong(tenths));
    return text + letter;
}

} // namespace

QByteArray GetSizeText(uint64_t n, bool lessThan, bool decimal) {
    if (n == 0) return QByteArrayLiteral("0K");
    if (n < 1024) return lessThan ? QByteArrayLiteral("<1K") : QByteArray::number(qulonglong(n));
    // A tenth is counted from 103 bytes (1024 / 10 rounded up), and from 104858 bytes for megabytes.
    if (n < 1048576) return ScaledSize(n, 1024, 103, 'K', decimal);
    return ScaledSize(n, 1048576, 104858, 'M', decimal);
}

QByteArray GetTimeText(uint32_t seconds) {
    const unsigned long days = seconds / 86400;
    const unsigned long hours = (seconds / 3600) % 24;
    const unsigned long minutes = (seconds / 60) % 60;
    const unsigned long secs = seconds % 60;
    // The largest input gives "49710:06:28:15", well within this buffer.
    char text[48];
    if (days > 0)
        std::snprintf(text, sizeof text, "%lu:%.2lu:%.2lu:%.2lu", days, hours, minutes, secs);
    else if (hours > 0)
        std::snprintf(text, sizeof text, "%lu:%.2lu:%.2lu", hours, minutes, secs);
    else
        std::snprintf(text, sizeof text, "%lu:%.2lu", minutes, secs);
    return QByteArray(text);
}
