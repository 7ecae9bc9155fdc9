// Resumable upload throughput over loopback (client and server on one event loop, as
// two instances on one machine would run), against a plain file copy of the same file
// measured in the same run, and the same upload with and without the file's SHA-256 (the
// sender hashes as it reads, the receiver as it writes and checks before the final name).
// Prints figures and their ratios; not a pass/fail test.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/http/http_client.h"
#include "services/file_transfer_service.h"
#include "services/local_http_server.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 256) * 1024 * 1024;
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("source.bin"));
  {
    QFile f(source);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
    for (qint64 done = 0; done < size; done += block.size()) f.write(block);
  }

  // Baseline: copy the file (warm page cache, as for the upload).
  QElapsedTimer t;
  t.start();
  QFile::copy(source, dir.filePath(QStringLiteral("copy.bin")));
  const double copySeconds = t.nsecsElapsed() / 1e9;

  QDir().mkpath(dir.filePath(QStringLiteral("work")));
  LocalHttpServer server(LocalHttpServerCallbacks{}, dir.filePath(QStringLiteral("work")));
  const quint16 port = server.start().value();
  HttpClient client;
  Json accept = Json::object();
  accept["deviceName"] = "bench";
  accept["platform"] = "windows";
  accept["baseUrl"] = "http://127.0.0.1:1";
  QCoro::waitFor(client.post(QStringLiteral("http://127.0.0.1:%1/pair/accept").arg(port), HttpBody::fromJson(accept)));

  DeviceInfo peer;
  peer.host = QStringLiteral("127.0.0.1");
  peer.ipv4 = peer.host;
  peer.port = port;
  FileTransferService service(&client);
  // Each kind runs twice, alternating, and its faster run counts: the first run of all
  // also warms the connection and the page cache.
  // Process CPU time (all threads) of the faster run of each kind: on a busy machine the
  // elapsed times vary with the load, the work done does not.
  double cpu[2] = {1e9, 1e9};
  auto upload = [&](bool digest) -> double {
    service.setSendsDigest(digest);
    const std::clock_t cpuStart = std::clock();
    QElapsedTimer u;
    u.start();
    const UploadOutcome out = QCoro::waitFor(service.uploadResumable(CancelToken::create(), peer, source, nullptr));
    const double seconds = u.nsecsElapsed() / 1e9;
    cpu[digest] = std::min(cpu[digest], double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    if (!out.ok() || !out.fileId || out.verified != digest) {
      std::fprintf(stderr, "upload failed\n");
      std::exit(1);
    }
    // The received copy goes, so that the disk holds one at a time.
    for (const QString& f : QDir(dir.filePath(QStringLiteral("work"))).entryList(QDir::Files))
      QFile::remove(dir.filePath(QStringLiteral("work/") + f));
    return seconds;
  };
  double plainSeconds = 1e9;
  double digestSeconds = 1e9;
  for (int round = 0; round < 2; ++round) {
    plainSeconds = std::min(plainSeconds, upload(false));
    digestSeconds = std::min(digestSeconds, upload(true));
  }
  const double mb = size / 1e6;
  std::printf("file size                      %.0f MB\n", mb);
  std::printf("copy (baseline)                %.1f MB/s\n", mb / copySeconds);
  std::printf("resumable upload               %.1f MB/s\n", mb / plainSeconds);
  std::printf("ratio upload / copy            %.2f\n", copySeconds / plainSeconds);
  std::printf("upload with SHA-256            %.1f MB/s\n", mb / digestSeconds);
  std::printf("time with / without SHA-256    %.3f\n", digestSeconds / plainSeconds);
  std::printf("CPU s without / with SHA-256   %.2f / %.2f (sender and receiver together)\n", cpu[0], cpu[1]);
  return 0;
}
