#include "widgets/pairing_security.h"

#include <QEvent>
#include <QVBoxLayout>

#include "gen_l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "toolkit/label.h"

QString notEncryptedText() {
  return text(QStringLiteral("未加密"), QStringLiteral("not encrypted"));
}

QString deviceRowSubtitle(const DeviceInfo& device) {
  if (device.offersTls()) return device.platform;
  return device.platform + QStringLiteral(" · ") + notEncryptedText();
}

PairingCodeView::PairingCodeView(QString code, QWidget* parent) : QFrame(parent), _code(std::move(code)) {
  setObjectName(QStringLiteral("PairingCodeView"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 4, 0, 4);
  v->setSpacing(4);
  // "123 456": two groups of three are easier to compare aloud.
  _digits = new Label(_code.left(3) + QLatin1Char(' ') + _code.mid(3), this);
  _digits->setObjectName(QStringLiteral("PairingCode"));
  _digits->setAlignment(Qt::AlignCenter);
  _digits->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _digits->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: 600; letter-spacing: 4px; color: #E6EDF3;"));
  // The style sheet's size is applied once the label is polished, after the dialog around
  // it may have taken its height: the label asks for room for the large digits itself.
  _digits->setMinimumHeight(44);
  v->addWidget(_digits);
  _hint = new Label(this);
  _hint->setObjectName(QStringLiteral("PairingCodeHint"));
  _hint->setWordWrap(true);
  _hint->setAlignment(Qt::AlignCenter);
  _hint->setStyleSheet(QStringLiteral("color: #8B949E;"));
  v->addWidget(_hint);
  _retranslate();
}

QString PairingCodeView::hintText() {
  return text(QStringLiteral("请确认对方设备显示相同的代码"), QStringLiteral("Check that the other device shows the same code"));
}

void PairingCodeView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) _retranslate();
  QFrame::changeEvent(event);
}

void PairingCodeView::_retranslate() {
  _hint->setText(hintText());
  // Digit by digit, so that a screen reader does not read "one hundred twenty-three".
  QStringList spoken;
  for (QChar c : _code) spoken << QString(c);
  _digits->setAccessibleName(spoken.join(QLatin1Char(' ')));
  setAccessibleName(hintText() + QStringLiteral(": ") + spoken.join(QLatin1Char(' ')));
}
