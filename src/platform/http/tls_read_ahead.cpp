/*
 * Puts a 64 KiB buffer between a GnuTLS session and its socket by replacing the session's pull
 * callbacks. The constructor installs pull and pullTimeout with this object as their transport
 * pointer, and the destructor puts plain socket calls back. _begin and _end mark the bytes in the
 * buffer that the session has not taken yet; both callbacks look there before they turn to the
 * socket, and equal values mean it is empty.
 */
#include "platform/http/tls_read_ahead.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/http/mhd_library.h"

namespace {
constexpr std::size_t kReadAhead = 64 * 1024;

// The session's reads once this object is gone: the socket itself, as the library reads it.
ssize_t socketPull(gnutls_transport_ptr_t fd, void* data, std::size_t size) {
  return ::recv(static_cast<int>(reinterpret_cast<intptr_t>(fd)), data, size, 0);
}

int socketPullTimeout(gnutls_transport_ptr_t fd, unsigned int ms) {
  pollfd p{static_cast<int>(reinterpret_cast<intptr_t>(fd)), POLLIN, 0};
  return ::poll(&p, 1, ms == GNUTLS_INDEFINITE_TIMEOUT ? -1 : static_cast<int>(ms));
}
}  // namespace

TlsReadAhead::TlsReadAhead(gnutls_session_t session, int fd) : _session(session), _fd(fd) {
  // The GnuTLS that the server's library loaded; without it the session keeps reading the
  // socket itself.
  const Result<const MhdLibrary*> lib = MhdLibrary::loaded();
  // _api stays null here, which tells the destructor that nothing was replaced.
  if (!lib.ok()) return;
  _api = *lib;
  gnutls_transport_ptr_t recvPtr = nullptr;
  // The send pointer is read first because set_ptr2 sets both directions at once; passing it back
  // leaves sending as it was.
  _api->gnutls_transport_get_ptr2(_session, &recvPtr, &_sendPtr);
  _api->gnutls_transport_set_ptr2(_session, this, _sendPtr);
  _api->gnutls_transport_set_pull_function(_session, &TlsReadAhead::pull);
  _api->gnutls_transport_set_pull_timeout_function(_session, &TlsReadAhead::pullTimeout);
}

TlsReadAhead::~TlsReadAhead() {
  if (!_api) return;
  _api->gnutls_transport_set_ptr2(_session, reinterpret_cast<gnutls_transport_ptr_t>(static_cast<intptr_t>(_fd)),
                                  _sendPtr);
  _api->gnutls_transport_set_pull_function(_session, &socketPull);
  _api->gnutls_transport_set_pull_timeout_function(_session, &socketPullTimeout);
}

ssize_t TlsReadAhead::pull(gnutls_transport_ptr_t p, void* data, std::size_t size) {
  auto* self = static_cast<TlsReadAhead*>(p);
  if (self->_begin == self->_end) {
    if (size >= kReadAhead) {  // large enough by itself
      const ssize_t n = ::recv(self->_fd, data, size, 0);
      // GnuTLS takes the error code from the session, which lets it tell EAGAIN from a real
      // failure.
      if (n < 0) self->_api->gnutls_transport_set_errno(self->_session, errno);
      return n;
    }
    if (!self->_buffer) self->_buffer = std::make_unique<char[]>(kReadAhead);
    const ssize_t n = ::recv(self->_fd, self->_buffer.get(), kReadAhead, 0);
    // End of stream or an error leaves _begin equal to _end, so the next call asks the socket
    // again.
    if (n <= 0) {
      if (n < 0) self->_api->gnutls_transport_set_errno(self->_session, errno);
      return n;
    }
    self->_begin = 0;
    self->_end = static_cast<std::size_t>(n);
  }
  const std::size_t take = std::min(size, self->_end - self->_begin);
  std::memcpy(data, self->_buffer.get() + self->_begin, take);
  self->_begin += take;
  return static_cast<ssize_t>(take);
}

int TlsReadAhead::pullTimeout(gnutls_transport_ptr_t p, unsigned int ms) {
  auto* self = static_cast<TlsReadAhead*>(p);
  // Bytes already taken from the socket no longer make it readable, so poll could wait although
  // data is here.
  if (self->_begin != self->_end) return 1;
  pollfd pfd{self->_fd, POLLIN, 0};
  return ::poll(&pfd, 1, ms == GNUTLS_INDEFINITE_TIMEOUT ? -1 : static_cast<int>(ms));
}
