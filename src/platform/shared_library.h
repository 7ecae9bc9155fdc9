#pragma once

#include <dlfcn.h>

#include <QString>

#include "utils/result.h"

// A library opened at its first use instead of linked: the program starts without it and the
// libraries it brings.
namespace SharedLibrary {

// Opens `fileName` with every symbol bound now, kept to itself; the failure names `what` the
// library is for ("the HTTP library") and the loader's reason.
inline Result<void*> open(const char* fileName, const QString& what) {
  if (void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL)) return handle;
  const char* why = dlerror();
  return Result<void*>::failure(QStringLiteral("Cannot load the %1 %2: %3")
                                    .arg(what, QString::fromLocal8Bit(fileName),
                                         why ? QString::fromLocal8Bit(why) : QStringLiteral("not found")));
}

// Points `slot` at `symbol` of `handle`; the first symbol that is missing is kept in `missing`.
template <typename F>
void resolve(void* handle, F& slot, const char* symbol, QString& missing) {
  slot = reinterpret_cast<F>(dlsym(handle, symbol));
  if (!slot && missing.isEmpty()) missing = QString::fromLatin1(symbol);
}

}  // namespace SharedLibrary
