#include "viewers/immersive_text_viewer.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "gen_l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "reader/text_loader.h"
#include "theme/app_theme.h"
#include "theme/icons.h"
#include "toolkit/dialogs.h"
#include "toolkit/elided_label.h"
#include "toolkit/icon_button.h"
#include "toolkit/navigator.h"
#include "toolkit/progress.h"
#include "toolkit/sheet_row.h"
#include "viewers/file_actions_menu.h"
#include "viewers/file_info_dialog.h"
#include "viewers/reader_page_view.h"
#include "toolkit/label.h"

namespace {

constexpr int kTopBarHeight = 64;
constexpr int kBottomBarHeight = 132;
const QString kFontSizeKey = QStringLiteral("reader_font_size");
const QString kFontFamilyKey = QStringLiteral("reader_font_family");
const QString kThemeKey = QStringLiteral("reader_theme_type");
const QString kIntervalKey = QStringLiteral("reader_auto_turn_interval");

// A bar that darkens towards its outer edge.
class ShadeBar : public QWidget {
 public:
  ShadeBar(bool top, QWidget* parent) : QWidget(parent), _top(top) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, _top ? 0 : height(), 0, _top ? height() : 0);
    g.setColorAt(0, QColor(0, 0, 0, 210));
    g.setColorAt(1, QColor(0, 0, 0, 120));
    p.fillRect(rect(), g);
  }

 private:
  bool _top;
};

QPushButton* quickButton(const QString& icon, const QString& label, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(QStringLiteral("ReaderQuick"));
  b->setIcon(Icons::icon(icon, Qt::white, 22));
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: none; padding: 6px 10px; }"
                                  "QPushButton:focus { border: 1px solid #58A6FF; }"));
  return b;
}

QWidget* sheetRows(const QList<std::pair<QString, QString>>& rows, QList<QPushButton*>* made) {
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  for (const auto& [title, value] : rows) {
    auto* b = Dialogs::button(value.isEmpty() ? title : title + QStringLiteral("    ") + value, QStringLiteral("text"),
                              content);
    b->setObjectName(QStringLiteral("ReaderSheetRow"));
    b->setStyleSheet(QStringLiteral("text-align: left; color: #E6EDF3;"));
    v->addWidget(b);
    made->append(b);
  }
  return content;
}

}  // namespace

