#pragma once

#include <QString>
#include <optional>

typedef void CURL;
struct HttpPeerTls;

// Sets a request's TLS options. With `peerTls`, the URL must be https: the peer's public
// key is pinned to its fingerprint (the pin is the whole check: no authority, no host
// name), TLS 1.3 only, and this device's certificate and key go along from memory.
// Without it an https URL is refused: nothing is ever sent over TLS unchecked. Answers
// the refusal, none when the request may go.
std::optional<QString> applyPeerTls(CURL* easy, const QString& url, const HttpPeerTls* peerTls);
