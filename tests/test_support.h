#pragma once

#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QString>

#include "models/device_info.h"
#include "services/device_discovery_controller.h"

// The LAN address of the namespace that scripts/test creates, when the test runs in it.
inline QString testLanAddress() {
  const QHostAddress wanted(QStringLiteral("10.213.7.1"));
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (a == wanted) return a.toString();
  }
  return QString();
}

// A peer at the loopback address.
inline DeviceInfo loopbackPeer(const QString& name, qint64 port) {
  DeviceInfo d;
  d.deviceName = name;
  d.host = QStringLiteral("127.0.0.1");
  d.ipv4 = d.host;
  d.port = port;
  return d;
}

// Runs a task to its end on a nested event loop.
template <typename T>
T await(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

// Fast polling and short browses; thresholds and the pair of minimum durations keep the
// program's values.
inline DiscoveryTimings fastTimings() {
  using namespace std::chrono_literals;
  DiscoveryTimings t;
  t.pairPollInterval = 200ms;
  t.discoveryInterval = 1500ms;
  t.browseDuration = 900ms;
  t.pairRetryPause = 300ms;
  return t;
}

// Writes a file, making its folder as needed; answers its path, or "" when it cannot.
inline QString writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return QString();
  f.write(data);
  return path;
}

// A file's bytes, or "<missing>" when it cannot be read.
inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
