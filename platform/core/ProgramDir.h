#pragma once
#include <QString>

// Folder of the running executable, ending in "/": where INI and log files live.
QString ProgramDir();

// Points ProgramDir() elsewhere (tests); an empty path restores the executable's folder.
void SetProgramDir(const QString& dir);
