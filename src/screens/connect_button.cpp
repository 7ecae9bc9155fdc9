/*
 * Draws a round button by hand and keeps it in step with a connection controller. Each changed
 * signal from the controller runs _onControllerUpdate, which copies the situation into cached
 * flags, label and animation targets; paintEvent draws from those and from the animations' current
 * values. Clicks take the other way: _onTap asks the controller to connect or disconnect and
 * leaves the look alone until the next changed signal. The animations share one repaint path,
 * since every value change calls update().
 */
#include "screens/connect_button.h"

#include <QEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "gen_l10n/app_localizations.h"
#include "services/device_discovery_controller.h"
#include "theme/app_theme.h"
#include "theme/icons.h"
#include "toolkit/progress.h"

namespace {

// 2.2 radians is about 126 degrees, so the arc covers roughly a third of the circle.
constexpr qreal kArcSpan = 2.2;         // radians
constexpr qreal kArcWidth = 4;
constexpr qreal kInnerRingWidth = 2;
constexpr qreal kDiscDiameter = 152;    // leaves the inner ring and the arc visible around it
constexpr qreal kDiscBorder = 3;
constexpr int kLookMs = 250;
constexpr int kRippleMs = 450;
constexpr int kCheckSize = 36;
constexpr int kCheckGap = 6;

QColor withAlpha(QColor c, qreal alpha) {
  c.setAlphaF(alpha);
  return c;
}

// These four states count as "on" in three places: the arc turns, the disc takes its active look,
// and a tap disconnects instead of connecting.
bool isActiveState(AppConnectionState s) {
  return s == AppConnectionState::online || s == AppConnectionState::discovering ||
         s == AppConnectionState::connected || s == AppConnectionState::transferring;
}

}  // namespace

// The order matters because the flags overlap: a paired device that is being disconnected reads
// "Disconnecting…", and a paired one in an active state reads "Connected", not "Searching for
// devices".
QString connectButtonLabel(bool isConnecting, bool isDisconnecting, bool paired, bool active) {
  if (isConnecting) return ::text(QStringLiteral("正在连接"), QStringLiteral("Connecting"));
  if (isDisconnecting) return ::text(QStringLiteral("断开中\u2026"), QStringLiteral("Disconnecting\u2026"));
  if (paired) return ::text(QStringLiteral("已连接"), QStringLiteral("Connected"));
  if (active) return ::text(QStringLiteral("正在搜索设备"), QStringLiteral("Searching for devices"));
  return ::text(QStringLiteral("点击连接"), QStringLiteral("Tap to connect"));
}

