#include "theme/app_theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace AppTheme {

QPalette darkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, pageBackground);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, fieldBackground);
  p.setColor(QPalette::AlternateBase, raisedSurface);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::PlaceholderText, secondaryText);
  p.setColor(QPalette::Button, raisedSurface);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, accentBlue);
  p.setColor(QPalette::HighlightedText, pageBackground);
  p.setColor(QPalette::ToolTipBase, fieldBackground);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Link, accentBlue);
  p.setColor(QPalette::Mid, border);
  p.setColor(QPalette::Dark, border);
  p.setColor(QPalette::Disabled, QPalette::Text, secondaryText);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, secondaryText);
  p.setColor(QPalette::Disabled, QPalette::WindowText, secondaryText);
  return p;
}

QString darkStyleSheet() {
  // Object names and dynamic properties select the material roles:
  //   QPushButton[role="filled"|"outlined"|"text"], QFrame[role="card"], #TopBar, …
  return QStringLiteral(R"CSS(
QWidget { color: #E6EDF3; font-size: 14px; }
QMainWindow, QStackedWidget, #Page { background: #0D1117; }
QToolTip { background: #21262D; color: #E6EDF3; border: 1px solid #30363D; border-radius: 6px; padding: 4px 8px; }

#TopBar { background: #0D1117; }
#TopBarTitle { font-size: 18px; font-weight: 600; color: #E6EDF3; }

QFrame[role="card"] { background: #161B22; border-radius: 12px; }
QFrame[role="divider"] { background: #30363D; }

QPushButton { border-radius: 18px; min-height: 20px; padding: 8px 20px; font-size: 14px; font-weight: 600; }
QPushButton[role="filled"] { background: #58A6FF; color: #0D1117; border: none; }
QPushButton[role="filled"]:hover { background: #6CB2FF; }
QPushButton[role="filled"]:pressed { background: #4A94E6; }
QPushButton[role="outlined"] { background: transparent; color: #E6EDF3; border: 1px solid #30363D; }
QPushButton[role="outlined"]:hover { background: rgba(230, 237, 243, 0.06); }
QPushButton[role="text"] { background: transparent; color: #58A6FF; border: none; }
QPushButton[role="text"]:hover { background: rgba(88, 166, 255, 0.10); }

QToolButton[role="icon"] { background: transparent; border: none; border-radius: 20px; padding: 8px; }
QToolButton[role="icon"]:hover { background: rgba(230, 237, 243, 0.08); }

QDialog { background: #161B22; }
#DialogSurface { background: #161B22; border-radius: 28px; border: 1px solid #30363D; }
#DialogTitle { font-size: 18px; font-weight: 600; color: #E6EDF3; }
#DialogContent, #DialogContent QLabel { font-size: 14px; color: #8B949E; }

#SnackBar { background: #21262D; border-radius: 8px; }
#SnackBarText { color: #E6EDF3; font-size: 14px; }

QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox {
  background: #21262D; border: 1px solid #30363D; border-radius: 8px; padding: 8px 12px;
  selection-background-color: #58A6FF; selection-color: #0D1117;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QComboBox:focus { border: 1.5px solid #58A6FF; }

QMenu { background: #161B22; border: 1px solid #30363D; border-radius: 8px; padding: 6px 0; }
QMenu::item { padding: 8px 24px; color: #E6EDF3; }
QMenu::item:selected { background: #21262D; }

QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget#qt_scrollarea_viewport, QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: #30363D; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }

#NavigationRail { background: #0D1117; }
#RailDeviceName { color: #8B949E; font-size: 12px; }
#RailLabel { font-size: 12px; font-weight: 500; color: #8B949E; }
#RailLabel[selected="true"] { color: #E6EDF3; font-weight: 600; }
#RailIndicator { background: transparent; border-radius: 16px; }
#RailIndicator[selected="true"] { background: rgba(88, 166, 255, 0.22); }

#TitleLarge { font-size: 22px; font-weight: 600; }
#TitleMedium { font-size: 16px; font-weight: 600; }
#BodySmall { font-size: 12px; color: #8B949E; }
)CSS");
}

void applyDark() {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(darkPalette());
  qApp->setStyleSheet(darkStyleSheet());
}

}  // namespace AppTheme
