#include "utils/sha256.h"

#include <openssl/evp.h>

#include <QFile>
#include <stdexcept>

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : _ctx(std::make_unique<Ctx>()) {
  if (!_ctx->md || EVP_DigestInit_ex(_ctx->md, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::Sha256(const Sha256& other) : _ctx(std::make_unique<Ctx>()) {
  if (!_ctx->md || EVP_MD_CTX_copy_ex(_ctx->md, other._ctx->md) != 1)
    throw std::runtime_error("SHA-256 state cannot be copied");
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) {
    if (!_ctx) _ctx = std::make_unique<Ctx>();
    if (EVP_MD_CTX_copy_ex(_ctx->md, other._ctx->md) != 1) throw std::runtime_error("SHA-256 state cannot be copied");
  }
  return *this;
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(const char* data, qsizetype size) {
  if (size > 0) EVP_DigestUpdate(_ctx->md, data, static_cast<size_t>(size));
}

QByteArray Sha256::hexDigest() const {
  Sha256 copy(*this);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy._ctx->md, out, &length);
  return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length)).toHex();
}

QByteArray Sha256::normalizedHex(const QByteArray& text) {
  const QByteArray t = text.trimmed();
  if (t.size() != 64) return {};
  for (const char c : t) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return {};
  }
  return t.toLower();
}

QByteArray Sha256::hexDigestOfFile(const QString& path) {
  FilePrefixDigest d;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  if (!d.catchUp(path, f.size())) return {};
  return d.hexDigest();
}

void FilePrefixDigest::feed(qint64 offset, const char* data, qint64 size) {
  if (size <= 0 || offset > _at || offset + size <= _at) return;
  const qint64 skip = _at - offset;
  _sha.update(data + skip, size - skip);
  _at = offset + size;
}

bool FilePrefixDigest::catchUp(const QString& path, qint64 upTo) {
  if (upTo <= _at) return true;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || !f.seek(_at)) return false;
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  while (_at < upTo) {
    const qint64 got = f.read(buffer.data(), std::min<qint64>(buffer.size(), upTo - _at));
    if (got <= 0) return false;
    _sha.update(buffer.constData(), got);
    _at += got;
  }
  return true;
}
