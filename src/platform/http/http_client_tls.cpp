#include "platform/http/http_client_tls.h"

#include <curl/curl.h>

#include "platform/http/curl_library.h"
#include "platform/http/http_client.h"
#include "platform/tls/tls_identity.h"

std::optional<QString> applyPeerTls(CURL* e, const QString& url, const HttpPeerTls* peerTls) {
  const bool https = url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
  if (!peerTls) {
    if (https) return QStringLiteral("No pinned key for the secure address %1").arg(url);
    return std::nullopt;
  }
  if (!https) return QStringLiteral("A peer with a pinned key is reached over https only, not %1").arg(url);
  const QByteArray pin = TlsIdentity::curlPin(peerTls->pinnedFingerprint);
  if (pin.isEmpty()) return QStringLiteral("The pinned key fingerprint is malformed");
  if (peerTls->certificatePem.isEmpty() || peerTls->privateKeyPem.isEmpty()) {
    return QStringLiteral("This device has no identity to show the peer");
  }
  // The peer's certificate is self-signed: no authority vouches for it and its name is an
  // address. The pinned public key is what identifies the peer, and curl fails the
  // handshake when the key differs (CURLE_SSL_PINNEDPUBKEYNOTMATCH).
  curlApi().easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, pin.constData());  // copied by curl
  curlApi().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
  curlApi().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  curlApi().easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3));
  curl_blob cert{const_cast<char*>(peerTls->certificatePem.constData()),
                 static_cast<size_t>(peerTls->certificatePem.size()), CURL_BLOB_COPY};
  curl_blob key{const_cast<char*>(peerTls->privateKeyPem.constData()),
                static_cast<size_t>(peerTls->privateKeyPem.size()), CURL_BLOB_COPY};
  curlApi().easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
  curlApi().easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert);
  curlApi().easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
  curlApi().easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key);
  return std::nullopt;
}
