#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <memory>
#include <vector>

// SHA-256 over bytes that come in pieces (OpenSSL's EVP digest, which uses the CPU's SHA
// instructions where there are some). Copyable: a copy goes on from the same point, so a
// piece can be hashed on a copy and taken back by dropping the copy.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(const char* data, qsizetype size);
  void update(const QByteArray& data) { update(data.constData(), data.size()); }
  // The digest of everything given so far, as 64 lower-case hex digits. The object can
  // go on taking bytes afterwards (the digest is taken from a copy).
  QByteArray hexDigest() const;

  // A digest in its hex form as a header carries it: 64 hex digits, any case, folded to
  // lower case. Empty for anything else.
  static QByteArray normalizedHex(const QByteArray& text);
  // Hashes a file's bytes from `offset` to `end`; false when they cannot all be read.
  bool updateFromFile(const QString& path, qint64 offset, qint64 end);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> _ctx;
};

// A SHA-256 computed on a thread of its own, so that hashing the bytes of a transfer
// never holds the event loop: `update` copies the bytes into a batch of about a megabyte,
// and the thread hashes the batches in the order given; at most eight batches wait at a time
// (a hand-over beyond waits for the thread). Hashed batches are kept for reuse by this digest
// and its forks, so a long transfer copies into memory it has already touched instead of
// fresh pages for every megabyte. The state is touched only on that thread; `fork` and
// `hexDigest` are queued behind the bytes given before them. A copy of an AsyncSha256 refers
// to the same running state.
class AsyncSha256 {
 public:
  AsyncSha256();
  void update(const char* data, qint64 size);
  // A new digest that goes on from this one's present point; this one is unchanged.
  AsyncSha256 fork();
  // Hashes, on the hash thread, the bytes of a file from `offset` to `end`; when they
  // cannot all be read, the digest becomes empty.
  void updateFromFile(const QString& path, qint64 offset, qint64 end);
  // The digest of everything given so far (empty after a failed file read).
  QFuture<QByteArray> hexDigest();

 private:
  struct State;
  struct Spares;
  void _dispatch();

  std::shared_ptr<State> _state;
  std::shared_ptr<Spares> _spares;
  std::vector<char> _batch;
};

// The digest of a file's bytes from offset 0, fed with pieces of it as they are read for
// some other purpose (sending them), in any order and with repeats: only the bytes that
// extend the hashed prefix count, so a piece read twice (sent again after a drop) is not
// hashed twice. `catchUp` has what was skipped read from disk.
class FilePrefixDigest {
 public:
  void feed(qint64 offset, const char* data, qint64 size);
  void catchUp(const QString& path, qint64 upTo);
  qint64 hashedUpTo() const { return _at; }
  QFuture<QByteArray> hexDigest() { return _sha.hexDigest(); }

 private:
  AsyncSha256 _sha;
  qint64 _at = 0;
};

// The optional header of an upload's completing piece that carries the whole file's
// SHA-256 (64 hex digits). A receiver that knows it checks the bytes before the file takes
// its final name and repeats the header in its answer once they match; a receiver that
// does not know it ignores it.
inline constexpr char kContentDigestHeader[] = "X-Content-SHA256";
// The optional field of an upload's opening request by which a sender says that the file's
// digest will come with it, so the receiver hashes the bytes as they arrive. A receiver that
// is not told hashes the file once the last piece is there, should a digest come after all.
inline constexpr char kContentDigestInitKey[] = "contentDigest";
inline constexpr char kContentDigestInitValue[] = "sha256";
// The receiver's status for bytes that do not match the digest (the upload is dropped).
inline constexpr int kDigestMismatchStatus = 422;
// A sender's task error for such a refusal, translated on screen.
inline const QString kDigestMismatchError = QStringLiteral("digest_mismatch");
