// Fuzz target: a TASN1Class walk over any bytes that enters every SEQUENCE
// and reads every other item, as a marshal reader does. The walk ends, Pos
// moves forward with every read and no frame reaches past the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/ASN1Class.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string data(reinterpret_cast<const char*>(Data), Size);
  const int64_t limit = int64_t(Size) + 1;
  mail::TASN1Class reader(data);
  for (int step = 0;; ++step) {
    while (reader.AtEnd() && reader.Depth() > 0) reader.LeaveSequence();
    if (reader.AtEnd()) break;
    if (step > int(Size)) std::abort();  // every read consumes at least one byte
    const int64_t before = reader.Pos();
    int32_t type = 0;
    if (step % 3 == 2) {
      reader.ReadInteger(type);
    } else {
      const std::string value = reader.ReadItem(type, true, step % 2 ? mail::arfRawInteger : 0);
      if (value.size() > Size && value.size() > 20) std::abort();  // 20: a decimal INTEGER
    }
    if (reader.Pos() <= before || reader.Pos() > limit || reader.EndPos() > limit) std::abort();
  }
  // The encoders read back what they wrote.
  int64_t value = 0;
  for (size_t i = 0; i < Size && i < 8; ++i) value = value << 8 | Data[i];
  mail::TASN1Class again(mail::TASN1Class::EncodeInteger(value) +
                         mail::TASN1Class::EncodeObject(data, 4));
  int32_t type = 0;
  if (again.ReadInteger(type) != value || again.ReadItem(type) != data || again.Error())
    std::abort();
  return 0;
}
