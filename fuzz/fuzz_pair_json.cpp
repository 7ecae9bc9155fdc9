// Pairing messages from a peer: JSON text, then the peer record read from it.
#include <cstdint>
#include <cstdlib>

#include "models/device_info.h"
#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<Json> parsed = json::parse(text);
  if (!parsed) return 0;
  if (parsed->is_object()) {
    const Result<DeviceInfo> device = DeviceInfo::fromPairMap(*parsed);
    if (device.ok()) {
      (void)device.value().baseUrl();
      (void)device.value().toString();
    }
  }
  // What we parse, we can write again.
  (void)json::dump(*parsed);
  return 0;
}
