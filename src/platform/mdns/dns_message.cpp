/*
 * Translates between DNS packets and Message structures. parse runs a Reader over the packet:
 * header counts first, then questions, then the three record sections, and the first malformed
 * item fails the whole packet. serialize walks the same order through one Writer, whose table of
 * name offsets is shared by the whole message so that repeated names shrink to pointers. The
 * remaining functions convert and compare names, which are lists of raw labels, and build records.
 */
#include "platform/mdns/dns_message.h"

#include <QHash>
#include <QtEndian>

namespace dns {

namespace {

constexpr int kMaxLabel = 63;
constexpr int kMaxName = 255;      // wire length, labels with their length bytes and the root
constexpr int kMaxRecords = 1024;  // far above what one datagram can hold honestly

class Reader {
 public:
  // Keeps a bare pointer into data, so the packet must outlive the Reader; the values read out are
  // copies.
  explicit Reader(const QByteArray& data) : _d(reinterpret_cast<const uchar*>(data.constData())), _size(data.size()) {}

  bool u8(quint8& v) {
    if (_pos + 1 > _size) return false;
    v = _d[_pos++];
    return true;
  }
  bool u16(quint16& v) {
    if (_pos + 2 > _size) return false;
    v = qFromBigEndian<quint16>(_d + _pos);
    _pos += 2;
    return true;
  }
  bool u32(quint32& v) {
    if (_pos + 4 > _size) return false;
    v = qFromBigEndian<quint32>(_d + _pos);
    _pos += 4;
    return true;
  }
  bool bytes(qsizetype n, QByteArray& out) {
    if (n < 0 || _pos + n > _size) return false;
    out = QByteArray(reinterpret_cast<const char*>(_d + _pos), n);
    _pos += n;
    return true;
  }

  // A name at the current position. Pointers must point strictly backwards, which
  // rules out loops; the total length is bounded.
  bool name(Name& out) {
    out.clear();
    qsizetype pos = _pos;
    qsizetype resumeAt = -1;
    // The first pointer must land before the name's start and each later one below the previous
    // target: a name at 40 may jump to 12, and from there only below 12. This falling limit and
    // the length cap together make the loop end.
    qsizetype lowestStart = _pos;
    // Starts at 1 for the root byte; "local" adds 6, which makes 7.
    int wireLength = 1;
    while (true) {
      if (pos >= _size) return false;
      const quint8 len = _d[pos];
      if ((len & 0xC0) == 0xC0) {
        if (pos + 2 > _size) return false;
        // The low 14 bits of the two bytes are an offset from the packet's start: C0 0C points to
        // 12.
        const qsizetype target = ((len & 0x3F) << 8) | _d[pos + 1];
        if (target >= lowestStart) return false;  // forward or looping pointer
        // Only the first pointer counts, because the name ends there in the record however far the
        // jumps lead.
        if (resumeAt < 0) resumeAt = pos + 2;
        lowestStart = target;
        pos = target;
        continue;
      }
      if (len & 0xC0) return false;  // reserved label types
      if (len == 0) {
        pos += 1;
        break;
      }
      if (len > kMaxLabel || pos + 1 + len > _size) return false;
      wireLength += 1 + len;
      if (wireLength > kMaxName) return false;
      out.append(QByteArray(reinterpret_cast<const char*>(_d + pos + 1), len));
      pos += 1 + len;
    }
    _pos = resumeAt >= 0 ? resumeAt : pos;
    return true;
  }

  qsizetype pos() const { return _pos; }
  void seek(qsizetype p) { _pos = p; }
  qsizetype size() const { return _size; }

