// SPDX-License-Identifier: Apache-2.0
// HandedOutArrays: the arrays a model has handed out to the host
// (GetProperties, GetSourceProperties, GetChannelTypeDetails), each with its
// type and count, so that a Free releases only what was handed out, whole,
// and only once.
//
// Ownership: an array belongs to the library from the moment it is recorded
// until GiveBack releases it; the destructor releases every array still out,
// so a model released with arrays outstanding leaks nothing. The library's
// own clean-up of an array it never handed out (a Get that runs out of
// memory half-way) uses the Release functions directly, not GiveBack.
//
// Threads: the object has no lock of its own; the model holds its model lock
// around every call.
#ifndef ZOCALORIX_PLUGIN_HANDED_OUT_ARRAYS_H_
#define ZOCALORIX_PLUGIN_HANDED_OUT_ARRAYS_H_

#include <cstdint>
#include <map>

#include "zocalorix/plugin_model.h"

class HandedOutArrays {
 public:
  HandedOutArrays() = default;
  ~HandedOutArrays();
  HandedOutArrays(const HandedOutArrays&) = delete;
  HandedOutArrays& operator=(const HandedOutArrays&) = delete;

  // Records `array` as handed out with `count` elements. False, with nothing
  // recorded, when memory runs out: the caller then releases the array
  // itself and hands nothing out.
  bool Add(PropertyRecord* array, uint32_t count) noexcept;
  bool Add(SourcePropertyGroup* array, uint32_t count) noexcept;
  bool Add(ChannelTypeDetails* array, uint32_t count) noexcept;

  // Releases `array` if it is out as this type with exactly `count`
  // elements, and forgets it: true. A null array with count 0 is nothing to
  // give back: true. Anything else (an array not handed out or already given
  // back, another type's array, another count, a null array with a count) is
  // refused with a trace naming `operation`: false, nothing released.
  bool GiveBack(PropertyRecord* array, uint32_t count, const char* operation);
  bool GiveBack(SourcePropertyGroup* array, uint32_t count, const char* operation);
  bool GiveBack(ChannelTypeDetails* array, uint32_t count, const char* operation);

  // Release an array and everything it owns, as built by the Get
  // operations: the first `count` elements' owned blocks, then the array.
  // A null array does nothing.
  static void Release(SourcePropertyGroup* array, uint32_t count);
  static void Release(ChannelTypeDetails* array, uint32_t count);

 private:
  enum class Type { kProperties, kSourceGroups, kChannelTypeDetails };
  struct Entry {
    Type type;
    uint32_t count;
  };

  bool Record(void* array, Type type, uint32_t count) noexcept;
  bool Take(void* array, Type type, uint32_t count, const char* operation);
  static void ReleaseEntry(void* array, const Entry& entry);

  std::map<void*, Entry> out_;
};

#endif  // ZOCALORIX_PLUGIN_HANDED_OUT_ARRAYS_H_
