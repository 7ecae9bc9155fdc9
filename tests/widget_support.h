#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "toolkit/dialogs.h"

// The open layer of that name in the window of `root`; null when none is open.
inline Overlay* visibleOverlay(QWidget* root, const QString& name) {
  for (Overlay* o : root->window()->findChildren<Overlay*>(name)) {
    if (o->isVisible() && !o->isFinished()) return o;
  }
  return nullptr;
}

// The visible push button under `root` with that text.
inline QPushButton* buttonNamed(QWidget* root, const QString& text) {
  for (QPushButton* b : root->findChildren<QPushButton*>()) {
    if (b->text() == text && b->isVisible()) return b;
  }
  return nullptr;
}

// The text of the newest snack bar in the window of `w`.
inline QString lastMessage(QWidget* w) {
  const QList<QLabel*> bars = w->window()->findChildren<QLabel*>(QStringLiteral("SnackBarText"));
  return bars.isEmpty() ? QString() : bars.last()->text();
}