 private:
  const uchar* _d;
  qsizetype _size;
  qsizetype _pos = 0;
};

bool readRecord(Reader& r, Record& rec) {
  quint16 klass = 0;
  quint16 rdlength = 0;
  if (!r.name(rec.name) || !r.u16(rec.type) || !r.u16(klass) || !r.u32(rec.ttl) || !r.u16(rdlength)) return false;
  rec.klass = klass & kClassMask;
  // mDNS uses the top class bit as the cache-flush flag, so it is kept apart from the class.
  rec.cacheFlush = klass & 0x8000;
  const qsizetype start = r.pos();
  const qsizetype end = start + rdlength;
  if (end > r.size()) return false;
  switch (rec.type) {
    case PTR:
      // A name is read without knowledge of rdlength, so its end must be checked against the
      // declared length.
      if (!r.name(rec.target) || r.pos() != end) return false;
      break;
    case SRV:
      if (!r.u16(rec.priority) || !r.u16(rec.weight) || !r.u16(rec.port) || !r.name(rec.target) || r.pos() != end) {
        return false;
      }
      break;
    case TXT:
      while (r.pos() < end) {
        quint8 len = 0;
        QByteArray s;
        if (!r.u8(len) || r.pos() + len > end || !r.bytes(len, s)) return false;
        // Empty strings are dropped, so a TXT record of one zero byte gives an empty list;
        // writeRecord turns that back into one zero byte.
        if (!s.isEmpty()) rec.txt.append(s);
      }
      break;
    case A: {
      quint32 v4 = 0;
      if (rdlength != 4 || !r.u32(v4)) return false;
      rec.address = IpAddress(v4);
      break;
    }
    case AAAA: {
      QByteArray v6;
      if (rdlength != 16 || !r.bytes(16, v6)) return false;
      rec.address = IpAddress(reinterpret_cast<const quint8*>(v6.constData()));
      break;
    }
    default:
      if (!r.bytes(rdlength, rec.rdata)) return false;
  }
  r.seek(end);
  return true;
}

class Writer {
 public:
  void u8(quint8 v) { _out.append(char(v)); }
  void u16(quint16 v) {
    u8(v >> 8);
    u8(v & 0xFF);
  }
  void u32(quint32 v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void name(const Name& n) {
    for (qsizetype i = 0; i < n.size(); ++i) {
      // Looks for the longest suffix already written: after "a.local", the name "b.local" writes
      // only "b" and a pointer to "local".
      const QByteArray key = suffixKey(n, i);
      auto it = _offsets.constFind(key);
      if (it != _offsets.constEnd()) {
        u16(0xC000 | quint16(*it));
        return;
      }
      // A pointer has 14 bits for its offset, so names further into the message are written but
      // not remembered.
      if (_out.size() < 0x3FFF) _offsets.insert(key, int(_out.size()));
      const QByteArray label = n[i].left(kMaxLabel);
      u8(quint8(label.size()));
      _out.append(label);
    }
    u8(0);
  }
  QByteArray& out() { return _out; }

 private:
  static QByteArray suffixKey(const Name& n, qsizetype from) {
    QByteArray key;
    for (qsizetype i = from; i < n.size(); ++i) {
      // Lower case lets names that differ only in case share one entry; the zero byte keeps "ab",
      // "c" apart from "a", "bc".
      key += n[i].toLower();
      key += '\0';
    }
    return key;
  }
  QByteArray _out;
  QHash<QByteArray, int> _offsets;
};

void writeRecord(Writer& w, const Record& rec) {
  w.name(rec.name);
  w.u16(rec.type);
  w.u16((rec.klass & kClassMask) | (rec.cacheFlush ? 0x8000 : 0));
  w.u32(rec.ttl);
  const qsizetype lengthAt = w.out().size();
  // Placeholder for the data length, unknown until the names in it have been compressed; it is
  // filled in at the end.
  w.u16(0);
  const qsizetype start = w.out().size();
  switch (rec.type) {
    case PTR:
      w.name(rec.target);
      break;
    case SRV:
      w.u16(rec.priority);
      w.u16(rec.weight);
      w.u16(rec.port);
      w.name(rec.target);
      break;
    case TXT:
      if (rec.txt.isEmpty()) w.u8(0);  // an empty TXT record holds one empty string
      for (const QByteArray& s : rec.txt) {
        const QByteArray part = s.left(255);
        w.u8(quint8(part.size()));
        w.out().append(part);
      }
      break;
    case A:
      w.u32(rec.address.toIPv4Address());
      break;
    case AAAA: {
      const IpAddress::V6Bytes v6 = rec.address.toIPv6Address();
      w.out().append(reinterpret_cast<const char*>(v6.data()), 16);
      break;
    }
    default:
      w.out().append(rec.rdata);
  }
  const quint16 length = quint16(w.out().size() - start);
  w.out()[lengthAt] = char(length >> 8);
  w.out()[lengthAt + 1] = char(length & 0xFF);
}

}  // namespace

Name nameFromText(const QString& dotted) {
  Name n;
  // Empty parts are skipped, so "host.local." and "host.local" give the same two labels.
  for (const QString& label : dotted.split(QLatin1Char('.'), Qt::SkipEmptyParts)) n.append(label.toUtf8());
  return n;
}

QString nameToText(const Name& name) {
  QStringList labels;
  for (const QByteArray& l : name) labels << QString::fromUtf8(l);
  return labels.join(QLatin1Char('.'));
}

bool sameName(const Name& a, const Name& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].compare(b[i], Qt::CaseInsensitive) != 0) return false;
  }
  return true;
}