ImmersiveTextViewer::ImmersiveTextViewer(FileInfo file, DeviceDiscoveryController* controller,
                                         std::function<void()> onFileChanged, std::shared_ptr<PreferencesStore> store,
                                         QWidget* parent)
    : QWidget(parent), _file(std::move(file)), _store(store ? std::move(store) : PreferencesStore::open()) {
  setObjectName(QStringLiteral("ImmersiveTextViewer"));
  _loader = new TextLoader(_file, _store, this);

  _content = new QStackedWidget(this);
  _content->setObjectName(QStringLiteral("ReaderContent"));
  // The theme's colour is painted by the reader itself; its views lie on it.
  _content->setStyleSheet(QStringLiteral("#ReaderContent, #ReaderContent > QWidget { background: transparent; }"));
  // Loading.
  auto* loading = new QWidget;
  auto* lv = new QVBoxLayout(loading);
  lv->addStretch(1);
  lv->addWidget(new CircularSpinner(32, loading), 0, Qt::AlignHCenter);
  _loadingText = new Label(loading);
  _loadingText->setAlignment(Qt::AlignCenter);
  lv->addWidget(_loadingText);
  lv->addStretch(1);
  _content->addWidget(loading);
  // Processing: the ring with its percentage, the stage, a bar.
  auto* processing = new QWidget;
  auto* pv = new QVBoxLayout(processing);
  pv->addStretch(1);
  _ring = new ProgressRing(processing);
  pv->addWidget(_ring, 0, Qt::AlignHCenter);
  _stageText = new Label(processing);
  _stageText->setObjectName(QStringLiteral("ReaderStage"));
  _stageText->setAlignment(Qt::AlignCenter);
  pv->addWidget(_stageText);
  _bar = new LinearProgressBar(processing);
  _bar->setRange(0, 1000);
  _bar->setFixedWidth(240);
  pv->addWidget(_bar, 0, Qt::AlignHCenter);
  pv->addStretch(1);
  _content->addWidget(processing);
  // Error.
  auto* error = new QWidget;
  auto* ev = new QVBoxLayout(error);
  ev->addStretch(1);
  auto* icon = new Label(error);
  icon->setPixmap(Icons::icon(QStringLiteral("error_outline"), AppTheme::errorRed, 48).pixmap(48, 48));
  icon->setAlignment(Qt::AlignCenter);
  ev->addWidget(icon);
  _errorText = new Label(error);
  _errorText->setObjectName(QStringLiteral("ReaderErrorText"));
  _errorText->setAlignment(Qt::AlignCenter);
  _errorText->setWordWrap(true);
  ev->addWidget(_errorText);
  auto* backButton = Dialogs::button(text(QStringLiteral("返回"), QStringLiteral("Back")), QStringLiteral("outlined"), error);
  backButton->setObjectName(QStringLiteral("ReaderErrorBack"));
  connect(backButton, &QPushButton::clicked, this, &ImmersiveTextViewer::_close);
  ev->addWidget(backButton, 0, Qt::AlignHCenter);
  ev->addStretch(1);
  _content->addWidget(error);
  // No content.
  _emptyText = new QLabel;
  _emptyText->setObjectName(QStringLiteral("ReaderEmpty"));
  _emptyText->setAlignment(Qt::AlignCenter);
  _content->addWidget(_emptyText);
  // Pages.
  _pageView = new ReaderPageView;
  _content->addWidget(_pageView);
  connect(_pageView, &ReaderPageView::pressed, this, &ImmersiveTextViewer::_pagePressed);
  connect(_pageView, &ReaderPageView::tapped, this, &ImmersiveTextViewer::_toggleControls);
  connect(_pageView, &ReaderPageView::swiped, this, [this](int direction) {
    if (direction > 0)
      _nextPage();
    else
      _previousPage();
  });

  _topBar = _buildTopBar(controller, std::move(onFileChanged));
  _bottomBar = _buildBottomBar();
  _back = new IconButton(QStringLiteral("arrow_back"), this);
  _back->setObjectName(QStringLiteral("ReaderBackButton"));
  connect(_back, &QAbstractButton::clicked, this, &ImmersiveTextViewer::_close);
  _counter = new Label(this);
  _counter->setObjectName(QStringLiteral("ReaderPageCounter"));
  _counter->setStyleSheet(QStringLiteral("color: white; background: rgba(0,0,0,0.55); border-radius: 10px; padding: 3px 10px;"));
  _badge = new Label(this);
  _badge->setObjectName(QStringLiteral("ReaderAutoTurnBadge"));
  _badge->setStyleSheet(QStringLiteral("color: white; background: #2E7D32; border-radius: 10px; padding: 3px 10px;"));

  _autoTurnTimer.setTimerType(Qt::CoarseTimer);
  connect(&_autoTurnTimer, &QTimer::timeout, this, [this] {
    if (_currentPage < pageCount() - 1) {
      _nextPage();
    } else {
      _autoTurnTimer.stop();
      _isAutoTurning = false;
      _rebuild();
    }
  });
  // The bars slide in and out over 300 ms.
  _barsAnimation.setDuration(300);
  _barsAnimation.setEasingCurve(QEasingCurve::InOutCubic);
  _barsAnimation.setStartValue(0.0);
  _barsAnimation.setEndValue(1.0);
  connect(&_barsAnimation, &QVariantAnimation::valueChanged, this, &ImmersiveTextViewer::_place);
  connect(&_barsAnimation, &QVariantAnimation::finished, this, &ImmersiveTextViewer::_rebuild);

  connect(_loader, &TextLoader::changed, this, &ImmersiveTextViewer::_rebuild);
  connect(_loader, &TextLoader::documentReady, this, [this] {
    _pageView->setPages(_loader->pages());
    _loadReadingPosition();
    // The saved page is shown without animation once the view is in place.
    QPointer<ImmersiveTextViewer> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      if (self->_currentPage < self->pageCount()) self->_pageView->setCurrent(self->_currentPage, false);
      self->_pageView->setFocus(Qt::OtherFocusReason);
    });
    _rebuild();
  });

  _loadUserSettings();
  _rebuild();
  QPointer<ImmersiveTextViewer> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->_loader->load(self->window()->size());
  });
}

