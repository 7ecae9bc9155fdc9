#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

// The one dark theme of the program: its palette and the style sheet that gives Qt's
// widgets the look of a dark material-design application.
namespace AppTheme {

inline const QColor accentBlue{0x58, 0xA6, 0xFF};
inline const QColor green{0x3F, 0xB9, 0x50};
inline const QColor errorRed{0xF8, 0x51, 0x49};
inline const QColor pageBackground{0x0D, 0x11, 0x17};
inline const QColor raisedSurface{0x16, 0x1B, 0x22};
inline const QColor fieldBackground{0x21, 0x26, 0x2D};
inline const QColor border{0x30, 0x36, 0x3D};
inline const QColor text{0xE6, 0xED, 0xF3};
inline const QColor secondaryText{0x8B, 0x94, 0x9E};
inline const QColor background{0x12, 0x12, 0x12};
// Text and icons of disabled controls (between the border and the secondary text).
inline const QColor disabledText{0x6E, 0x76, 0x81};

QPalette darkPalette();
QString darkStyleSheet();
// Gives a widget one of the named text styles: "titleLarge" (22 semibold), "titleMedium"
// (16 semibold), "bodyLarge" (16), "bodyMedium" (14), "bodySmall" (12, secondary colour),
// "labelLarge" (14 semibold).
void setTextStyle(QWidget* widget, const char* style);
// Installs the palette, the style sheet and the Fusion style on the application.
void applyDark();

}  // namespace AppTheme
