#pragma once
// Size and time texts of the task rows and the transfer status line.

#include <QByteArray>

#include <cstdint>

// 0 gives "0K"; below 1024 the digits ("<1K" with `lessThan`); then K or M, with one decimal when
// `decimal` is set, the whole part is below 10 and the tenths are not 0.
QByteArray GetSizeText(uint64_t n, bool lessThan, bool decimal);
// "m:ss", "h:mm:ss" or "d:hh:mm:ss".
QByteArray GetTimeText(uint32_t seconds);
