// A naive model of TStreamReader over a byte string, and a driver that runs a
// script of operations on a real reader over a chunky source and on the
// model side by side. The differential test and the reader's fuzz target
// share it.
//
// The model knows nothing of buffers: a line ends at the first LF within the
// next TStreamReader::MaxLineLength bytes, a run of that many bytes without
// LF is one piece, the rest of the data is the last line; Eof() is true at the
// end once an operation needed a byte past it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/Hash.h"
#include "streams/StreamReaders.h"
#include "tests/streams/StreamFixtures.h"

namespace streamstest {

class TReaderModel {
 public:
  explicit TReaderModel(std::string Data) : data_(std::move(Data)) {}

  // The line ReadLine gives; Length receives its LastLineLength.
  std::string ReadLine(bool Keep, bool Peek, int32_t& Length) {
    const size_t rest = data_.size() - pos_;
    const size_t limit = std::min<size_t>(rest, streams::TStreamReader::MaxLineLength);
    const size_t lf = data_.find('\n', pos_);
    std::string line;
    if (lf != std::string::npos && lf < pos_ + limit) {
      Length = int32_t(lf - pos_ + 1);
      size_t kept = size_t(Length);
      if (!Keep) {
        kept -= 1;
        if (kept > 0 && data_[pos_ + kept - 1] == '\r') --kept;
      }
      line = data_.substr(pos_, kept);
    } else {
      Length = int32_t(limit);
      line = data_.substr(pos_, limit);
      if (rest < size_t(streams::TStreamReader::MaxLineLength)) tried_past_ = true;
    }
    if (!Peek) {
      consumed_lines_.append(data_, pos_, size_t(Length));
      pos_ += size_t(Length);
    }
    return line;
  }

  // The little-endian value of the next N bytes (missing ones 0).
  uint64_t ReadValue(int N) {
    uint64_t value = 0;
    const size_t take = std::min<size_t>(size_t(N), data_.size() - pos_);
    std::memcpy(&value, data_.data() + pos_, take);
    if (take < size_t(N)) tried_past_ = true;
    pos_ += take;
    return value;
  }

  // Checks a Read that gave Got bytes at Bytes for at most Count; false when
  // the reader gave what no reader may.
  bool TakeRead(const char* Bytes, int32_t Got, int32_t Count) {
    if (pos_ == data_.size()) {
      tried_past_ = true;
      return Got == 0;
    }
    if (Got <= 0 || Got > Count || size_t(Got) > data_.size() - pos_) return false;
    if (std::memcmp(Bytes, data_.data() + pos_, size_t(Got)) != 0) return false;
    pos_ += size_t(Got);
    return true;
  }

  void Seek(size_t Position) {
    pos_ = std::min(Position, data_.size());
    tried_past_ = false;
  }