ImmersiveTextViewer::~ImmersiveTextViewer() {
  _autoTurnTimer.stop();
  _saveReadingPosition();
  _saveUserSettings();
}

int ImmersiveTextViewer::pageCount() const { return int(_loader->pages().size()); }

QString ImmersiveTextViewer::pageCounterText() const {
  return QStringLiteral("%1 / %2").arg(_currentPage + 1).arg(pageCount());
}

QString ImmersiveTextViewer::contentState() const {
  if (_loader->isLoading()) return QStringLiteral("loading");
  if (_loader->isProcessing()) return QStringLiteral("processing");
  if (_loader->errorMessage()) return QStringLiteral("error");
  if (_loader->pages().isEmpty()) return QStringLiteral("empty");
  return QStringLiteral("pages");
}

QWidget* ImmersiveTextViewer::_buildTopBar(DeviceDiscoveryController* controller, std::function<void()> onFileChanged) {
  auto* bar = new ShadeBar(true, this);
  bar->setObjectName(QStringLiteral("ReaderTopBar"));
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(64, 8, 12, 8);  // room for the back button
  auto* name = new ElidedLabel(_file.name, bar);
  name->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 600;"));
  h->addWidget(name, 1);
  QPointer<ImmersiveTextViewer> self(this);
  auto* menu = new FileActionsPopupMenu(_file, controller, std::move(onFileChanged), [self] {
    if (self) self->_close();
  });
  h->addWidget(menu);
  auto* info = new IconButton(QStringLiteral("info_outline"), bar, Qt::white);
  info->setObjectName(QStringLiteral("ReaderInfoButton"));
  info->setToolTip(text(QStringLiteral("文件信息"), QStringLiteral("File info")));
  connect(info, &QAbstractButton::clicked, this, [this] { _showFileInfo(); });
  h->addWidget(info);
  auto* settings = new IconButton(QStringLiteral("settings"), bar, Qt::white);
  settings->setObjectName(QStringLiteral("ReaderSettingsButton"));
  settings->setToolTip(text(QStringLiteral("阅读设置"), QStringLiteral("Reading settings")));
  connect(settings, &QAbstractButton::clicked, this, [this] { _showReadingSettings(); });
  h->addWidget(settings);
  return bar;
}