bool nameEndsWith(const Name& name, const Name& suffix) {
  if (suffix.size() > name.size()) return false;
  // Whole labels are compared: "mylocal" does not end with "local". An empty suffix fits every
  // name.
  return sameName(name.mid(name.size() - suffix.size()), suffix);
}

bool Record::sameData(const Record& o) const {
  // Time to live and the cache-flush bit are left out, so a refreshed record still counts as the
  // same data.
  if (type != o.type || klass != o.klass || !sameName(name, o.name)) return false;
  switch (type) {
    case PTR:
      return sameName(target, o.target);
    case SRV:
      return priority == o.priority && weight == o.weight && port == o.port && sameName(target, o.target);
    case TXT:
      return txt == o.txt;
    case A:
    case AAAA:
      return address == o.address;
    default:
      return rdata == o.rdata;
  }
}

Result<Message> parse(const QByteArray& packet) {
  using R = Result<Message>;
  Reader r(packet);
  Message m;
  quint16 qd = 0, an = 0, ns = 0, ar = 0;
  if (!r.u16(m.id) || !r.u16(m.flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar)) {
    return R::failure(QStringLiteral("truncated header"));
  }
  // Checked before any entry is read, so large counts are turned away without work; a sum of
  // exactly 1024 passes.
  if (int(qd) + an + ns + ar > kMaxRecords) return R::failure(QStringLiteral("too many entries"));
  for (int i = 0; i < qd; ++i) {
    Question q;
    quint16 klass = 0;
    if (!r.name(q.name) || !r.u16(q.type) || !r.u16(klass)) return R::failure(QStringLiteral("malformed question"));
    q.klass = klass & kClassMask;
    q.unicastResponse = klass & 0x8000;
    m.questions.append(q);
  }
  QList<Record>* sections[] = {&m.answers, &m.authorities, &m.additionals};
  const quint16 counts[] = {an, ns, ar};
  for (int s = 0; s < 3; ++s) {
    for (int i = 0; i < counts[s]; ++i) {
      Record rec;
      if (!readRecord(r, rec)) return R::failure(QStringLiteral("malformed record"));
      sections[s]->append(rec);
    }
  }
  // Bytes after the last counted record are ignored.
  return m;
}

QByteArray serialize(const Message& m) {
  // Offsets count from the message's first byte, so the header must go through the same Writer:
  // the first name lands at 12.
  Writer w;
  w.u16(m.id);
  w.u16(m.flags);
  w.u16(quint16(m.questions.size()));
  w.u16(quint16(m.answers.size()));
  w.u16(quint16(m.authorities.size()));
  w.u16(quint16(m.additionals.size()));
  for (const Question& q : m.questions) {
    w.name(q.name);
    w.u16(q.type);
    w.u16((q.klass & kClassMask) | (q.unicastResponse ? 0x8000 : 0));
  }
  // Must follow the order of the counts above, by which a reader assigns records to sections.
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
    for (const Record& rec : *section) writeRecord(w, rec);
  }
  return w.out();
}

// Leaves cacheFlush at its default, unlike the builders below: in mDNS several hosts may answer
// for one PTR name.
Record ptrRecord(const Name& name, const Name& target, quint32 ttl) {
  Record r;
  r.name = name;
  r.type = PTR;
  r.target = target;
  r.ttl = ttl;
  return r;
}

Record srvRecord(const Name& name, quint16 priority, quint16 weight, quint16 port, const Name& target, quint32 ttl) {
  Record r;
  r.name = name;
  r.type = SRV;
  r.priority = priority;
  r.weight = weight;
  r.port = port;
  r.target = target;
  r.ttl = ttl;
  r.cacheFlush = true;
  return r;
}

Record txtRecord(const Name& name, const QList<QByteArray>& strings, quint32 ttl) {
  Record r;
  r.name = name;
  r.type = TXT;
  r.txt = strings;
  r.ttl = ttl;
  r.cacheFlush = true;
  return r;
}

Record addressRecord(const Name& name, const IpAddress& address, quint32 ttl) {
  Record r;
  r.name = name;
  // A mapped IPv6 address stays AAAA; a null one becomes A and is written as 0.0.0.0.
  r.type = address.protocol() == IpAddress::IPv6Protocol ? AAAA : A;
  r.address = address;
  r.ttl = ttl;
  r.cacheFlush = true;
  return r;
}

}  // namespace dns
