// Sharing files of the Send tab by link: the share starts on this instance's server and
// its sheet opens over the tab.
#include <QFileInfo>

#include "gen_l10n/app_localizations.h"
#include "screens/work_directory_screen.h"
#include "services/device_discovery_controller.h"
#include "services/link_share.h"
#include "services/work_directory_service.h"
#include "widgets/share_link_sheet.h"

Overlay* WorkDirectoryScreen::shareByLink(QStringList paths) {
  LocalHttpServer& server = _controller->httpServer();
  // The link names this machine's address on the network, known once it is online.
  if (!server.isRunning() || !_controller->localIp()) {
    _message(text(QStringLiteral("请先点击连接，再通过链接分享"), QStringLiteral("Connect first to share by link")));
    return nullptr;
  }
  // Only files of the work folder are offered.
  QStringList files;
  for (const QString& path : paths) {
    if (_service->isUnderWorkDir(path) && QFileInfo(path).isFile()) files.append(path);
  }
  if (!server.linkShare()->start(files, _controller->deviceName())) {
    _message(text(QStringLiteral("没有可分享的文件"), QStringLiteral("No file to share")));
    return nullptr;
  }
  return _showShareSheet();
}

Overlay* WorkDirectoryScreen::_showShareSheet() {
  LocalHttpServer& server = _controller->httpServer();
  LinkShare* share = server.linkShare();
  const std::optional<QString> ip = _controller->localIp();
  if (!share->isActive() || !ip) return nullptr;
  return ShareLinkSheet::open(this, share, share->linkFor(*ip, server.port()));
}