QWidget* ImmersiveTextViewer::_buildBottomBar() {
  auto* bar = new ShadeBar(false, this);
  bar->setObjectName(QStringLiteral("ReaderBottomBar"));
  auto* v = new QVBoxLayout(bar);
  v->setContentsMargins(12, 8, 12, 12);
  auto* row = new QHBoxLayout;
  _prevButton = new IconButton(QStringLiteral("chevron_left"), bar, Qt::white, 32);
  _prevButton->setObjectName(QStringLiteral("ReaderPrevious"));
  _prevButton->setToolTip(text(QStringLiteral("上一页"), QStringLiteral("Previous page")));
  connect(_prevButton, &QAbstractButton::clicked, this, &ImmersiveTextViewer::_previousPage);
  _playButton = new IconButton(QStringLiteral("play_arrow"), bar, Qt::white, 32);
  _playButton->setObjectName(QStringLiteral("ReaderPlayPause"));
  connect(_playButton, &QAbstractButton::clicked, this, &ImmersiveTextViewer::_toggleAutoTurn);
  _nextButton = new IconButton(QStringLiteral("chevron_right"), bar, Qt::white, 32);
  _nextButton->setObjectName(QStringLiteral("ReaderNext"));
  _nextButton->setToolTip(text(QStringLiteral("下一页"), QStringLiteral("Next page")));
  connect(_nextButton, &QAbstractButton::clicked, this, &ImmersiveTextViewer::_nextPage);
  row->addStretch(1);
  row->addWidget(_prevButton);
  row->addStretch(1);
  row->addWidget(_playButton);
  row->addStretch(1);
  row->addWidget(_nextButton);
  row->addStretch(1);
  v->addLayout(row);
  auto* quick = new QHBoxLayout;
  QPushButton* theme = quickButton(QStringLiteral("palette"), text(QStringLiteral("主题"), QStringLiteral("Theme")), bar);
  connect(theme, &QPushButton::clicked, this, &ImmersiveTextViewer::_nextTheme);
  QPushButton* size = quickButton(QStringLiteral("format_size"), text(QStringLiteral("字号"), QStringLiteral("Font size")), bar);
  connect(size, &QPushButton::clicked, this, [this] { _showFontSizeDialog(); });
  QPushButton* family = quickButton(QStringLiteral("font_download"), text(QStringLiteral("字体"), QStringLiteral("Font")), bar);
  connect(family, &QPushButton::clicked, this, &ImmersiveTextViewer::_nextFontFamily);
  QPushButton* auto_ = quickButton(QStringLiteral("timer"), text(QStringLiteral("自动翻页"), QStringLiteral("Auto turn")), bar);
  connect(auto_, &QPushButton::clicked, this, [this] { _showAutoTurnSettings(); });
  _tocButton = quickButton(QStringLiteral("toc"), text(QStringLiteral("目录"), QStringLiteral("TOC")), bar);
  _tocButton->setObjectName(QStringLiteral("ReaderTocButton"));
  connect(_tocButton, &QPushButton::clicked, this, [this] { _showOutline(); });
  for (QPushButton* b : {theme, size, family, auto_, _tocButton}) quick->addWidget(b);
  v->addLayout(quick);
  return bar;
}

void ImmersiveTextViewer::_applyTheme(int type) {
  _themeType = type;
  switch (type) {
    case 0: _backgroundColor = QColor(0xFFFBF0); _textColor = QColor(0x2C3E50); break;
    case 1: _backgroundColor = QColor(0x1E1E1E); _textColor = QColor(0xE0E0E0); break;
    case 2: _backgroundColor = QColor(0xFFFFFF); _textColor = QColor(0x2C3E50); break;
    default: break;  // stored, colours unchanged
  }
}

void ImmersiveTextViewer::_loadUserSettings() {
  // A failing store stops the reading; what was read stays.
  const Result<std::optional<double>> size = _store->getDouble(kFontSizeKey);
  if (!size.ok()) return;
  if (size.value()) _fontSize = *size.value();
  const Result<std::optional<QString>> family = _store->getString(kFontFamilyKey);
  if (!family.ok()) return;
  if (family.value()) _fontFamily = *family.value();
  const Result<std::optional<qint64>> theme = _store->getInt(kThemeKey);
  if (!theme.ok()) return;
  if (theme.value()) _applyTheme(int(*theme.value()));
  const Result<std::optional<qint64>> interval = _store->getInt(kIntervalKey);
  if (!interval.ok()) return;
  if (interval.value()) _autoTurnInterval = int(*interval.value());
}

void ImmersiveTextViewer::_saveUserSettings() {
  (void)_store->setDouble(kFontSizeKey, _fontSize);
  (void)_store->setString(kFontFamilyKey, _fontFamily);
  (void)_store->setInt(kThemeKey, _themeType);
  (void)_store->setInt(kIntervalKey, _autoTurnInterval);
}

void ImmersiveTextViewer::_loadReadingPosition() {
  const Result<std::optional<qint64>> saved = _store->getInt(QStringLiteral("reading_position_") + _file.path);
  if (saved.ok() && saved.value() && *saved.value() >= 0 && *saved.value() < pageCount())
    _currentPage = int(*saved.value());
}

void ImmersiveTextViewer::_saveReadingPosition() {
  (void)_store->setInt(QStringLiteral("reading_position_") + _file.path, _currentPage);
}

