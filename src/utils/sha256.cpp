#include "utils/sha256.h"

#include <QFile>
#include <QPromise>
#include <QSemaphore>
#include <QThreadPool>
#include <mutex>
#include <stdexcept>

#include "platform/tls/crypto_library.h"

struct Sha256::Ctx {
  // Made only once the crypto library is loaded (a digest exists only then).
  EVP_MD_CTX* md = cryptoApi().EVP_MD_CTX_new();
  ~Ctx() { cryptoApi().EVP_MD_CTX_free(md); }
};

namespace {
// Loads the crypto library at the first digest; without it there is no digest.
bool requireCrypto() {
  const Result<const CryptoLibrary*> crypto = CryptoLibrary::loaded();
  if (!crypto.ok()) throw std::runtime_error("SHA-256 is not available: " + crypto.error().toStdString());
  return true;
}
}  // namespace

Sha256::Sha256() : _ctx(requireCrypto() ? std::make_unique<Ctx>() : nullptr) {
  if (!_ctx->md || cryptoApi().EVP_DigestInit_ex(_ctx->md, cryptoApi().EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::Sha256(const Sha256& other) : _ctx(std::make_unique<Ctx>()) {
  if (!_ctx->md || cryptoApi().EVP_MD_CTX_copy_ex(_ctx->md, other._ctx->md) != 1)
    throw std::runtime_error("SHA-256 state cannot be copied");
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) {
    if (!_ctx) _ctx = std::make_unique<Ctx>();
    if (cryptoApi().EVP_MD_CTX_copy_ex(_ctx->md, other._ctx->md) != 1)
      throw std::runtime_error("SHA-256 state cannot be copied");
  }
  return *this;
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(const char* data, qsizetype size) {
  if (size > 0) cryptoApi().EVP_DigestUpdate(_ctx->md, data, static_cast<size_t>(size));
}

QByteArray Sha256::hexDigest() const {
  Sha256 copy(*this);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  cryptoApi().EVP_DigestFinal_ex(copy._ctx->md, out, &length);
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

bool Sha256::updateFromFile(const QString& path, qint64 offset, qint64 end) {
  if (end <= offset) return true;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || !f.seek(offset)) return false;
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (qint64 at = offset; at < end;) {
    const qint64 got = f.read(buffer.data(), std::min<qint64>(buffer.size(), end - at));
    if (got <= 0) return false;
    update(buffer.constData(), got);
    at += got;
  }
  return true;
}

namespace {
// The hash thread: one, so that the work queued on it runs in the order it was queued.
QThreadPool* hashThread() {
  static QThreadPool pool;
  static const bool once = [] {
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
    return true;
  }();
  (void)once;
  return &pool;
}
constexpr qsizetype kBatch = 1 << 20;
// Batches handed over and not hashed yet, at most: when the hash thread falls behind (a busy
// machine), the next hand-over waits for it instead of piling copies up in memory.
QSemaphore& batchesInFlight() {
  static QSemaphore slots(8);
  return slots;
}
}  // namespace

struct AsyncSha256::State {
  Sha256 sha;
  bool failed = false;
};

// Batches that have been hashed, emptied but with their memory, for the next bytes.
struct AsyncSha256::Spares {
  std::mutex lock;
  std::vector<std::vector<char>> batches;

  std::vector<char> take() {
    {
      const std::lock_guard<std::mutex> hold(lock);
      if (!batches.empty()) {
        std::vector<char> batch = std::move(batches.back());
        batches.pop_back();
        return batch;
      }
    }
    std::vector<char> batch;
    batch.reserve(kBatch);
    return batch;
  }
  void give(std::vector<char>&& batch) {
    batch.clear();  // keeps the capacity
    const std::lock_guard<std::mutex> hold(lock);
    batches.push_back(std::move(batch));
  }
};

AsyncSha256::AsyncSha256() : _state(std::make_shared<State>()), _spares(std::make_shared<Spares>()) {}

void AsyncSha256::update(const char* data, qint64 size) {
  while (size > 0) {
    if (_batch.capacity() == 0) _batch = _spares->take();
    const qint64 room = static_cast<qint64>(_batch.capacity() - _batch.size());
    const qint64 take = std::min(room, size);
    _batch.insert(_batch.end(), data, data + take);
    data += take;
    size -= take;
    if (_batch.size() >= _batch.capacity()) _dispatch();
  }
}

void AsyncSha256::_dispatch() {
  if (_batch.empty()) return;
  std::shared_ptr<State> state = _state;
  std::shared_ptr<Spares> spares = _spares;
  batchesInFlight().acquire();
  hashThread()->start([state, spares, bytes = std::exchange(_batch, std::vector<char>())]() mutable {
    state->sha.update(bytes.data(), static_cast<qsizetype>(bytes.size()));
    spares->give(std::move(bytes));
    batchesInFlight().release();
  });
}

AsyncSha256 AsyncSha256::fork() {
  _dispatch();
  AsyncSha256 copy;
  copy._spares = _spares;
  std::shared_ptr<State> from = _state;
  std::shared_ptr<State> to = copy._state;
  hashThread()->start([from, to] {
    to->sha = from->sha;
    to->failed = from->failed;
  });
  return copy;
}

void AsyncSha256::updateFromFile(const QString& path, qint64 offset, qint64 end) {
  _dispatch();
  std::shared_ptr<State> state = _state;
  hashThread()->start([state, path, offset, end] {
    if (!state->sha.updateFromFile(path, offset, end)) state->failed = true;
  });
}

QFuture<QByteArray> AsyncSha256::hexDigest() {
  _dispatch();
  std::shared_ptr<State> state = _state;
  // A promise rather than QtConcurrent::run: a future of the latter that is waited for with
  // waitForFinished() takes its task out of the queue and runs it at once, ahead of bytes
  // still waiting to be hashed.
  auto promise = std::make_shared<QPromise<QByteArray>>();
  QFuture<QByteArray> future = promise->future();
  promise->start();
  hashThread()->start([state, promise] {
    promise->addResult(state->failed ? QByteArray() : state->sha.hexDigest());
    promise->finish();
  });
  return future;
}

void FilePrefixDigest::feed(qint64 offset, const char* data, qint64 size) {
  if (size <= 0 || offset > _at || offset + size <= _at) return;
  const qint64 skip = _at - offset;
  _sha.update(data + skip, size - skip);
  _at = offset + size;
}

void FilePrefixDigest::catchUp(const QString& path, qint64 upTo) {
  if (upTo <= _at) return;
  _sha.updateFromFile(path, _at, upTo);
  _at = upTo;
}
