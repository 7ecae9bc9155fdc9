#include "platform/tls/crypto_library.h"

#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<const CryptoLibrary*> theLibrary{nullptr};
}  // namespace

Result<CryptoLibrary> CryptoLibrary::open(const char* fileName) {
  void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Result<CryptoLibrary>::failure(
        QStringLiteral("Cannot load the crypto library %1: %2")
            .arg(QString::fromLocal8Bit(fileName), why ? QString::fromLocal8Bit(why) : QStringLiteral("not found")));
  }
  CryptoLibrary lib;
  QString missing;
#define DROVANA_CRYPTO_RESOLVE(name)                                     \
  lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, #name)); \
  if (!lib.name && missing.isEmpty()) missing = QStringLiteral(#name);
  DROVANA_CRYPTO_FUNCTIONS(DROVANA_CRYPTO_RESOLVE)
#undef DROVANA_CRYPTO_RESOLVE
  if (!missing.isEmpty()) {
    dlclose(handle);
    return Result<CryptoLibrary>::failure(
        QStringLiteral("The crypto library %1 lacks %2").arg(QString::fromLocal8Bit(fileName), missing));
  }
  return lib;
}

Result<const CryptoLibrary*> CryptoLibrary::loaded() {
  static const Result<const CryptoLibrary*> once = []() -> Result<const CryptoLibrary*> {
    Result<CryptoLibrary> opened = open(kDefaultFileName);
    if (!opened.ok()) return Result<const CryptoLibrary*>::failure(opened.error());
    const CryptoLibrary* lib = new CryptoLibrary(std::move(opened).value());  // kept for the run
    theLibrary.store(lib, std::memory_order_release);
    return lib;
  }();
  return once;
}

const CryptoLibrary& cryptoApi() {
  const CryptoLibrary* lib = theLibrary.load(std::memory_order_acquire);
  Q_ASSERT(lib);
  return *lib;
}
