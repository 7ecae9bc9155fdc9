#pragma once

#include <QFrame>
#include <QString>

#include "models/device_info.h"

class QLabel;

// The mark a pairing without encryption carries where the peer is shown: "未加密" /
// "not encrypted" in the current language.
QString notEncryptedText();
// The subtitle of a peer's row: its platform, followed by the mark when the peer offers no
// encrypted transfers.
QString deviceRowSubtitle(const DeviceInfo& device);

// The confirmation code both sides of an encrypted pairing show, with the request to
// compare it: a large six-digit code and one line of text. Shown only when both offer
// encrypted transfers; the code is read digit by digit by screen readers.
class PairingCodeView : public QFrame {
  Q_OBJECT

 public:
  explicit PairingCodeView(QString code, QWidget* parent = nullptr);
  QString code() const { return _code; }
  static QString hintText();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _retranslate();
  QString _code;
  QLabel* _digits;
  QLabel* _hint;
};
