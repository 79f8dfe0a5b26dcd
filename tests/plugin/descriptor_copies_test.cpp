// SPDX-License-Identifier: Apache-2.0
// The base's copy operations: identity tables copied into host memory with
// the fixed-field cut, lookups by type id, CheckChannelLimit, the detail
// sets handed out and freed, and refusals of null pointers and of counts
// beyond what exists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/scripted_model.h"

namespace {

using ::testing::ElementsAre;

// The lengths sit around the two field sizes used below: a 65-byte field holds 64 characters plus
// the NUL, a 257-byte field 256. So k70 loses 6 characters in a short field, k256 just fits a long
// one, and k300 loses 44 there.
const std::string k70(70, 'n');
const std::string k256(256, 'd');
const std::string k300(300, 'x');

// A model whose tables exercise the copies: two channel types (one with a
// 70-character name and two entries), event codes and a detail set with
// items.
class TableModel : public ScriptedModel {
 public:
  // Fills the inherited tables directly. The id list and the info list are separate tables: the
  // first holds "T" and a 70-character id, the second "T" and "U", so a test must not assume that
  // an id from one is found in the other.
  TableModel() {
    modelType_ = 7;
    sourceType_ = k300;
    auxText1_ = "aux one";
    auxText2_ = k256;
    channelTypeIds_ = {"T", k70};
    ChannelTypeDescription t;
    t.typeId = "T";
    t.name = k70;
    t.description = k256;
    t.maxChannels = 64;
    t.secondValue = 5;
    t.entries = {"entry-a", k70};
    // "U" keeps the defaults for its texts and has no entries. It stands for a type that is known
    // but has nothing attached.
    ChannelTypeDescription u;
    u.typeId = "U";
    u.maxChannels = 2;
    channelTypeInfos_ = {t, u};
    // Only "T" gets event codes. That makes "U" fail GetEventCodeCount although its entry count
    // can be read.
    eventCodes_ = {{"T", {11, 12, 13}}};
    ChannelTypeDetailSet set;
    set.typeId = "T";
    set.firstValue = 3;
    set.secondValue = 4;
    // The long text is placed in the last text of an item in both lists, so the 64-character cut
    // is also checked inside the nested arrays.
    set.firstItems = {{1, 2, "a", k70}, {5, 6, "b", "c"}};
    set.secondItems = {{"x", "y", k70, 9}};
    ChannelTypeDetailSet bare;
    bare.typeId = "U";
    // The detail sets are assigned with modelLock_ held, unlike the tables above. The guard keeps
    // the lock until the constructor ends.
    SysUtils::ScopedLock guard(&modelLock_);
    channelTypeDetails_ = {set, bare};
  }
};

// With empty tables the scalar and text getters still succeed and give zero or an empty text,
// while GetChannelTypeDetails returns false. The outputs start at values other than the expected
// ones, so a getter that wrote nothing would be noticed.
TEST(DescriptorCopies, ModelWithoutTablesReportsEmptyValues) {
  ScriptedModel model;
  int32_t value = -1;
  EXPECT_TRUE(model.GetModelType(&value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(model.GetChannelTypeCount(&value));
  EXPECT_EQ(value, 0);
  char text[257];
  // All 257 bytes are compared afterwards, so a copy that wrote just one terminator would leave
  // 'z' bytes behind and fail.
  std::memset(text, 'z', sizeof(text));
  EXPECT_TRUE(model.GetAuxText1(text));
  EXPECT_EQ(std::string(text, sizeof(text)), std::string(257, '\0'));
  std::memset(text, 'z', sizeof(text));
  EXPECT_TRUE(model.GetAuxText2(text));
  EXPECT_EQ(std::string(text, sizeof(text)), std::string(257, '\0'));

  // Any non-null value will do here, and the model's own address is at hand. It is never
  // dereferenced; it shows that a refused call still resets both the pointer and the count.
  ChannelTypeDetails* details = reinterpret_cast<ChannelTypeDetails*>(&model);
  uint32_t count = 99;
  EXPECT_FALSE(model.GetChannelTypeDetails(&details, &count));
  EXPECT_EQ(details, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST(DescriptorCopies, TextsAreCutToTheirFieldAndPadded) {
  TableModel model;
  char ids[2][65];
  // "T" needs only bytes 0 and 1. The fill makes byte 64 tell whether the rest of the field was
  // written too.
  std::memset(ids, 'z', sizeof(ids));
  ASSERT_TRUE(model.GetChannelTypeIds(ids, 2));
  EXPECT_STREQ(ids[0], "T");
  EXPECT_EQ(ids[0][64], '\0');  // padded to the end
  // Building a std::string from the field also relies on its terminator: 64 characters are kept
  // and the NUL takes index 64.
  EXPECT_EQ(std::string(ids[1]), k70.substr(0, 64));

  ChannelTypeInfo infos[2];
  ASSERT_TRUE(model.GetChannelTypeInfos(infos, 2));
  EXPECT_STREQ(infos[0].typeId, "T");
  EXPECT_EQ(std::string(infos[0].name), k70.substr(0, 64));
  EXPECT_EQ(std::string(infos[0].description), k256);  // 256 characters arrive whole
  EXPECT_EQ(infos[0].maxChannels, 64);
  EXPECT_EQ(infos[0].secondValue, 5);
  EXPECT_STREQ(infos[1].typeId, "U");
  EXPECT_EQ(infos[1].maxChannels, 2);

  char entries[2][65];
  ASSERT_TRUE(model.GetChannelTypeEntries("T", entries, 2));
  EXPECT_STREQ(entries[0], "entry-a");
  EXPECT_EQ(std::string(entries[1]), k70.substr(0, 64));

  char text[257];
  ASSERT_TRUE(model.GetSourceType(text));
  EXPECT_EQ(std::string(text), k300.substr(0, 256));
  // The buffer still holds 256 'x' characters from the call before, so a full match with k256
  // shows that they were all replaced.
  ASSERT_TRUE(model.GetAuxText2(text));
  EXPECT_EQ(std::string(text), k256);
}

// The two lookups answer an id without data differently: GetEventCodeCount returns false and
// GetChannelTypeEntryCount returns true, yet both set the count to 0. "t" tries the case, "TT" a
// longer id that starts with a known one, and "" the empty id.
TEST(DescriptorCopies, LookupsByTypeIdMatchTheWholeTextCaseSensitively) {
  TableModel model;
  struct Case {
    const char* typeId;
    bool hasEvents;
    int32_t eventCount;
    int32_t entryCount;
  } cases[] = {
      {"T", true, 3, 2},   {"U", false, 0, 0}, {"t", false, 0, 0},
      {"TT", false, 0, 0}, {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t count = 99;
    EXPECT_EQ(model.GetEventCodeCount(c.typeId, &count), c.hasEvents) << "case: " << c.typeId;
    EXPECT_EQ(count, c.eventCount) << "case: " << c.typeId;
    // Set again because the first lookup may have left 0, which would hide a second lookup that
    // writes nothing.
    count = 99;
    EXPECT_TRUE(model.GetChannelTypeEntryCount(c.typeId, &count)) << "case: " << c.typeId;
    EXPECT_EQ(count, c.entryCount) << "case: " << c.typeId;
  }
  int32_t codes[3] = {0, 0, 0};
  ASSERT_TRUE(model.GetEventCodes("T", codes, 3));
  EXPECT_THAT(codes, ElementsAre(11, 12, 13));
  // The buffer and the count are valid here, so the unknown id is the only ground for the refusal.
  EXPECT_FALSE(model.GetEventCodes("X", codes, 1));
  char entries[1][65];
  EXPECT_FALSE(model.GetChannelTypeEntries("X", entries, 1));
}

// The maximum itself still fits: 64 of "T" passes and 65 does not. Negative counts are refused
// even for a known type. An unknown id behaves like a maximum of 0, so 0 fits and 1 does not; "t"
// falls under this rule because ids are case-sensitive.
TEST(DescriptorCopies, CheckChannelLimitComparesWithTheTypesMaximum) {
  TableModel model;
  struct Case {
    int32_t count;
    const char* typeId;
    bool fits;
  } cases[] = {
      {0, "T", true},        {64, "T", true},  {65, "T", false},    {-1, "T", false},
      {INT_MIN, "T", false}, {2, "U", true},   {3, "U", false},     {0, "unknown", true},
      {1, "unknown", false}, {64, "t", false}, {1, nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model.CheckChannelLimit(c.count, c.typeId), c.fits)
        << "case: " << c.count << " of " << (c.typeId ? c.typeId : "(null)");
  }
}

TEST(DescriptorCopies, DetailSetsAreHandedOutWithTheirItemsAndFreed) {
  TableModel model;
  ChannelTypeDetails* details = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(model.GetChannelTypeDetails(&details, &count));
  ASSERT_EQ(count, 2u);
  ASSERT_NE(details, nullptr);
  // This refers into the array that was handed out, so it must not be used after the Free call at
  // the end of the test.
  const ChannelTypeDetails& first = details[0];
  EXPECT_STREQ(first.typeId, "T");
  EXPECT_EQ(first.firstValue, 3);
  EXPECT_EQ(first.secondValue, 4);
  // A fatal check, because the lines below index the item array and would read past it if the
  // count were smaller.
  ASSERT_EQ(first.firstItemCount, 2u);
  ASSERT_NE(first.firstItems, nullptr);
  EXPECT_EQ(first.firstItems[0].value1, 1);
  EXPECT_EQ(first.firstItems[0].value2, 2);
  EXPECT_STREQ(first.firstItems[0].text1, "a");
  EXPECT_EQ(std::string(first.firstItems[0].text2), k70.substr(0, 64));
  EXPECT_EQ(first.firstItems[1].value1, 5);
  EXPECT_STREQ(first.firstItems[1].text2, "c");
  ASSERT_EQ(first.secondItemCount, 1u);
  ASSERT_NE(first.secondItems, nullptr);
  EXPECT_STREQ(first.secondItems[0].text1, "x");
  EXPECT_STREQ(first.secondItems[0].text2, "y");
  EXPECT_EQ(std::string(first.secondItems[0].text3), k70.substr(0, 64));
  EXPECT_EQ(first.secondItems[0].value, 9);
  const ChannelTypeDetails& second = details[1];
  EXPECT_STREQ(second.typeId, "U");
  EXPECT_EQ(second.firstItemCount, 0u);
  // A list without items is handed out as a null pointer with count 0, not as a pointer to an
  // empty array.
  EXPECT_EQ(second.firstItems, nullptr);
  EXPECT_EQ(second.secondItemCount, 0u);
  EXPECT_EQ(second.secondItems, nullptr);

  // Takes the address of the host's pointer so that it can be cleared on success. The count is the
  // one received from GetChannelTypeDetails.
  EXPECT_TRUE(model.FreeChannelTypeDetails(&details, count));
  EXPECT_EQ(details, nullptr);
}

// A count beyond the table copies what exists, writes nothing past it, and
// reports false; the exact count succeeds.
TEST(DescriptorCopies, CountsBeyondTheTableCopyWhatExistsAndFail) {
  TableModel model;
  struct Case {
    // Here available is the number of elements TableModel holds for the call, and elementSize is
    // the size of one element in host memory. Together they give the byte where copying has to
    // stop.
    const char* name;
    uint32_t available;
    size_t elementSize;
    std::function<bool(void* out, uint32_t count)> copy;
  } cases[] = {
      {"GetChannelTypeIds", 2, 65,
       [&](void* out, uint32_t n) {
         return model.GetChannelTypeIds(static_cast<char(*)[65]>(out), n);
       }},
      {"GetChannelTypeInfos", 2, sizeof(ChannelTypeInfo),
       [&](void* out, uint32_t n) {
         return model.GetChannelTypeInfos(static_cast<ChannelTypeInfo*>(out), n);
       }},
      {"GetChannelTypeEntries", 2, 65,
       [&](void* out, uint32_t n) {
         return model.GetChannelTypeEntries("T", static_cast<char(*)[65]>(out), n);
       }},
      {"GetEventCodes", 3, sizeof(int32_t),
       [&](void* out, uint32_t n) {
         return model.GetEventCodes("T", static_cast<int32_t*>(out), n);
       }},
  };
  for (const Case& c : cases) {
    // Three spare elements follow the real ones. For GetChannelTypeIds that makes 5 * 65 = 325
    // bytes, of which the first 130 may change and bytes 130 to 324 must stay 0xAB.
    std::vector<unsigned char> buffer((c.available + 3) * c.elementSize, 0xAB);
    EXPECT_TRUE(c.copy(buffer.data(), c.available)) << "case: " << c.name;
    // The successful call has already written the elements, so the pattern is restored before the
    // oversized request is judged.
    std::fill(buffer.begin(), buffer.end(), 0xAB);
    EXPECT_FALSE(c.copy(buffer.data(), c.available + 3)) << "case: " << c.name;
    const size_t copied = c.available * c.elementSize;
    // No table here begins with the byte 0xAB, so a changed first byte proves that the refused
    // call still copied data.
    EXPECT_NE(buffer[0], 0xAB) << "case: " << c.name << " copied nothing";
    for (size_t i = copied; i < buffer.size(); ++i) {
      // Fatal, so an overrun is reported once at its first byte and not for each byte after it.
      ASSERT_EQ(buffer[i], 0xAB) << "case: " << c.name << " wrote byte " << i;
    }
    // Fewer than exist is a plain success.
    EXPECT_TRUE(c.copy(buffer.data(), 1)) << "case: " << c.name;
  }
}

// Null where host memory must be read or written is refused, not a crash.
TEST(DescriptorCopies, NullPointersAreRefused) {
  // The model with filled tables is used, and the ids passed are "T", so a false result comes from
  // the null pointer and not from missing data.
  TableModel model;
  char ids[1][65];
  int32_t n = 0;
  ChannelTypeDetails* details = nullptr;
  uint32_t count = 0;
  struct Case {
    const char* name;
    std::function<bool()> call;
  } cases[] = {
      {"GetModelInfo", [&] { return model.GetModelInfo(nullptr); }},
      {"GetModelType", [&] { return model.GetModelType(nullptr); }},
      {"GetChannelTypeCount", [&] { return model.GetChannelTypeCount(nullptr); }},
      {"GetChannelTypeIds", [&] { return model.GetChannelTypeIds(nullptr, 1); }},
      {"GetChannelTypeInfoCount", [&] { return model.GetChannelTypeInfoCount(nullptr); }},
      {"GetChannelTypeInfos", [&] { return model.GetChannelTypeInfos(nullptr, 1); }},
      {"GetChannelTypeEntryCount out",
       [&] { return model.GetChannelTypeEntryCount("T", nullptr); }},
      {"GetChannelTypeEntryCount id", [&] { return model.GetChannelTypeEntryCount(nullptr, &n); }},
      {"GetChannelTypeEntries out", [&] { return model.GetChannelTypeEntries("T", nullptr, 1); }},
      {"GetChannelTypeEntries id", [&] { return model.GetChannelTypeEntries(nullptr, ids, 1); }},
      {"GetMdsId", [&] { return model.GetMdsId(nullptr); }},
      {"GetUserFlag", [&] { return model.GetUserFlag(nullptr); }},
      {"GetConnectionState", [&] { return model.GetConnectionState(nullptr); }},
      {"GetChannelTypeDetails out", [&] { return model.GetChannelTypeDetails(nullptr, &count); }},
      {"GetChannelTypeDetails count",
       [&] { return model.GetChannelTypeDetails(&details, nullptr); }},
      {"FreeChannelTypeDetails", [&] { return model.FreeChannelTypeDetails(nullptr, 1); }},
      {"GetAuxText1", [&] { return model.GetAuxText1(nullptr); }},
      {"GetSourceType", [&] { return model.GetSourceType(nullptr); }},
      {"GetAuxText2", [&] { return model.GetAuxText2(nullptr); }},
      {"GetEventCodeCount out", [&] { return model.GetEventCodeCount("T", nullptr); }},
      {"GetEventCodeCount id", [&] { return model.GetEventCodeCount(nullptr, &n); }},
      {"GetEventCodes out", [&] { return model.GetEventCodes("T", nullptr, 1); }},
      {"GetEventCodes id", [&] { return model.GetEventCodes(nullptr, &n, 1); }},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.call()) << "case: " << c.name;
  // The call with a null count had a usable details pointer. It must not leave an array there that
  // the host could not size or give back.
  EXPECT_EQ(details, nullptr);
}

// Both outputs start at 1 so that the initial zeros are seen to be written. The values set
// afterwards use the high bits: an id cut to 32 bits or a flag reduced to 0 or 1 would not compare
// equal.
TEST(DescriptorCopies, HostValuesAreKeptAsSet) {
  ScriptedModel model;
  uint64_t id = 1;
  uint8_t flag = 1;
  ASSERT_TRUE(model.GetMdsId(&id));
  ASSERT_TRUE(model.GetUserFlag(&flag));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(flag, 0u);
  ASSERT_TRUE(model.SetMdsId(0xFEDCBA9876543210ull));
  ASSERT_TRUE(model.SetUserFlag(0xA5));
  ASSERT_TRUE(model.GetMdsId(&id));
  ASSERT_TRUE(model.GetUserFlag(&flag));
  EXPECT_EQ(id, 0xFEDCBA9876543210ull);
  EXPECT_EQ(flag, 0xA5);
}

}  // namespace
