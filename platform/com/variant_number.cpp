// platform/com/variant_number.cpp: parsing, rounding and formatting of the numbers that
// VariantChangeType moves between types. Text is read without the C locale (the decimal
// point is always '.'), so a host's setlocale cannot change what a string converts to.
// Stateless and thread-safe.
#include "platform/com/variant_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ondrel::com::variant_number {
namespace {

constexpr std::uint64_t kMaxMagnitude = std::numeric_limits<std::uint64_t>::max();
constexpr double kTwoTo64 = 18446744073709551616.0;
// Written exponents saturate at this bound; anything near it is out of range for every
// type anyway.
constexpr std::int64_t kExponentLimit = 100000;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// magnitude * 10 + digit, false on overflow.
bool AppendDigit(std::uint64_t* magnitude, unsigned digit) {
  if (*magnitude > (kMaxMagnitude - digit) / 10) return false;
  *magnitude = *magnitude * 10 + digit;
  return true;
}

// Rounds half to even; a value outside 64 bits of magnitude overflows.
HRESULT RealToWhole(double value, bool* negative, std::uint64_t* magnitude) {
  if (!std::isfinite(value)) return DISP_E_OVERFLOW;
  double rounded = std::floor(value);
  const double fraction = value - rounded;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0)) rounded += 1.0;
  const double size = std::fabs(rounded);
  if (size >= kTwoTo64) return DISP_E_OVERFLOW;
  *magnitude = static_cast<std::uint64_t>(size);
  *negative = rounded < 0 && *magnitude != 0;
  return S_OK;
}

HRESULT DecimalToWhole(const Number& number, bool* negative, std::uint64_t* magnitude) {
  const auto count = static_cast<std::int64_t>(number.digits.size());
  const std::int64_t wholeDigits = count + number.exponent;
  std::uint64_t result = 0;
  if (count == 0) {
    *negative = false;
    *magnitude = 0;
    return S_OK;
  }
  if (wholeDigits > 20) return DISP_E_OVERFLOW;
  for (std::int64_t i = 0; i < wholeDigits; ++i) {
    const unsigned digit = i < count ? static_cast<unsigned>(number.digits[i] - '0') : 0;
    if (!AppendDigit(&result, digit)) return DISP_E_OVERFLOW;
  }
  // The first dropped digit decides, a tie goes to the even neighbour.
  if (wholeDigits >= 0 && wholeDigits < count) {
    const char first = number.digits[wholeDigits];
    bool roundUp = first > '5';
    if (first == '5') {
      const bool moreFollows =
          number.digits.find_first_not_of('0', static_cast<std::size_t>(wholeDigits) + 1) !=
          std::string::npos;
      roundUp = moreFollows || (result % 2 == 1);
    }
    if (roundUp) {
      if (result == kMaxMagnitude) return DISP_E_OVERFLOW;
      ++result;
    }
  }
  *magnitude = result;
  *negative = number.negative && result != 0;
  return S_OK;
}

HRESULT DecimalToReal(const Number& number, double* value) {
  if (number.digits.empty()) {
    *value = 0.0;
    return S_OK;
  }
  std::string text = number.negative ? "-" : "";
  text += number.digits;
  text += 'e';
  text += std::to_string(number.exponent);
  double result = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Tiny values become zero; only large ones overflow.
    const auto magnitudeDigits = static_cast<std::int64_t>(number.digits.size()) + number.exponent;
    if (magnitudeDigits > 0) return DISP_E_OVERFLOW;
    result = 0.0;
  } else if (error != std::errc()) {
    return DISP_E_TYPEMISMATCH;
  }
  *value = result;
  return S_OK;
}

// Reads the digits of an exponent, saturating at kExponentLimit.
std::int64_t ReadExponent(std::u16string_view text, std::size_t* at) {
  std::int64_t value = 0;
  while (*at < text.size() && IsDigit(text[*at])) {
    if (value < kExponentLimit) value = value * 10 + (text[*at] - u'0');
    ++*at;
  }
  return value;
}

}  // namespace

Number FromSigned(std::int64_t value) {
  Number number;
  number.negative = value < 0;
  number.magnitude =
      number.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return number;
}

Number FromUnsigned(std::uint64_t value) {
  Number number;
  number.magnitude = value;
  return number;
}

