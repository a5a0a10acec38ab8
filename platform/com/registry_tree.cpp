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

// In a section's path a single backslash separates names, and a doubled one begins an
// escape, "\\xHH", one byte by its hexadecimal code. Names are never empty, so earlier
// versions never wrote a doubled backslash and their files read as they always did.
bool IsSectionEscapeAt(std::string_view text, std::size_t i) {
  return i + 4 < text.size() && text[i] == '\\' && text[i + 1] == '\\' && text[i + 2] == 'x' &&
         HexValue(text[i + 3]) >= 0 && HexValue(text[i + 4]) >= 0;
}

// The names of a section's path; empty names (doubled or trailing separators of a hand
// edit) are skipped.
RegistryPath SplitSectionPath(std::string_view text) {
  RegistryPath path;
  std::string name;
  for (std::size_t i = 0; i < text.size();) {
    if (IsSectionEscapeAt(text, i)) {
      name.push_back(static_cast<char>(HexValue(text[i + 3]) * 16 + HexValue(text[i + 4])));
      i += 5;
      continue;
    }
    if (text[i] == '\\') {
      if (!name.empty()) path.push_back(std::move(name));
      name.clear();
    } else {
      name.push_back(text[i]);
    }
    ++i;
  }
  if (!name.empty()) path.push_back(std::move(name));
  return path;
}

// Appends name as one name of a section's path. Escaped are the bytes the path could not
// hold as they are: the separator, line breaks and every other control byte, and a "-"
// that would begin the path and so make the section a deletion.
void AppendSectionName(std::string_view name, bool beginsPath, std::string& out) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const bool isDeletionMark = beginsPath && i == 0 && name[i] == '-';
    if (byte < 0x20 || byte == 0x7F || name[i] == '\\' || isDeletionMark) {
      out += "\\\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    } else {
      out += name[i];
    }
  }
}

std::string SectionPathBelow(const std::string& parentPath, std::string_view name) {
  std::string path = parentPath;
  path += '\\';
  AppendSectionName(name, false, path);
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
  for (const auto& [name, subkey] : key.subkeys) {
    SerializeKey(*subkey, SectionPathBelow(path, name), out);
  }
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

bool SameRegistryTree(const RegistryKey& a, const RegistryKey& b) {
  if (a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
  if (!std::equal(a.values.begin(), a.values.end(), b.values.begin(),
                  [](const auto& x, const auto& y) { return x == y; })) {
    return false;
  }
  return std::equal(a.subkeys.begin(), a.subkeys.end(), b.subkeys.begin(),
                    [](const auto& x, const auto& y) {
                      return x.first == y.first && SameRegistryTree(*x.second, *y.second);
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
    std::string rootPath;
    AppendSectionName(rootName, true, rootPath);
    // A root's own section only when it holds values; its keys name it in their paths.
    if (!root->values.empty()) {
      SerializeKey(*root, rootPath, out);
      continue;
    }
    for (const auto& [name, subkey] : root->subkeys) {
      SerializeKey(*subkey, SectionPathBelow(rootPath, name), out);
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
  // A root that holds nothing has no section of its own to be written in.
  std::erase_if(top.subkeys, [](const auto& root) {
    return root.second->values.empty() && root.second->subkeys.empty();
  });
  return top;
}

}  // namespace ondrel::com
