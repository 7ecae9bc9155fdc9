// mDNS packets from anyone on the link: the parser must refuse what it cannot read, and
// what it reads must survive being written and read again.
#include <cstdint>
#include <cstdlib>

#include "platform/mdns/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray packet(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const Result<dns::Message> message = dns::parse(packet);
  if (!message.ok()) return 0;
  const Result<dns::Message> again = dns::parse(dns::serialize(message.value()));
  if (!again.ok()) std::abort();
  if (again.value().answers.size() != message.value().answers.size() ||
      again.value().questions.size() != message.value().questions.size()) {
    std::abort();
  }
  return 0;
}
