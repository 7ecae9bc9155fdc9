#include "platform/http/mhd_library.h"

#include <dlfcn.h>

#include <QByteArray>

namespace {

QByteArray& fileNameToOpen() {
  static QByteArray name = MhdLibrary::kDefaultFileName;
  return name;
}

const MhdLibrary* theLibrary = nullptr;

template <typename F>
void resolve(void* handle, F& slot, const char* symbol, QString& missing) {
  slot = reinterpret_cast<F>(dlsym(handle, symbol));
  if (!slot && missing.isEmpty()) missing = QString::fromLatin1(symbol);
}

QString openFailure(const char* fileName) {
  const char* why = dlerror();
  return QStringLiteral("Cannot load the HTTP server library %1: %2")
      .arg(QString::fromLocal8Bit(fileName), why ? QString::fromLocal8Bit(why) : QStringLiteral("not found"));
}

}  // namespace

Result<MhdLibrary> MhdLibrary::open(const char* fileName, const char* tlsFileName) {
  void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Result<MhdLibrary>::failure(openFailure(fileName));
  // The daemon's own GnuTLS, already loaded with it when it serves TLS.
  void* tls = dlopen(tlsFileName, RTLD_NOW | RTLD_LOCAL);
  if (!tls) {
    const QString why = openFailure(tlsFileName);
    dlclose(handle);
    return Result<MhdLibrary>::failure(why);
  }
  MhdLibrary lib;
  QString missing;
#define DROVANA_MHD_RESOLVE(name) resolve(handle, lib.name, "MHD_" #name, missing)
  DROVANA_MHD_RESOLVE(start_daemon);
  DROVANA_MHD_RESOLVE(stop_daemon);
  DROVANA_MHD_RESOLVE(run);
  DROVANA_MHD_RESOLVE(get_timeout);
  DROVANA_MHD_RESOLVE(get_daemon_info);
  DROVANA_MHD_RESOLVE(add_connection);
  DROVANA_MHD_RESOLVE(is_feature_supported);
  DROVANA_MHD_RESOLVE(get_connection_info);
  DROVANA_MHD_RESOLVE(get_connection_values);
  DROVANA_MHD_RESOLVE(suspend_connection);
  DROVANA_MHD_RESOLVE(resume_connection);
  DROVANA_MHD_RESOLVE(create_response_from_buffer);
  DROVANA_MHD_RESOLVE(create_response_from_fd_at_offset64);
  DROVANA_MHD_RESOLVE(add_response_header);
  DROVANA_MHD_RESOLVE(queue_response);
  DROVANA_MHD_RESOLVE(destroy_response);
#undef DROVANA_MHD_RESOLVE
#define DROVANA_TLS_RESOLVE(name) resolve(tls, lib.name, #name, missing)
  DROVANA_TLS_RESOLVE(gnutls_certificate_get_peers);
  DROVANA_TLS_RESOLVE(gnutls_transport_set_pull_function);
  DROVANA_TLS_RESOLVE(gnutls_transport_set_pull_timeout_function);
  DROVANA_TLS_RESOLVE(gnutls_transport_get_ptr2);
  DROVANA_TLS_RESOLVE(gnutls_transport_set_ptr2);
  DROVANA_TLS_RESOLVE(gnutls_transport_set_errno);
#undef DROVANA_TLS_RESOLVE
  if (!missing.isEmpty()) {
    // Nothing of them is used: a library of the same name that is not the one expected.
    dlclose(tls);
    dlclose(handle);
    return Result<MhdLibrary>::failure(
        QStringLiteral("The HTTP server libraries %1 and %2 lack %3")
            .arg(QString::fromLocal8Bit(fileName), QString::fromLocal8Bit(tlsFileName), missing));
  }
  return lib;
}

Result<const MhdLibrary*> MhdLibrary::loaded() {
  // Opened once; a failure stands for the run (the file does not appear meanwhile).
  static const Result<const MhdLibrary*> once = []() -> Result<const MhdLibrary*> {
    Result<MhdLibrary> opened = open(fileNameToOpen().constData(), kTlsFileName);
    if (!opened.ok()) return Result<const MhdLibrary*>::failure(opened.error());
    theLibrary = new MhdLibrary(std::move(opened).value());  // kept for the run, as the libraries are
    return theLibrary;
  }();
  return once;
}

void MhdLibrary::setFileName(const char* fileName) {
  fileNameToOpen() = fileName;
}

const MhdLibrary& mhdApi() {
  Q_ASSERT(theLibrary);
  return *theLibrary;
}
