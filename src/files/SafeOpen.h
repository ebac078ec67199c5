#pragma once
#include <QString>

// Whether the system may open this local file as a document: never a program (exec bit, ELF), a script
// ("#!"), a launcher (.desktop), an AppImage, or another type the desktop would run.
bool IsSafeToOpenLocalFile(const QString& path);
