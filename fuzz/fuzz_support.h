// fuzz/fuzz_support.h: what every harness shares: a check that stops the run with a
// message when a property fails (libFuzzer then keeps the input as a finding), and the
// splitting of an input into text fields, so that seeds stay readable files. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace ondrel::fuzz {

// Stops the run when a property of the unit under test does not hold.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

inline std::string_view TextOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every separator, at most maxFields fields; the last field keeps the
// rest, separators included.
inline std::vector<std::string_view> SplitFields(std::string_view text, char separator,
                                                 std::size_t maxFields) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < maxFields) {
    const std::size_t end = text.find(separator);
    if (end == std::string_view::npos) break;
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  fields.push_back(text);
  return fields;
}

// Field index of fields, or the empty text when the input had fewer.
inline std::string_view FieldOr(const std::vector<std::string_view>& fields, std::size_t index) {
  return index < fields.size() ? fields[index] : std::string_view();
}

}  // namespace ondrel::fuzz
