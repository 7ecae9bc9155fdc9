#pragma once

#include <QByteArray>
#include "platform/ip_address.h"
#include <QList>
#include <QString>

#include "utils/result.h"

// DNS messages as multicast DNS uses them (RFC 1035, RFC 6762): names with compression
// pointers and the record types DNS-SD needs. Parsing checks every length and offset
// and refuses a malformed packet as a whole.
namespace dns {

enum Type : quint16 { A = 1, PTR = 12, TXT = 16, AAAA = 28, SRV = 33, ANY = 255 };
constexpr quint16 kClassIn = 1;
constexpr quint16 kClassMask = 0x7FFF;  // the top bit is the unicast-response / cache-flush flag
constexpr quint16 kFlagResponse = 0x8000;
constexpr quint16 kFlagAuthoritative = 0x0400;

// A domain name as its labels, without the root. Compared without regard to ASCII case.
using Name = QList<QByteArray>;

Name nameFromText(const QString& dotted);
// The labels joined by dots, without a trailing dot.
QString nameToText(const Name& name);
bool sameName(const Name& a, const Name& b);
// True when `name` ends with the labels of `suffix`.
bool nameEndsWith(const Name& name, const Name& suffix);

struct Question {
  Name name;
  quint16 type = PTR;
  quint16 klass = kClassIn;
  bool unicastResponse = false;
};

struct Record {
  Name name;
  quint16 type = A;
  quint16 klass = kClassIn;
  bool cacheFlush = false;
  quint32 ttl = 120;
  Name target;            // PTR, SRV
  quint16 priority = 0;   // SRV
  quint16 weight = 0;     // SRV
  quint16 port = 0;       // SRV
  QList<QByteArray> txt;  // TXT strings
  IpAddress address;   // A, AAAA
  QByteArray rdata;       // the raw data of other types

  // Same name, type, class and data: the test of known-answer suppression.
  bool sameData(const Record& other) const;
};

struct Message {
  quint16 id = 0;
  quint16 flags = 0;
  QList<Question> questions;
  QList<Record> answers;
  QList<Record> authorities;
  QList<Record> additionals;

  bool isResponse() const { return flags & kFlagResponse; }
};

Result<Message> parse(const QByteArray& packet);
QByteArray serialize(const Message& message);

// Record builders.
Record ptrRecord(const Name& name, const Name& target, quint32 ttl);
Record srvRecord(const Name& name, quint16 priority, quint16 weight, quint16 port, const Name& target, quint32 ttl);
Record txtRecord(const Name& name, const QList<QByteArray>& strings, quint32 ttl);
Record addressRecord(const Name& name, const IpAddress& address, quint32 ttl);

}  // namespace dns