CircularConnectButton::CircularConnectButton(DeviceDiscoveryController* controller, QWidget* parent)
    : QAbstractButton(parent), _controller(controller) {
  setObjectName(QStringLiteral("CircularConnectButton"));
  // The size has to stay fixed, because painting and hit testing work from kDiameter and not from
  // the widget's current size.
  setFixedSize(kDiameter, kDiameter);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // With this attribute Qt repaints on enter and leave, which the underMouse() tint in paintEvent
  // depends on.
  setAttribute(Qt::WA_Hover);

  _ring.setStartValue(0.0);
  _ring.setEndValue(1.0);
  _ring.setDuration(kTurnMs);
  // Loops until _onControllerUpdate stops it.
  _ring.setLoopCount(-1);
  connect(&_ring, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  for (QVariantAnimation* look : {&_activeLook, &_busyLook}) {
    look->setDuration(kLookMs);
    look->setEasingCurve(QEasingCurve::InOutCubic);
    look->setStartValue(0.0);
    // Both ends begin at 0, meaning "off", so the first update has a target to compare with.
    look->setEndValue(0.0);
    connect(look, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  }
  _ripple.setStartValue(0.0);
  _ripple.setEndValue(1.0);
  _ripple.setDuration(kRippleMs);
  _ripple.setEasingCurve(QEasingCurve::OutCubic);
  connect(&_ripple, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));

  _spinner = new CircularSpinner(28, this);
  _spinner->setColor(AppTheme::pageBackground);
  _spinner->setStrokeWidth(3);
  _spinner->move((kDiameter - 28) / 2, (kDiameter - 28) / 2);
  _spinner->hide();

  // Mouse, Space and Enter all end in clicked, so _onTap is the one place that acts on a press.
  connect(this, &QAbstractButton::clicked, this, &CircularConnectButton::_onTap);
  connect(controller, &DeviceDiscoveryController::changed, this, &CircularConnectButton::_onControllerUpdate);
  // Needs the spinner and both looks set up above, as it shows or hides the one and retargets the
  // others.
  _onControllerUpdate();
  // The first look is the current one, not an animation from nothing.
  for (QVariantAnimation* look : {&_activeLook, &_busyLook}) look->setStartValue(look->endValue());
}

qreal CircularConnectButton::ringValue() const {
  return isSpinning() ? _ring.currentValue().toReal() : 0.0;
}

bool CircularConnectButton::_shouldSpin() const {
  return isActiveState(_controller->state()) || _controller->isConnecting() || _controller->isDisconnecting();
}

// Safe to run repeatedly with nothing changed: a running arc keeps its position and a look already
// heading for its target is left alone.
void CircularConnectButton::_onControllerUpdate() {
  if (_shouldSpin()) {
    if (!isSpinning()) _ring.start();
  } else {
    _ring.stop();
    _ring.setCurrentTime(0);
  }
  const bool active = isActiveState(_controller->state());
  const bool busy = _controller->isConnecting() || _controller->isDisconnecting();
  auto animateTo = [](QVariantAnimation& look, bool on) {
    const qreal target = on ? 1.0 : 0.0;
    if (look.endValue().toReal() == target) return;
    // A look reversed halfway goes on from where it is: at 0.6 on the way to 1, it runs from 0.6
    // back to 0 without a jump.
    const qreal from = look.state() == QAbstractAnimation::Running ? look.currentValue().toReal()
                                                                     : look.endValue().toReal();
    look.stop();
    look.setStartValue(from);
    look.setEndValue(target);
    look.start();
  };
  animateTo(_activeLook, active);
  animateTo(_busyLook, busy);
  _active = active;
  _busy = busy;
  _paired = _controller->pairedDevice().has_value();
  _label = connectButtonLabel(_controller->isConnecting(), _controller->isDisconnecting(), _paired, active);
  _spinner->setVisible(busy);
  setAccessibleName(_label);
  // The leading :: is needed here, since a plain text would find QAbstractButton::text() first.
  setAccessibleDescription(busy ? ::text(QStringLiteral("请稍候"), QStringLiteral("Please wait")) : QString());
  // A new label or pairing may come without any animation starting, so the repaint is requested
  // here as well.
  update();
}

void CircularConnectButton::_onTap() {
  // The button stays enabled while busy, so clicks still arrive and are dropped here. The
  // controller is asked directly, not the cached _busy.
  if (_controller->isConnecting() || _controller->isDisconnecting()) return;
  if (isActiveState(_controller->state()))
    _controller->disconnect();
  else
    _controller->connect();
}

bool CircularConnectButton::hitButton(const QPoint& pos) const {
  // The floating-point centre is (104, 104); QRect::center() would round to (103, 103) and shift
  // the circle. The corners of the square fall outside the radius of 104 and do not press the
  // button.
  const QPointF d = QPointF(pos) - QRectF(rect()).center();
  return std::hypot(d.x(), d.y()) <= kDiameter / 2.0;
}

void CircularConnectButton::mousePressEvent(QMouseEvent* event) {
  if (hitButton(event->position().toPoint()) && !_busy) _startRipple(event->position());
  QAbstractButton::mousePressEvent(event);
}

void CircularConnectButton::_startRipple(const QPointF& at) {
  _rippleCentre = at;
  // start() does nothing on a running animation, so a second quick press needs the stop to begin
  // again from 0.
  _ripple.stop();
  _ripple.start();
}

void CircularConnectButton::changeEvent(QEvent* event) {
  // The label and accessible texts are stored strings, so they must be made again in the new
  // language.
  if (event->type() == QEvent::LanguageChange) _onControllerUpdate();
  QAbstractButton::changeEvent(event);
}

void CircularConnectButton::focusInEvent(QFocusEvent* event) {
  // The focus ring shows for keyboard focus only, not after a click.
  _keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
}

void CircularConnectButton::focusOutEvent(QFocusEvent* event) {
  _keyboardFocus = false;
  QAbstractButton::focusOutEvent(event);
}

void CircularConnectButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF square(0, 0, kDiameter, kDiameter);
  const QPointF centre = square.center();
  const QColor accent = AppTheme::accentBlue;
  const qreal busyLook = _busyLook.currentValue().toReal();
  const qreal activeLook = _activeLook.currentValue().toReal();

  // The turning arc. Qt's angles run counter-clockwise in 1/16 degree; the animation turns
  // clockwise, as a value × 2π from three o'clock.
  const QRectF arcBox = square.adjusted(2, 2, -2, -2);
  // The arc is drawn at rest too, starting at three o'clock. A ring value of 0.25 gives 90
  // degrees, which puts its start at six o'clock.
  const qreal startDeg = ringValue() * 360.0;
  p.setPen(QPen(withAlpha(accent, _busy ? 0.5 : 0.9), kArcWidth, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(arcBox, int(-startDeg * 16), int(-kArcSpan * 180.0 / M_PI * 16));

  // The still inner ring.
  const qreal ringRadius = kDiameter / 2.0 - 1;
  p.setPen(QPen(withAlpha(accent, 0.25), kInnerRingWidth));
  p.drawEllipse(centre, ringRadius, ringRadius);

  // The glow under the disc: the accent at 40 % fading out over the blur distance.
  const qreal discRadius = kDiscDiameter / 2.0;
  // The glow reaches a radius of 92 when inactive and 100 when active, just touching the inner
  // edge of the 4-pixel arc.
  const qreal blur = 16 + 8 * activeLook;
  QRadialGradient glow(centre, discRadius + blur);
  // Gradient stops are fractions of the full radius, so the disc's rim lies at 76 / 100 = 0.76
  // when active, and the fade happens between there and 1.
  const qreal edge = discRadius / (discRadius + blur);
  glow.setColorAt(0, withAlpha(accent, 0.4));
  glow.setColorAt(edge, withAlpha(accent, 0.4));
  glow.setColorAt(std::min(1.0, edge + (1 - edge) * 0.35), withAlpha(accent, 0.16));
  glow.setColorAt(1, withAlpha(accent, 0.0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(centre, discRadius + blur, discRadius + blur);

  // The disc with its border in the page colour.
  p.setBrush(withAlpha(accent, 1.0 - 0.25 * busyLook));
  p.setPen(QPen(AppTheme::pageBackground, kDiscBorder));
  // The pen straddles its path: at radius 74.5 the 3-pixel border covers 73 to 76, ending exactly
  // at the disc's edge.
  p.drawEllipse(centre, discRadius - kDiscBorder / 2, discRadius - kDiscBorder / 2);

  // The tap's ripple, clipped to the circle.
  if (_ripple.state() == QAbstractAnimation::Running) {
    QPainterPath circle;
    circle.addEllipse(square);
    p.save();
    p.setClipPath(circle);
    const qreal t = _ripple.currentValue().toReal();
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(AppTheme::text, 0.22 * (1 - t)));
    // The final radius of 228.8 exceeds the diameter, so the ripple covers the whole circle even
    // from a press at its rim. Halfway, at t = 0.5, it is 114.4 wide in radius with alpha 0.11.
    const qreal r = kDiameter * 1.1 * t;
    p.drawEllipse(_rippleCentre, r, r);
    p.restore();
  }
  if (isDown() || underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(AppTheme::pageBackground, isDown() ? 0.10 : 0.05));
    p.drawEllipse(centre, discRadius - kDiscBorder, discRadius - kDiscBorder);
  }
  if (hasFocus() && _keyboardFocus) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(AppTheme::text, 2));
    p.drawEllipse(centre, discRadius + 4, discRadius + 4);
  }

  if (_busy) return;  // the spinner child takes the centre
  QFont f = font();
  f.setPixelSize(16);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(AppTheme::pageBackground);
  const qreal textWidth = kDiscDiameter - 28;
  // The 1000 is only room to wrap in; the measured height is what centres the label, on one line
  // or several.
  const QRectF measured = p.boundingRect(QRectF(0, 0, textWidth, 1000), Qt::AlignHCenter | Qt::TextWordWrap, _label);
  qreal top = centre.y() - measured.height() / 2;
  if (_paired) {
    // Check, gap and label are centred as one block. With a label 20 high the block is 62, so the
    // check starts at 73 and the label at 115.
    const qreal block = kCheckSize + kCheckGap + measured.height();
    top = centre.y() - block / 2;
    p.setFont(Icons::font(kCheckSize));
    p.setPen(AppTheme::green);
    p.drawText(QRectF(centre.x() - kCheckSize / 2.0, top, kCheckSize, kCheckSize), Qt::AlignCenter,
               Icons::glyph(QStringLiteral("check_circle")));
    top += kCheckSize + kCheckGap;
    // The check used the icon font and green, so the label's font and colour are put back.
    p.setFont(f);
    p.setPen(AppTheme::pageBackground);
  }
  p.drawText(QRectF(centre.x() - textWidth / 2, top, textWidth, measured.height()),
             Qt::AlignHCenter | Qt::TextWordWrap, _label);
}

// Enter presses the button as Space does.
void CircularConnectButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Shows the button pressed for a moment and then emits clicked, so Enter reaches _onTap; no
    // ripple starts, as that belongs to mouse presses.
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}
