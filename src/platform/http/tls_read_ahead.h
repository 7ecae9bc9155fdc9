#pragma once

#include <gnutls/gnutls.h>

#include <cstddef>
#include <memory>

struct MhdLibrary;

// Feeds a server-side TLS session from its socket in large reads. Left to itself, the TLS
// library asks the socket for each record twice (its five-byte header, then its body), so a
// large upload costs two system calls per 16 KiB record; this reads up to 64 KiB at once and
// hands the library its records from there. It answers "would block" only when the socket
// would, so an edge-triggered event loop sees the same readiness as with direct reads.
class TlsReadAhead {
 public:
  // Takes over the session's reads from `fd`. The session must outlive this object, or the
  // object must be destroyed first: destruction gives the reads back to the socket itself.
  TlsReadAhead(gnutls_session_t session, int fd);
  ~TlsReadAhead();
  TlsReadAhead(const TlsReadAhead&) = delete;
  TlsReadAhead& operator=(const TlsReadAhead&) = delete;

  // Bytes read from the socket and not yet taken by the session.
  std::size_t buffered() const { return _end - _begin; }

 private:
  static ssize_t pull(gnutls_transport_ptr_t self, void* data, std::size_t size);
  static int pullTimeout(gnutls_transport_ptr_t self, unsigned int ms);

  gnutls_session_t _session;
  int _fd;
  gnutls_transport_ptr_t _sendPtr = nullptr;
  const MhdLibrary* _api = nullptr;  // the library's GnuTLS calls
  std::unique_ptr<char[]> _buffer;
  std::size_t _begin = 0;
  std::size_t _end = 0;
};
