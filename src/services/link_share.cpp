#include "services/link_share.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <iterator>

LinkShare::LinkShare(QObject* parent) : QObject(parent) {}

bool LinkShare::start(const QStringList& paths, const QString& deviceName) {
  QList<SharedFile> files;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) continue;
    files.append(SharedFile(info.absoluteFilePath(), info.fileName(), info.size()));
  }
  if (files.isEmpty()) return false;
  // The token comes from the system's cryptographic generator: guessing it is the only way
  // in, and 128 bits put that out of reach.
  quint32 words[kTokenBytes / 4];
  QRandomGenerator::system()->fillRange(words);
  _token = QByteArray(reinterpret_cast<const char*>(words), kTokenBytes)
               .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  _files = std::move(files);
  _deviceName = deviceName;
  _visitorAddresses.clear();
  _downloads = 0;
  _uploads = 0;
  _allowUploads = false;
  Q_EMIT changed();
  return true;
}

void LinkShare::stop() {
  if (!isActive()) return;
  _token.clear();
  _files.clear();
  _visitorAddresses.clear();
  _downloads = 0;
  _uploads = 0;
  _allowUploads = false;
  Q_EMIT changed();
}

void LinkShare::setAllowUploads(bool allow) {
  if (!isActive() || allow == _allowUploads) return;
  _allowUploads = allow;
  Q_EMIT changed();
}

QString LinkShare::linkFor(const QString& host, quint16 port) const {
  if (!isActive() || host.isEmpty() || port == 0) return QString();
  return QStringLiteral("http://%1:%2/s/%3").arg(host).arg(port).arg(token());
}

bool LinkShare::tokenMatches(const QString& candidate) const {
  // Every byte of the stored token is looked at whatever the candidate holds; a missing
  // share compares against a token of the same length that nothing can match.
  static const QByteArray kNone(22, '\0');
  const QByteArray& stored = isActive() ? _token : kNone;
  const QByteArray given = candidate.toLatin1();
  unsigned diff = static_cast<unsigned>(given.size() ^ stored.size());
  for (qsizetype i = 0; i < stored.size(); ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    diff |= static_cast<unsigned char>(stored[i] ^ g);
  }
  return diff == 0 && isActive();
}

LinkShare::Budget& LinkShare::_budgetOf(const QString& address, qint64 nowMs) {
  auto it = _budgets.find(address);
  if (it == _budgets.end()) {
    if (_budgets.size() >= kMaxTrackedAddresses) {
      // Windows that ended hold nothing worth keeping; if every window is live, the oldest goes.
      for (auto b = _budgets.begin(); b != _budgets.end();) {
        b = nowMs - b->windowStart >= kWindowMs ? _budgets.erase(b) : std::next(b);
      }
      if (_budgets.size() >= kMaxTrackedAddresses) {
        auto oldest = std::min_element(_budgets.begin(), _budgets.end(), [](const Budget& a, const Budget& b) {
          return a.windowStart < b.windowStart;
        });
        _budgets.erase(oldest);
      }
    }
    it = _budgets.insert(address, Budget{nowMs, 0, 0});
  }
  if (nowMs - it->windowStart >= kWindowMs) *it = Budget{nowMs, 0, 0};
  return *it;
}

bool LinkShare::admit(const QString& address, qint64 nowMs) {
  Budget& b = _budgetOf(address, nowMs);
  if (b.wrongTokens >= kWrongTokensPerWindow || b.requests >= kRequestsPerWindow) return false;
  ++b.requests;
  return true;
}

void LinkShare::recordWrongToken(const QString& address, qint64 nowMs) {
  ++_budgetOf(address, nowMs).wrongTokens;
}

void LinkShare::recordVisit(const QString& address) {
  if (!isActive()) return;
  const qsizetype before = _visitorAddresses.size();
  _visitorAddresses.insert(address);
  if (_visitorAddresses.size() != before) Q_EMIT changed();
}

void LinkShare::recordDownload() {
  if (!isActive()) return;
  ++_downloads;
  Q_EMIT changed();
}

void LinkShare::recordUpload() {
  if (!isActive()) return;
  ++_uploads;
  Q_EMIT changed();
}
