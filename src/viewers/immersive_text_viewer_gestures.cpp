#include "viewers/immersive_text_viewer.h"

#include <QKeyEvent>

// How the reader is read without the controls: taps in the outer thirds and the keyboard.
// (Swipes come from the page view as one turn each.)

void ImmersiveTextViewer::_pagePressed(int x) {
  // A tap in the outer thirds turns the page; the same tap also shows or hides the
  // controls.
  if (x < width() / 3)
    _previousPage();
  else if (x > 2 * width() / 3)
    _nextPage();
}

void ImmersiveTextViewer::keyPressEvent(QKeyEvent* event) {
  // On the desktop the keyboard turns pages too.
  switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageDown:
    case Qt::Key_Space:
      _nextPage();
      return;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_PageUp:
      _previousPage();
      return;
    case Qt::Key_Home:
      if (pageCount() > 0) _jumpToPage(0);
      return;
    case Qt::Key_End:
      if (pageCount() > 0) _jumpToPage(pageCount() - 1);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

