// The digit pairs "00".."99" and triples "000".."999" that the number and
// date-time texts copy from: constant data of the binary, private to the
// string unit's sources.
#pragma once

namespace core::detail {

struct TDigitTables {
  char Two[200];
  char Three[3000];
};

constexpr TDigitTables MakeDigitTables() {
  TDigitTables t{};
  for (int i = 0; i < 100; ++i) {
    t.Two[2 * i] = static_cast<char>('0' + i / 10);
    t.Two[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  for (int i = 0; i < 1000; ++i) {
    t.Three[3 * i] = static_cast<char>('0' + i / 100);
    t.Three[3 * i + 1] = static_cast<char>('0' + i / 10 % 10);
    t.Three[3 * i + 2] = static_cast<char>('0' + i % 10);
  }
  return t;
}

inline constexpr TDigitTables kDigits = MakeDigitTables();

}  // namespace core::detail