void ImmersiveTextViewer::_nextPage() {
  if (_currentPage >= pageCount() - 1) return;
  ++_currentPage;
  _pageView->setCurrent(_currentPage, true);
  _saveReadingPosition();
  _rebuild();
}

void ImmersiveTextViewer::_previousPage() {
  if (_currentPage <= 0) return;
  --_currentPage;
  _pageView->setCurrent(_currentPage, true);
  _saveReadingPosition();
  _rebuild();
}

void ImmersiveTextViewer::_jumpToPage(int index) {
  if (index < 0 || index >= pageCount()) return;
  _currentPage = index;
  _pageView->setCurrent(index, true);
  _saveReadingPosition();
  _rebuild();
}

void ImmersiveTextViewer::_pagePressed(int x) {
  // At the moment of the press, the outer thirds turn the page; the tap that follows
  // also shows or hides the controls.
  if (x < width() / 3)
    _previousPage();
  else if (x > 2 * width() / 3)
    _nextPage();
}

void ImmersiveTextViewer::_toggleControls() {
  _showControls = !_showControls;
  if (_showControls) {
    _stopAutoTurn();  // the timer stops; the flag stays
    _barsAnimation.setDirection(QAbstractAnimation::Forward);
  } else {
    _barsAnimation.setDirection(QAbstractAnimation::Backward);
  }
  _barsAnimation.start();
  _rebuild();
}

void ImmersiveTextViewer::_toggleAutoTurn() {
  _isAutoTurning = !_isAutoTurning;
  if (_isAutoTurning)
    _startAutoTurn();
  else
    _stopAutoTurn();
  _rebuild();
}

void ImmersiveTextViewer::_startAutoTurn() {
  _autoTurnTimer.stop();
  _autoTurnTimer.start(_autoTurnInterval * 1000);
}

void ImmersiveTextViewer::_stopAutoTurn() { _autoTurnTimer.stop(); }

void ImmersiveTextViewer::_nextTheme() {
  _applyTheme((_themeType + 1) % 3);
  _saveUserSettings();
  _rebuild();
}

void ImmersiveTextViewer::_nextFontFamily() {
  if (_fontFamily == QLatin1String("serif"))
    _fontFamily = QStringLiteral("sans-serif");
  else if (_fontFamily == QLatin1String("sans-serif"))
    _fontFamily = QStringLiteral("monospace");
  else
    _fontFamily = QStringLiteral("serif");
  _saveUserSettings();
  _rebuild();
}

void ImmersiveTextViewer::_changeFontSize(int direction) {
  if (direction > 0 && _fontSize < 32) _fontSize += 2;
  if (direction < 0 && _fontSize > 12) _fontSize -= 2;
  _saveUserSettings();
  _rebuild();
}

void ImmersiveTextViewer::_setAutoTurnInterval(int seconds) {
  _autoTurnInterval = seconds;  // a running timer keeps its interval
  _saveUserSettings();
  _rebuild();
}

Overlay* ImmersiveTextViewer::_showOutline() {
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  auto* title = new Label(text(QStringLiteral("目录"), QStringLiteral("TOC")), content);
  AppTheme::setTextStyle(title, "titleMedium");
  v->addWidget(title);
  OverlayOptions options;
  options.heightFraction = 0.6;
  options.maxWidth = 640;
  Overlay* sheet = nullptr;
  if (_loader->outline().isEmpty()) {
    auto* none = new Label(text(QStringLiteral("未检测到目录"), QStringLiteral("No TOC detected")), content);
    none->setAlignment(Qt::AlignCenter);
    v->addWidget(none, 1);
    sheet = Dialogs::openBottomSheet(this, content, options);
  } else {
    auto* list = new QWidget;
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    QList<std::pair<QPushButton*, int>> entries;
    for (const OutlineItem& item : _loader->outline()) {
      const QString page = text(QStringLiteral("第 %1 页"), QStringLiteral("Page %1")).arg(item.pageIndex + 1);
      auto* b = new QPushButton(list);
      b->setObjectName(QStringLiteral("TocEntry"));
      b->setIcon(Icons::icon(QStringLiteral("label"), AppTheme::accentBlue, 18));
      const QFontMetrics fm(b->font());
      b->setText(fm.elidedText(item.title, Qt::ElideRight, 520) + QStringLiteral("\n") + page);
      b->setAccessibleName(item.title);
      b->setAccessibleDescription(page);
      b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; background: transparent; border: none; color: #E6EDF3;"
                                      " padding: 8px; font-weight: %1; } QPushButton:focus { border: 1px solid #58A6FF; }")
                           .arg(item.level == 1 ? 700 : 400));
      lv->addWidget(b);
      entries.append({b, item.pageIndex});
    }
    lv->addStretch(1);
    auto* scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    v->addWidget(scroll, 1);
    sheet = Dialogs::openBottomSheet(this, content, options);
    for (const auto& [b, page] : entries) {
      const int target = page;
      connect(b, &QPushButton::clicked, sheet, [this, sheet, target] {
        sheet->finish(std::nullopt);
        _jumpToPage(target);
      });
    }
  }
  sheet->setObjectName(QStringLiteral("TocSheet"));
  return sheet;
}

