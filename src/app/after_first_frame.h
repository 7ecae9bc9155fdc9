#pragma once

#include <functional>

class QWidget;

// Runs `work` once, on the event loop, after `window` has been exposed (mapped) and painted for
// the first time: what the first picture does not need waits until the person sees the window.
// Call it once the window has been shown.
void runAfterFirstFrame(QWidget* window, std::function<void()> work);
