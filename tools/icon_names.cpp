// Reads the Material Icons variables file (`"name": e84d,` one a line) at build time and
// writes the program's table of icon names: one string of every name and an array of
// entries sorted by name, each with its code point. The program looks a name up in place,
// with neither reading nor sorting 2000 lines at start-up. Of a name given twice, the later
// line stands. Lines that are not entries are skipped.
// Usage: icon_names VARIABLES_SCSS OUT_FILE
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string trimmed(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  const auto end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool isHex(const std::string& s) {
  return !s.empty() && s.size() <= 8 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_names VARIABLES_SCSS OUT_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "icon_names: cannot read %s\n", argv[1]);
    return 1;
  }
  std::map<std::string, unsigned long> codepoints;  // sorted by name, as the program searches
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = trimmed(raw);
    if (line.empty() || line[0] != '"') continue;
    const auto close = line.find('"', 1);
    if (close == std::string::npos || close <= 1 || close + 1 >= line.size() || line[close + 1] != ':') continue;
    const std::string name = line.substr(1, close - 1);
    if (!std::all_of(name.begin(), name.end(), isNameChar)) continue;
    std::string value = trimmed(line.substr(close + 2));
    if (!value.empty() && value.back() == ',') value.pop_back();
    value = trimmed(value);
    if (!isHex(value)) continue;
    codepoints[name] = std::strtoul(value.c_str(), nullptr, 16);
  }
  if (codepoints.empty()) {
    std::fprintf(stderr, "icon_names: %s holds no icon names\n", argv[1]);
    return 1;
  }

  std::ostringstream names, entries;
  std::size_t at = 0;
  for (const auto& [name, codepoint] : codepoints) {
    names << "    \"" << name << "\\0\"\n";
    entries << "    {" << at << ", " << name.size() << ", 0x" << std::hex << codepoint << std::dec << "},\n";
    at += name.size() + 1;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << "// Made at build time by tools/icon_names.cpp from " << argv[1] << "; not edited by hand.\n"
      << "static constexpr char kIconNames[] =\n"
      << names.str() << "    \"\";\n"
      << "static constexpr IconName kIconEntries[] = {\n"
      << entries.str() << "};\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "icon_names: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