Overlay* ImmersiveTextViewer::_showAutoTurnSettings() {
  return openActionSheet(
      this, text(QStringLiteral("自动翻页"), QStringLiteral("Auto turn")),
      {SheetAction(text(QStringLiteral("翻页间隔"), QStringLiteral("Turn interval")),
                   text(QStringLiteral("%1 秒"), QStringLiteral("%1 sec")).arg(_autoTurnInterval),
                   [this] { _showIntervalSelector(); }),
       SheetAction(_isAutoTurning ? text(QStringLiteral("停止自动翻页"), QStringLiteral("Stop auto turn"))
                                  : text(QStringLiteral("开始自动翻页"), QStringLiteral("Start auto turn")),
                   QString(), [this] { _toggleAutoTurn(); })},
      QStringLiteral("AutoTurnSheet"));
}

Overlay* ImmersiveTextViewer::_showIntervalSelector() {
  QList<QPushButton*> rows;
  const QList<int> choices = {3, 5, 10, 15, 30};
  QList<std::pair<QString, QString>> labels;
  for (int s : choices) labels.append({text(QStringLiteral("%1 秒"), QStringLiteral("%1 sec")).arg(s), QString()});
  QWidget* content = sheetRows(labels, &rows);
  for (int i = 0; i < choices.size(); ++i) {
    if (choices[i] == _autoTurnInterval) rows[i]->setIcon(Icons::icon(QStringLiteral("check"), AppTheme::accentBlue, 20));
  }
  Overlay* dialog = Dialogs::open(this, text(QStringLiteral("选择间隔"), QStringLiteral("Select interval")), content, {},
                                  QStringLiteral("IntervalDialog"));
  for (int i = 0; i < choices.size(); ++i) {
    const int seconds = choices[i];
    connect(rows[i], &QPushButton::clicked, dialog, [this, dialog, seconds] {
      _setAutoTurnInterval(seconds);
      dialog->finish(std::nullopt);
    });
  }
  return dialog;
}

Overlay* ImmersiveTextViewer::_showFontSizeDialog() {
  auto* content = new QWidget;
  auto* h = new QHBoxLayout(content);
  auto* minus = new IconButton(QStringLiteral("remove"), content);
  minus->setObjectName(QStringLiteral("FontSmaller"));
  minus->setToolTip(text(QStringLiteral("减小"), QStringLiteral("Smaller")));
  auto* size = new Label(QString::number(int(_fontSize)), content);
  size->setObjectName(QStringLiteral("FontSizeValue"));
  size->setAlignment(Qt::AlignCenter);
  size->setMinimumWidth(60);
  auto* plus = new IconButton(QStringLiteral("add"), content);
  plus->setObjectName(QStringLiteral("FontLarger"));
  plus->setToolTip(text(QStringLiteral("增大"), QStringLiteral("Larger")));
  h->addStretch(1);
  h->addWidget(minus);
  h->addWidget(size);
  h->addWidget(plus);
  h->addStretch(1);
  Overlay* dialog =
      Dialogs::open(this, text(QStringLiteral("字号"), QStringLiteral("Font size")), content, {}, QStringLiteral("FontSizeDialog"));
  // Each button changes the size by one step, saves and closes the dialog.
  connect(minus, &QAbstractButton::clicked, dialog, [this, dialog] {
    _changeFontSize(-1);
    dialog->finish(std::nullopt);
  });
  connect(plus, &QAbstractButton::clicked, dialog, [this, dialog] {
    _changeFontSize(1);
    dialog->finish(std::nullopt);
  });
  return dialog;
}

