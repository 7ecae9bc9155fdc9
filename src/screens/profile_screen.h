#pragma once

#include <QAbstractButton>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;
class IconButton;
class ElidedLabel;
class Overlay;

// One row of the profile card: an icon on a tinted rounded square, a title, an optional
// subtitle below it, and a trailing part at the end. A row with an action is a button
// (mouse, Space, Enter); a row without one does not react.
class ProfileTile : public QAbstractButton {
  Q_OBJECT

 public:
  ProfileTile(const QString& iconName, QWidget* trailing, std::function<void()> action = nullptr,
              const QColor& accent = QColor(0x8B, 0x94, 0x9E), QWidget* parent = nullptr);
  void setTexts(const QString& title, const QString& subtitle = QString());
  bool hasAction() const { return static_cast<bool>(_action); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ElidedLabel* _title;
  ElidedLabel* _subtitle;
  std::function<void()> _action;
};

// A thin line between rows, starting under the titles.
class ProfileDivider : public QWidget {
 public:
  explicit ProfileDivider(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Where the profile's two values come from; tests put their own in.
struct ProfileSources {
  ProfileSources();
  std::function<QString()> uid;                     // empty: not available
  std::function<std::optional<QString>()> version;  // none: not available
};

// The third tab: who this device is (user ID, name), the interface language, the maker's
// links, the legal texts and the version.
class ProfileScreen : public QWidget {
  Q_OBJECT

 public:
  ProfileScreen(QString deviceName, std::function<void(QLocale)> onLocaleChanged,
                ProfileSources sources = ProfileSources(), QWidget* parent = nullptr);

  // The addresses behind the three links (settings of the build).
  static QString downloadUrl();
  static QString websiteUrl();
  static QString xiaohongshuUrl();

  // The UID as shown: whole up to 12 UTF-16 units, otherwise the first 12 and "…".
  static QString displayedUid(const QString& uid);

  QString uid() const { return _uid; }
  QString deviceName() const { return _deviceName; }
  // Where a new device name goes (kept and announced by the caller); the row shows it.
  void setOnDeviceNameChanged(std::function<void(QString)> onChanged) { _onDeviceNameChanged = std::move(onChanged); }
  // Opens the dialog that renames this device.
  Overlay* _renameDevice();
  QString version() const { return _version; }

  void _loadVersion();
  void _loadUid();
  void _openUrl(const QString& address);
  Overlay* _showLanguagePicker();
  void _copyUid();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* _buildHeader();
  QWidget* _buildListBlock();
  QWidget* _buildFooter();
  void _retranslate();
  void _refreshValues();

  QString _deviceName;
  std::function<void(QString)> _onDeviceNameChanged;
  std::function<void(QLocale)> _onLocaleChanged;
  ProfileSources _sources;
  QString _uid = QStringLiteral("—");
  QString _version = QStringLiteral("—");

  QLabel* _heading = nullptr;
  ElidedLabel* _uidLabel = nullptr;
  IconButton* _copyButton = nullptr;
  ElidedLabel* _deviceNameLabel = nullptr;
  ProfileTile* _deviceRow = nullptr;
  QLabel* _languageValue = nullptr;
  QLabel* _versionValue = nullptr;
  QLabel* _tagline = nullptr;
  QList<std::pair<ProfileTile*, std::function<std::pair<QString, QString>()>>> _tiles;  // tile, its texts
};
