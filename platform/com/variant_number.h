// platform/com/variant_number.h: the numbers behind VariantChangeType. A value on its way
// between variant types is a whole number (sign and magnitude), a binary floating value,
// or an exact decimal (read from text or currency). Whole targets round half to even, as
// automation does; what does not fit is an overflow. Pure functions, any thread; the
// decimal form owns a std::string, so parsing may throw std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ondrel/com.h"

namespace ondrel::com::variant_number {

struct Number {
  enum class Kind { kWhole, kReal, kDecimal };
  Kind kind = Kind::kWhole;
  bool negative = false;        // kWhole and kDecimal
  std::uint64_t magnitude = 0;  // kWhole
  double real = 0;              // kReal
  std::string digits;           // kDecimal: significant digits, no leading zeros ("" is zero)
  std::int64_t exponent = 0;    // kDecimal: value = digits * 10^exponent
};

Number FromSigned(std::int64_t value);
Number FromUnsigned(std::uint64_t value);
Number FromReal(double value);
// Currency: a 64-bit count of ten-thousandths.
Number FromCurrency(std::int64_t value);

// Reads text as a number: blanks (space, tab) around it, an optional sign, decimal digits
// with an optional fraction and an optional exponent ("1e3"). False for anything else,
// including empty text.
bool ParseNumber(std::u16string_view text, Number* number);

// The value rounded half to even to a whole number; DISP_E_OVERFLOW beyond 64 bits.
HRESULT ToWhole(const Number& number, bool* negative, std::uint64_t* magnitude);
// The value as a double; DISP_E_OVERFLOW when it is too large for one.
HRESULT ToReal(const Number& number, double* value);
bool IsNonZero(const Number& number);

// The value as text: whole numbers in decimal, binary floating values with significant
// digits (15, or 7 for single precision) and "E+nn" exponents, decimals as written out.
std::u16string Format(const Number& number, bool singlePrecision);

}  // namespace ondrel::com::variant_number
