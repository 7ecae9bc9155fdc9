#pragma once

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