Overlay* ImmersiveTextViewer::_showReadingSettings() {
  return openActionSheet(
      this, text(QStringLiteral("阅读设置"), QStringLiteral("Reading settings")),
      {SheetAction(text(QStringLiteral("字号"), QStringLiteral("Font size")), QString::number(int(_fontSize)),
                   [this] { _showFontSizeDialog(); }),
       SheetAction(text(QStringLiteral("主题"), QStringLiteral("Theme")), QString(), [this] { _nextTheme(); }),
       SheetAction(text(QStringLiteral("字体"), QStringLiteral("Font")), _fontFamily, [this] { _nextFontFamily(); })},
      QStringLiteral("ReadingSettingsSheet"));
}

Overlay* ImmersiveTextViewer::_showFileInfo() {
  QList<std::pair<QString, QString>> rows = {
      {text(QStringLiteral("名称"), QStringLiteral("Name")), _file.name},
      {text(QStringLiteral("大小"), QStringLiteral("Size")), _file.formattedSize()},
      {text(QStringLiteral("格式"), QStringLiteral("Format")), _file.extension.toUpper()},
  };
  if (_loader->fullText())
    rows.append({text(QStringLiteral("字数"), QStringLiteral("Chars")), QString::number(_loader->fullText()->size())});
  rows.append({text(QStringLiteral("总页数"), QStringLiteral("Total pages")), QString::number(pageCount())});
  rows.append({text(QStringLiteral("当前页"), QStringLiteral("Current page")), QString::number(_currentPage + 1)});
  rows.append({text(QStringLiteral("修改时间"), QStringLiteral("Modified")),
               _file.modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))});
  return showInfoDialog(this, text(QStringLiteral("文件信息"), QStringLiteral("File info")), rows,
                        text(QStringLiteral("关闭"), QStringLiteral("Close")));
}

void ImmersiveTextViewer::_close() {
  if (Navigator* n = Navigator::of(this)) n->pop();
}

