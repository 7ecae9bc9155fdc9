#pragma once

#include <QString>

// Moves `from` to `to` unless something already exists at `to`: an existing file is
// never replaced, even one that appeared a moment before. False (with the reason in
// `error`, when given) if the name is taken or the move fails.
bool renameNoReplace(const QString& from, const QString& to, QString* error = nullptr);