  bool Eof() const { return tried_past_ && pos_ == data_.size(); }
  size_t Position() const { return pos_; }
  size_t Size() const { return data_.size(); }
  const std::string& Data() const { return data_; }
  // Every byte the ReadLine calls consumed, in order (what the listener saw).
  const std::string& ConsumedLines() const { return consumed_lines_; }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool tried_past_ = false;
  std::string consumed_lines_;
};

// Runs the operations Ops (one byte each) on a TStreamReader over Data,
// delivered in pieces of Chunks, and on the model; returns "" when they
// agreed throughout, else what differed. The reader's listener is an MD5
// hash, checked against the model's consumed lines at the end.
inline std::string RunReaderScript(const std::string& Data, const std::vector<uint8_t>& Ops,
                                   const std::vector<int32_t>& Chunks) {
  auto* source = new TChunkySource(Data, Chunks);
  streams::TStreamReader reader(source, true);
  auto listener = crypto::THash_MD5::Class().Create();
  listener->Init();
  reader.SetHashListener(listener.get());
  TReaderModel model(Data);
  std::string line, text;
  std::u16string wide;
  std::vector<char> buffer(70000);
  size_t step = 0;
  auto fail = [&](const std::string& What) {
    return "step " + std::to_string(step) + " (op " + std::to_string(Ops[step]) + "): " + What;
  };
  for (; step < Ops.size(); ++step) {
    const uint8_t op = Ops[step];
    const int arg = op >> 3;
    switch (op & 7) {
      case 0:
      case 1:
      case 2: {  // ReadLine: without line ends, with them, peeking (either)
        const bool keep = (op & 7) == 1 || ((op & 7) == 2 && (arg & 1));
        const bool peek = (op & 7) == 2;
        reader.SetKeepLineEnds(keep);
        int32_t length = 0;
        reader.ReadLine(line, peek);
        const std::string expected = model.ReadLine(keep, peek, length);
        if (line != expected) return fail("line differs");
        if (reader.LastLineLength() != length) return fail("LastLineLength differs");
        break;
      }
      case 3: {  // the typed reads
        static const int kSizes[] = {1, 2, 4, 8};
        const int n = kSizes[arg & 3];
        uint64_t got = 0;
        if (n == 1) got = reader.ReadByte();
        if (n == 2) got = reader.ReadWord();
        if (n == 4) got = reader.ReadDWord();
        if (n == 8) got = reader.ReadQWord();
        if (got != model.ReadValue(n)) return fail("typed value differs");
        break;
      }
      case 4: {  // Read
        const int32_t count = arg == 31 ? int32_t(buffer.size()) : arg + 1;
        const int32_t got = reader.Read(buffer.data(), count);
        if (!model.TakeRead(buffer.data(), got, count)) return fail("Read gave a wrong piece");
        break;
      }
      case 5: {  // ReadString, a negative count too
        const int32_t count = arg == 0 ? -1 : arg * 7;
        const int64_t before = reader.GetPosition();
        reader.ReadString(text, count);
        if (count <= 0) {
          if (!text.empty() || reader.GetPosition() != before) return fail("negative count read");
        } else if (!model.TakeRead(text.data(), int32_t(text.size()), count)) {
          return fail("ReadString gave a wrong piece");
        }
        break;
      }
      case 6: {  // ReadWideString: an odd byte is consumed and dropped
        const int32_t count = arg + 1;
        const int64_t before = reader.GetPosition();
        reader.ReadWideString(wide, count);
        const int32_t got = int32_t(reader.GetPosition() - before);
        if (int32_t(wide.size()) != got / 2) return fail("ReadWideString length");
        std::string bytes(size_t(got), '\0');
        std::memcpy(bytes.data(), wide.data(), wide.size() * 2);
        if (got % 2 == 1) bytes.back() = model.Data()[model.Position() + size_t(got) - 1];
        if (!model.TakeRead(bytes.data(), got, count * 2)) return fail("ReadWideString piece");
        break;
      }
      case 7: {  // Seek from the beginning or from the current position
        const size_t target = model.Size() == 0 ? 0 : (size_t(arg) * 131) % (model.Size() + 1);
        if (arg & 1) {
          const int64_t offset = int64_t(target) - int64_t(model.Position());
          const int64_t result = reader.Seek(offset, core::soCurrent);
          if (result != int64_t(target)) return fail("Seek answered " + std::to_string(result));
          if (offset != 0) model.Seek(target);  // a seek by 0 only asks the position
        } else {
          const int64_t result = reader.Seek(int64_t(target), core::soBeginning);
          if (result != int64_t(target)) return fail("Seek answered " + std::to_string(result));
          model.Seek(target);
        }
        break;
      }
    }
    if (reader.GetPosition() != int64_t(model.Position())) return fail("position differs");
    if (reader.Eof() != model.Eof()) return fail("Eof differs");
  }
  listener->Done();
  auto expected = crypto::THash_MD5::Class().Create();
  expected->Init();
  expected->Calc(model.ConsumedLines().data(), int64_t(model.ConsumedLines().size()));
  expected->Done();
  if (listener->DigestStr(16) != expected->DigestStr(16)) return "the listener saw other bytes";
  return "";
}

}  // namespace streamstest
