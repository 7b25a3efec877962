// Items for the collection tests that write their id into a log when they are
// freed, so a test sees which items a container freed and in which order.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ObjectCollection.h"
#include "core/TypesUnit.h"

namespace quilltest {

using FreedLog = std::vector<int>;

// A retained item (released, never deleted).
class TRetainedItem : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TRetainedItem)
  TRetainedItem(int AId, FreedLog* ALog) : Id(AId), Log(ALog) {}
  const int Id;

 protected:
  ~TRetainedItem() override {
    if (Log != nullptr) Log->push_back(Id);
  }

 private:
  FreedLog* Log;
};

// A plain item (deleted when a container frees it).
class TPlainItem : public core::TObject {
 public:
  QUILL_CLASS_NAME(TPlainItem)
  TPlainItem(int AId, FreedLog* ALog) : Id(AId), Log(ALog) {}
  ~TPlainItem() override {
    if (Log != nullptr) Log->push_back(Id);
  }
  const int Id;

 private:
  FreedLog* Log;
};

// An expiring value with a given creation time.
class TExpireItem : public core::TExpireObject {
 public:
  QUILL_CLASS_NAME(TExpireItem)
  TExpireItem(int AId, int64_t ACreated, FreedLog* ALog)
      : core::TExpireObject(ACreated), Id(AId), Log(ALog) {}
  const int Id;

 protected:
  ~TExpireItem() override {
    if (Log != nullptr) Log->push_back(Id);
  }

 private:
  FreedLog* Log;
};

}  // namespace quilltest
