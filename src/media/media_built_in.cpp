// Linked into programs that carry the media module's code themselves (the tests): the
// module is then taken from the program instead of being loaded.
#include "viewers/media_module.h"

extern "C" MediaModule* drovana_media_module();

namespace {
[[maybe_unused]] const bool kRegistered = [] {
  MediaModules::setBuiltIn(drovana_media_module());
  return true;
}();
}  // namespace
