#pragma once

#include <QString>

// Diagnostics go to the console (stderr) only, one line at a time, without levels.
void consoleLine(const QString& line);

// "{Class}.{method}: {error}" lines for failures caught at a service boundary.
void consoleFailure(const QString& where, const QString& error);
