#pragma once

#include <QUrl>
#include <functional>

// Opens an address in the desktop's default browser.
namespace UrlLauncher {
// What opens an address and says whether it did; tests put their own in.
std::function<bool(const QUrl&)>& handler();
// False when the address is not valid or the desktop could not open it.
bool open(const QUrl& url);
}  // namespace UrlLauncher
