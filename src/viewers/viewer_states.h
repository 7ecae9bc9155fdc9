#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The states the viewers share: a spinner above "Loading…", and a red error icon above
// the failure's text with an optional button under it; both centred.
QWidget* buildLoadingPane(const QColor& color, QWidget* parent = nullptr);

struct ErrorPane {
  QWidget* widget = nullptr;
  QLabel* text = nullptr;
};
ErrorPane buildErrorPane(const QString& objectName, QPushButton* button = nullptr, QWidget* parent = nullptr);
