#pragma once

#include <QtGlobal>

// Benchmarks with widgets run as well on a machine without a display (a build server, a
// shell over ssh): with no display to talk to and no platform asked for, Qt draws off
// screen. Call before the application object is made.
inline void drawOffscreenWithoutDisplay() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}
