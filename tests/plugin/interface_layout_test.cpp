// SPDX-License-Identifier: Apache-2.0
// The virtual table is the binary contract with a separately built host: a
// hand-written table of the slot every operation must occupy is checked
// against the slots the compiler actually assigned (from the Itanium ABI
// encoding of pointers to virtual members: ptr = 1 + 8 * slot on x86-64).
// Both layouts are checked, each by the build that produces it:
// - Linux (Itanium layout): the destructor takes slots 0 and 1 (complete and
//   deleting forms), the first operation is slot 2;
// - Windows (the layout of Microsoft's compiler): slot 0 is the one deleting
//   destructor, DestroyModel(flags), and every operation sits one slot lower.
//   The base's own destructor there takes two slots after the interface's
//   operations, so the base's operations sit one slot higher (no host calls
//   them).
// The slot numbers below are the Linux ones; kInterfaceShift and kBaseShift
// move them for the layout of this build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "plugin/metadata_model_base.h"
#include "support/scripted_model.h"

namespace {

struct MemberPointerBits {
  uintptr_t ptr;
  ptrdiff_t adj;
};

template <typename MemberPointer>
MemberPointerBits BitsOf(MemberPointer member) {
  static_assert(sizeof(MemberPointer) == sizeof(MemberPointerBits),
                "pointer to member function is {ptr, adj}");
  MemberPointerBits bits;
  std::memcpy(&bits, &member, sizeof(bits));
  return bits;
}

constexpr long kInterfaceShift = ZOCALORIX_DESTRUCTOR_SLOTS - 2;
constexpr long kBaseShift = ZOCALORIX_DESTRUCTOR_SLOTS == 2 ? 0 : 1;

struct SlotCase {
  const char* name;
  long expectedSlot;
  MemberPointerBits bits;
};

#define SLOT(Class, op, slot) \
  SlotCase { #op, slot, BitsOf(&Class::op) }

void CheckSlots(const SlotCase* cases, size_t count, long shift) {
  for (size_t i = 0; i < count; ++i) {
    const SlotCase& c = cases[i];
    ASSERT_EQ(c.bits.ptr & 1u, 1u) << "case: " << c.name << " is not virtual";
    EXPECT_EQ(static_cast<long>((c.bits.ptr - 1) / sizeof(void*)), c.expectedSlot + shift)
        << "case: " << c.name;
    EXPECT_EQ(c.bits.adj, 0) << "case: " << c.name << " is not in the primary table";
  }
}

TEST(InterfaceLayout, EveryHostOperationSitsInItsSlot) {
  const SlotCase cases[] = {
      SLOT(IPluginModel2, Start, 2),
      SLOT(IPluginModel2, Stop, 3),
      SLOT(IPluginModel2, GetModelInfo, 4),
      SLOT(IPluginModel2, GetModelType, 5),
      SLOT(IPluginModel2, GetChannelTypeCount, 6),
      SLOT(IPluginModel2, GetChannelTypeIds, 7),
      SLOT(IPluginModel2, GetChannelTypeInfoCount, 8),
      SLOT(IPluginModel2, GetChannelTypeInfos, 9),
      SLOT(IPluginModel2, GetChannelTypeEntryCount, 10),
      SLOT(IPluginModel2, GetChannelTypeEntries, 11),
      SLOT(IPluginModel2, GetMdsId, 12),
      SLOT(IPluginModel2, SetMdsId, 13),
      SLOT(IPluginModel2, GetUserFlag, 14),
      SLOT(IPluginModel2, ConnectServer, 15),
      SLOT(IPluginModel2, DisconnectServer, 16),
      SLOT(IPluginModel2, GetConnectionState, 17),
      SLOT(IPluginModel2, GetChannelCount, 18),
      SLOT(IPluginModel2, GetChannelIndex, 19),
      SLOT(IPluginModel2, GetChannelId, 20),
      SLOT(IPluginModel2, SetChannelId, 21),
      SLOT(IPluginModel2, GetChannelSource, 22),
      SLOT(IPluginModel2, SetChannelSource, 23),
      SLOT(IPluginModel2, GetChannelEnabled, 24),
      SLOT(IPluginModel2, SetChannelEnabled, 25),
      SLOT(IPluginModel2, CheckChannelLimit, 26),
      SLOT(IPluginModel2, AddChannel, 27),
      SLOT(IPluginModel2, RemoveChannel, 28),
      SLOT(IPluginModel2, GetProperties, 29),
      SLOT(IPluginModel2, FreeProperties, 30),
      SLOT(IPluginModel2, GetSourceProperties, 31),
      SLOT(IPluginModel2, FreeSourceProperties, 32),
      SLOT(IPluginModel2, GetPropertyValueCount, 33),
      SLOT(IPluginModel2, GetPropertyValues, 34),
      SLOT(IPluginModel2, SetPropertyValues, 35),
      SLOT(IPluginModel2, GetChannelPropertyCount, 36),
      SLOT(IPluginModel2, GetChannelPropertyValues, 37),
      SLOT(IPluginModel2, SetChannelPropertyValues, 38),
      SLOT(IPluginModel2, GetChannelTypeDetails, 39),
      SLOT(IPluginModel2, FreeChannelTypeDetails, 40),
      SLOT(IPluginModel2, SetDataCallback, 41),
      SLOT(IPluginModel2, SetStatusCallback, 42),
      SLOT(IPluginModel2, GetAuxText1, 43),
      SLOT(IPluginModel2, GetSourceType, 44),
      SLOT(IPluginModel2, GetAuxText2, 45),
      SLOT(IPluginModel2, GetEventCodeCount, 46),
      SLOT(IPluginModel2, GetEventCodes, 47),
      SLOT(IPluginModel2, SetUserFlag, 48),
  };
  static_assert(sizeof(cases) / sizeof(cases[0]) == 47, "all interface operations");
  CheckSlots(cases, sizeof(cases) / sizeof(cases[0]), kInterfaceShift);
}

TEST(InterfaceLayout, BaseOperationsFollowTheInterface) {
  const SlotCase cases[] = {
      SLOT(CMetadataModelBase1, SetAutoReconnect, 49),
      SLOT(CMetadataModelBase1, ApplyPropertyValues, 50),
      SLOT(CMetadataModelBase1, ApplyChannelPropertyValues, 51),
      SLOT(CMetadataModelBase1, InitModelInfo, 52),
      SLOT(CMetadataModelBase1, InitModelType, 53),
      SLOT(CMetadataModelBase1, InitChannelTypeIds, 54),
      SLOT(CMetadataModelBase1, InitChannelTypeInfos, 55),
      SLOT(CMetadataModelBase1, InitProperties, 56),
      SLOT(CMetadataModelBase1, InitSourceType, 57),
      SLOT(CMetadataModelBase1, OnStart, 58),
      SLOT(CMetadataModelBase1, OnStop, 59),
      SLOT(CMetadataModelBase1, OnConnect, 60),
      SLOT(CMetadataModelBase1, OnDisconnect, 61),
      SLOT(CMetadataModelBase1, InitChannelTypeDetails, 62),
      SLOT(CMetadataModelBase1, InitEventCodes, 63),
      SLOT(CMetadataModelBase1, OnReceiveData, 64),
  };
  static_assert(sizeof(cases) / sizeof(cases[0]) == 16, "all base operations");
  CheckSlots(cases, sizeof(cases) / sizeof(cases[0]), kBaseShift);
}

// The host holds the interface pointer; it must be the start of the object,
// with the thread part behind it.
TEST(InterfaceLayout, InterfaceIsAtTheStartOfTheModel) {
  ScriptedModel model;
  IPluginModel2* asInterface = &model;
  SysUtils::AprThreadWorker* asWorker = &model;
  EXPECT_EQ(static_cast<void*>(asInterface), static_cast<void*>(&model));
  EXPECT_GT(reinterpret_cast<uintptr_t>(asWorker), reinterpret_cast<uintptr_t>(&model));
}

// A host calls through the raw table. Linux: slot 1 is the deleting
// destructor. Windows: slot 0 is DestroyModel(flags), which with bit 0 set
// destroys and frees the model, and returns its address.
TEST(InterfaceLayout, DeletingDestructorSlotDestroysTheModel) {
  auto log = std::make_shared<ScriptLog>();
  IPluginModel2* model = new ScriptedModel(log);
  void** table = *reinterpret_cast<void***>(model);
#if ZOCALORIX_DESTRUCTOR_SLOTS == 1
  using DeletingDestructor = void* (*)(IPluginModel2*, unsigned int);
  EXPECT_EQ(reinterpret_cast<DeletingDestructor>(table[0])(model, 1u), static_cast<void*>(model));
#else
  using DeletingDestructor = void (*)(IPluginModel2*);
  reinterpret_cast<DeletingDestructor>(table[1])(model);
#endif
  EXPECT_TRUE(log->destroyed.load());
}

#if ZOCALORIX_DESTRUCTOR_SLOTS == 1
// Flags without bit 0 (a host's explicit destructor call) destroy the model
// but leave its memory to the caller.
TEST(InterfaceLayout, DestroyModelWithoutBitZeroLeavesTheMemory) {
  auto log = std::make_shared<ScriptLog>();
  void* memory = ::operator new(sizeof(ScriptedModel));
  IPluginModel2* model = new (memory) ScriptedModel(log);
  void** table = *reinterpret_cast<void***>(model);
  using DeletingDestructor = void* (*)(IPluginModel2*, unsigned int);
  EXPECT_EQ(reinterpret_cast<DeletingDestructor>(table[0])(model, 0u), memory);
  EXPECT_TRUE(log->destroyed.load());
  ::operator delete(memory);
}
#endif

}  // namespace
