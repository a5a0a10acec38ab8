// platform/com/registry_tree.cpp: lookup in the key tree and the .reg-style text form.
// Parsing is lenient line by line and never fails: the store must survive a hand edit.
// Pure functions over the data they are given.
#include "platform/com/registry_tree.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace ondrel::com {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a quoted string that starts at text[*pos] == '"'; on success *pos is just past the
// closing quote.
std::optional<std::string> ReadQuoted(std::string_view text, std::size_t* pos) {
  std::size_t i = *pos;
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  ++i;
  std::string out;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return out;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x': {
        const int high = i < text.size() ? HexValue(text[i]) : -1;
        const int low = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        out.push_back(e);
        break;  // \\ and \" and anything a hand edit brought
    }
  }
  return std::nullopt;  // no closing quote
}

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

RegistryPath SplitSectionPath(std::string_view text) {
  RegistryPath path;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\\', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) path.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

// A value line: @="data" or "name"="data". Anything else (dword:, hex:, deletions) is
// not ours and gives nothing.
void ParseValueLine(std::string_view line, RegistryKey& key) {
  std::size_t pos = 0;
  std::string name;
  if (line[0] == '@') {
    pos = 1;
  } else {
    std::optional<std::string> quoted = ReadQuoted(line, &pos);
    if (!quoted) return;
    name = std::move(*quoted);
  }
  if (pos >= line.size() || line[pos] != '=') return;
  ++pos;
  std::optional<std::string> data = ReadQuoted(line, &pos);
  if (!data || !IsBlank(line.substr(pos))) return;
  key.values[name] = std::move(*data);
}

void SerializeKey(const RegistryKey& key, const std::string& path, std::string& out) {
  out += '[';
  out += path;
  out += "]\n";
  if (auto it = key.values.find(std::string()); it != key.values.end()) {
    out += "@=";
    out += QuoteRegistryString(it->second);
    out += '\n';
  }
  for (const auto& [name, data] : key.values) {
    if (name.empty()) continue;
    out += QuoteRegistryString(name);
    out += '=';
    out += QuoteRegistryString(data);
    out += '\n';
  }
  out += '\n';
  for (const auto& [name, subkey] : key.subkeys) SerializeKey(*subkey, path + '\\' + name, out);
}

}  // namespace

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(LowerAscii(x)) < static_cast<unsigned char>(LowerAscii(y));
  });
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

RegistryKey* FindRegistryKey(RegistryKey& top, const RegistryPath& path) {
  RegistryKey* key = &top;
  for (const std::string& name : path) {
    auto it = key->subkeys.find(name);
    if (it == key->subkeys.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

RegistryKey& CreateRegistryKey(RegistryKey& top, const RegistryPath& path, bool* created) {
  RegistryKey* key = &top;
  for (const std::string& name : path) {
    std::unique_ptr<RegistryKey>& slot = key->subkeys[name];
    if (!slot) {
      slot = std::make_unique<RegistryKey>();
      if (created != nullptr) *created = true;
    }
    key = slot.get();
  }
  return *key;
}

std::string QuoteRegistryString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string SerializeRegistry(const RegistryKey& top) {
  std::string out(kRegistryHeader);
  out += "\n\n";
  for (const auto& [rootName, root] : top.subkeys) {
    // A root's own section only when it holds values; its keys name it in their paths.
    if (!root->values.empty()) {
      SerializeKey(*root, rootName, out);
      continue;
    }
    for (const auto& [name, subkey] : root->subkeys) {
      SerializeKey(*subkey, rootName + '\\' + name, out);
    }
  }
  return out;
}

RegistryKey ParseRegistry(std::string_view text) {
  RegistryKey top;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  RegistryKey* current = nullptr;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() == '[') {
      current = nullptr;
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos || line.substr(1, 1) == "-") continue;
      const RegistryPath path = SplitSectionPath(line.substr(1, close - 1));
      if (!path.empty()) current = &CreateRegistryKey(top, path, nullptr);
      continue;
    }
    if (current != nullptr && (line.front() == '@' || line.front() == '"')) {
      ParseValueLine(line, *current);
    }
  }
  return top;
}

}  // namespace ondrel::com