void ImmersiveTextViewer::_rebuild() {
  const QString state = contentState();
  const QString textColour = _textColor.name();
  const QString labelStyle = QStringLiteral("color: %1;").arg(textColour);
  for (QLabel* l : {_loadingText, _stageText, _errorText, _emptyText})
    if (l->styleSheet() != labelStyle) l->setStyleSheet(labelStyle);
  _loadingText->setText(text(QStringLiteral("加载中…"), QStringLiteral("Loading…")));
  _emptyText->setText(text(QStringLiteral("无内容"), QStringLiteral("No content")));
  _ring->setColor(_textColor);
  _ring->setValue(_loader->processingProgress());
  _bar->setValue(int(_loader->processingProgress() * 1000));
  _bar->setBarColor(_textColor);
  QColor track = _textColor;
  track.setAlpha(40);
  _bar->setTrackColor(track);
  switch (_loader->processingStage()) {
    case 0: _stageText->setText(text(QStringLiteral("正在分析文本…"), QStringLiteral("Analyzing text…"))); break;
    case 1: _stageText->setText(text(QStringLiteral("正在解析目录…"), QStringLiteral("Parsing TOC…"))); break;
    default:
      _stageText->setText(text(QStringLiteral("分页中 %1%"), QStringLiteral("Paging %1%")).arg(_loader->pagingPercent()));
  }
  if (const std::optional<QString> error = _loader->errorMessage()) {
    const QString prefix = QStringLiteral("unsupported_format:");
    if (*error == TextDocument::kFileTooLarge)
      _errorText->setText(text(QStringLiteral("文件过大，无法打开（上限 %1 MB）"),
                               QStringLiteral("The file is too large to open (the limit is %1 MB)"))
                              .arg(TextDocument::kMaxReadableBytes / (1024 * 1024)));
    else
      _errorText->setText(error->startsWith(prefix)
                              ? text(QStringLiteral("不支持格式: %1"), QStringLiteral("Unsupported format: %1")).arg(error->mid(19))
                              : *error);
  }
  const QStringList states = {"loading", "processing", "error", "empty", "pages"};
  _content->setCurrentIndex(int(states.indexOf(state)));
  _pageView->setTextStyle(_fontSize, _fontFamily, _textColor);
  const bool dark = _themeType == 1;
  _back->setIconName(QStringLiteral("arrow_back"), dark ? Qt::white : QColor(0x1A1A1A));
  const QString backStyle = QStringLiteral("QToolButton { background: %1; border-radius: 20px; }")
                                .arg(dark ? QStringLiteral("rgba(255,255,255,0.2)") : QStringLiteral("rgba(0,0,0,0.2)"));
  if (_back->styleSheet() != backStyle) _back->setStyleSheet(backStyle);
  _back->setToolTip(text(QStringLiteral("返回"), QStringLiteral("Back")));
  const bool pages = state == QLatin1String("pages");
  _counter->setVisible(pages);
  _counter->setText(pageCounterText());
  _badge->setVisible(_isAutoTurning);
  _badge->setText(QStringLiteral("⏱ ") + text(QStringLiteral("%1秒/页"), QStringLiteral("%1s/page")).arg(_autoTurnInterval));
  const bool barsShown = _showControls || _barsAnimation.state() == QAbstractAnimation::Running;
  _topBar->setVisible(barsShown);
  _bottomBar->setVisible(barsShown);
  _prevButton->setEnabled(_currentPage >= 1);
  _nextButton->setEnabled(_currentPage < pageCount() - 1);
  _playButton->setIconName(_isAutoTurning ? QStringLiteral("pause") : QStringLiteral("play_arrow"), Qt::white);
  _playButton->setToolTip(_isAutoTurning ? text(QStringLiteral("停止自动翻页"), QStringLiteral("Stop auto turn"))
                                         : text(QStringLiteral("开始自动翻页"), QStringLiteral("Start auto turn")));
  _tocButton->setVisible(_loader->hasOutline());
  update();
  _place();
}

void ImmersiveTextViewer::_place() {
  const QRect r = rect();
  _content->setGeometry(r);
  const double shown = _barsAnimation.state() == QAbstractAnimation::Running ? _barsAnimation.currentValue().toDouble()
                                                                              : (_showControls ? 1.0 : 0.0);
  // The top bar slides from one bar height above the window; the bottom one from below.
  _topBar->setGeometry(0, int(-kTopBarHeight * (1 - shown)), r.width(), kTopBarHeight);
  _bottomBar->setGeometry(0, r.height() - int(kBottomBarHeight * shown), r.width(), kBottomBarHeight);
  _back->move(12, 12);
  _counter->adjustSize();
  // Above the bottom bar while it is out.
  _counter->move(r.width() - _counter->width() - 16,
                 r.height() - int(kBottomBarHeight * shown) - _counter->height() - 14);
  _badge->adjustSize();
  _badge->move(r.width() - _badge->width() - 16, 16 + (_showControls ? kTopBarHeight : 0));
  _topBar->raise();
  _bottomBar->raise();
  _back->raise();
  _counter->raise();
  _badge->raise();
}

void ImmersiveTextViewer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

void ImmersiveTextViewer::keyPressEvent(QKeyEvent* event) {
  // On the desktop the keyboard turns pages too.
  switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_PageDown:
    case Qt::Key_Space:
      _nextPage();
      return;
    case Qt::Key_Left:
    case Qt::Key_PageUp:
      _previousPage();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void ImmersiveTextViewer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), _backgroundColor);
}
