#pragma once

#include <QString>

// Jenkins' one-at-a-time hash over the UTF-16 code units of a text, in 32-bit unsigned
// arithmetic. Stable across runs and platforms, unlike qHash.
inline quint32 oneAtATimeHash(const QString& text) {
  quint32 h = 0;
  for (const QChar c : text) {
    h += c.unicode();
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}
