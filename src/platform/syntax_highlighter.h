#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Syntax colouring by the `highlight` program: the text goes to it on standard input and
// comes back as an HTML fragment whose token classes are read here into runs per line.

enum class TokenClass : quint8 { plain, keyword, type, builtIn, title, string, number, comment, meta, escape };

struct HighlightSpan {
  HighlightSpan() = default;
  HighlightSpan(int start_, int length_, TokenClass cls_) : start(start_), length(length_), cls(cls_) {}
  int start = 0;
  int length = 0;
  TokenClass cls = TokenClass::plain;
};

// The text split into lines, with the coloured runs of each line (plain runs left out).
struct HighlightedLines {
  HighlightedLines() = default;
  QStringList lines;
  QList<QList<HighlightSpan>> spans;
};

// How a token class looks in a theme.
struct TokenStyle {
  QColor color;
  bool bold = false;
  bool italic = false;
};

// The two published themes: GitHub (light) and Monokai Sublime (dark).
struct CodeTheme {
  QColor background;  // behind the text
  QColor page;        // the page around it
  QColor text;        // plain text
  TokenStyle style(TokenClass cls) const;
  bool dark = false;
};
CodeTheme codeTheme(bool dark);

namespace SyntaxHighlighter {
// The program's name for a language identifier ("javascript" → "js", "plaintext" → "txt").
QString programSyntax(const QString& language);
// Reads an HTML fragment of the program into lines and runs; none when it is not one.
std::optional<HighlightedLines> parseFragment(const QByteArray& html);
// The most output read from the program; beyond it the text goes without colours.
inline constexpr qint64 kMaxOutputBytes = 64ll * 1024 * 1024;
// Colours `text` (tabs already expanded); none when the program is missing or fails, its
// answer does not give back the same text, or grows past kMaxOutputBytes. The program is
// stopped when `owner` (the page that shows the text) goes.
QCoro::Task<std::optional<HighlightedLines>> highlight(QString text, QString language, QObject* owner = nullptr,
                                                       qint64 maxOutputBytes = kMaxOutputBytes);
}  // namespace SyntaxHighlighter