Number FromReal(double value) {
  Number number;
  number.kind = Number::Kind::kReal;
  number.real = value;
  return number;
}

Number FromCurrency(std::int64_t value) {
  Number number;
  number.kind = Number::Kind::kDecimal;
  number.negative = value < 0;
  const std::uint64_t size =
      number.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  number.digits = size == 0 ? std::string() : std::to_string(size);
  number.exponent = -4;
  return number;
}

bool ParseNumber(std::u16string_view text, Number* number) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  Number result;
  result.kind = Number::Kind::kDecimal;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
    result.negative = text[at] == u'-';
    ++at;
  }
  bool sawDigit = false;
  bool inFraction = false;
  for (; at < text.size(); ++at) {
    const char16_t c = text[at];
    if (c == u'.' && !inFraction) {
      inFraction = true;
      continue;
    }
    if (!IsDigit(c)) break;
    sawDigit = true;
    if (inFraction) --result.exponent;
    if (c == u'0' && result.digits.empty()) continue;  // a leading zero
    result.digits += static_cast<char>(c);
  }
  if (!sawDigit) return false;
  if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
      negativeExponent = text[at] == u'-';
      ++at;
    }
    if (at >= text.size() || !IsDigit(text[at])) return false;
    const std::int64_t exponent = ReadExponent(text, &at);
    result.exponent += negativeExponent ? -exponent : exponent;
  }
  while (at < text.size() && IsBlank(text[at])) ++at;
  if (at != text.size()) return false;
  *number = std::move(result);
  return true;
}

HRESULT ToWhole(const Number& number, bool* negative, std::uint64_t* magnitude) {
  switch (number.kind) {
    case Number::Kind::kWhole:
      *negative = number.negative && number.magnitude != 0;
      *magnitude = number.magnitude;
      return S_OK;
    case Number::Kind::kReal:
      return RealToWhole(number.real, negative, magnitude);
    case Number::Kind::kDecimal:
      return DecimalToWhole(number, negative, magnitude);
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT ToReal(const Number& number, double* value) {
  switch (number.kind) {
    case Number::Kind::kWhole: {
      const auto size = static_cast<double>(number.magnitude);
      *value = number.negative ? -size : size;
      return S_OK;
    }
    case Number::Kind::kReal:
      *value = number.real;
      return S_OK;
    case Number::Kind::kDecimal:
      return DecimalToReal(number, value);
  }
  return DISP_E_TYPEMISMATCH;
}

bool IsNonZero(const Number& number) {
  switch (number.kind) {
    case Number::Kind::kWhole:
      return number.magnitude != 0;
    case Number::Kind::kReal:
      return number.real != 0.0;
    case Number::Kind::kDecimal:
      return !number.digits.empty();
  }
  return false;
}

std::u16string Format(const Number& number, bool singlePrecision) {
  std::string text;
  switch (number.kind) {
    case Number::Kind::kWhole:
      text = std::to_string(number.magnitude);
      if (number.negative && number.magnitude != 0) text.insert(text.begin(), '-');
      break;
    case Number::Kind::kReal: {
      if (number.real == 0.0) {
        text = "0";  // also for negative zero
        break;
      }
      char buffer[64];
      const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number.real,
                                              std::chars_format::general, singlePrecision ? 7 : 15);
      text.assign(buffer, error == std::errc() ? end : buffer);
      for (char& c : text) {
        if (c == 'e') c = 'E';
      }
      break;
    }
    case Number::Kind::kDecimal: {
      // Written out in full: only currency takes this road, with four decimals at most.
      std::string digits = number.digits.empty() ? "0" : number.digits;
      std::int64_t exponent = number.digits.empty() ? 0 : number.exponent;
      for (; exponent > 0; --exponent) digits += '0';
      const auto fractionDigits = static_cast<std::size_t>(-exponent);
      if (digits.size() <= fractionDigits)
        digits.insert(0, fractionDigits - digits.size() + 1, '0');
      std::string whole = digits.substr(0, digits.size() - fractionDigits);
      std::string fraction = digits.substr(digits.size() - fractionDigits);
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      text = (number.negative && !number.digits.empty() ? "-" : "") + whole;
      if (!fraction.empty()) text += "." + fraction;
      break;
    }
  }
  return std::u16string(text.begin(), text.end());
}

}  // namespace ondrel::com::variant_number
