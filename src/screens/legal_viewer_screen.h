#pragma once

#include <QString>
#include <QWidget>

#include "utils/result.h"

class QStackedWidget;
class QLabel;
class QPlainTextEdit;
class TopBar;

// One of the two legal texts ("privacy" or "terms") in the interface's language, as
// selectable plain text under a top bar with a back arrow.
class LegalViewerScreen : public QWidget {
  Q_OBJECT

 public:
  explicit LegalViewerScreen(QString docType, QWidget* parent = nullptr);

  // The folder the texts are read from: the program's resources; tests put another in.
  static QString& assetRoot();

  QString docType() const { return _docType; }
  // The text in the current language, falling back to English; the failure otherwise.
  Result<QString> _loadContent() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _load();
  void _retranslate();

  QString _docType;
  TopBar* _bar;
  QStackedWidget* _states;
  QLabel* _message;
  QPlainTextEdit* _text;
};
