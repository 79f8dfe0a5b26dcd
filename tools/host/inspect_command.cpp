// SPDX-License-Identifier: Apache-2.0
#include "inspect_command.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <vector>

#include "host_output.h"
#include "plugin_library.h"

namespace zocalorix_host {

// Queries a plug-in model through its interface, gathers the answers in one ordered JSON document
// and prints that document as JSON or as readable text. RunInspect loads the library, creates the
// model and calls DescribeModel, whose Describer asks for one section after another; the model is
// released before printing, which works from copies. A failed query doesn't stop the run: it adds
// a line to the document's "problems" and leaves that part empty or zero, and the exit status
// becomes 1. The render functions look up the keys the Describer wrote, so the two sides must
// change together.
const char kHiddenValue[] = "(hidden)";

namespace {

using nlohmann::ordered_json;

// No sound library reports more entries than this; a larger count is taken
// as a fault rather than as a size to allocate.
constexpr int64_t kMaxEntries = 100000;

// Reads a fixed-size field that may lack a terminating zero: the length stops at the first zero or
// at N. A 65-byte field holding "ab" and zeros gives 2 characters, and a completely filled one
// gives 65. N comes from the array type, so a plain pointer doesn't compile here.
template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

const char* KindName(int32_t kind) {
  switch (kind) {
    case kPropertyCheckBox:
      return "check box";
    case kPropertyLineEdit:
      return "line edit";
    case kPropertyComboBox:
      return "combo box";
    case kPropertySlider:
      return "slider";
    case kPropertyRadio:
      return "radio";
    case kPropertySpinBox:
      return "spin box";
    case kPropertyTextEdit:
      return "text edit";
    default:
      return "unknown";
  }
}

// Ignores case and matches anywhere in the name, so "DbPassword1" matches while "passwd" does not.
// ModelSettings uses it for values whose setting record did not mark them as a password.
bool LooksLikePassword(const std::string& name) {
  std::string lower(name);
  // std::tolower is undefined for negative arguments, which a plain char above 127 can be; hence
  // the unsigned char parameter.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("password") != std::string::npos;
}

// Collects one description of one model. It borrows the model, which must outlive it, and is meant
// for a single Describe() call, because problems and hidden names pile up in its members and are
// not reset.
class Describer {
 public:
  explicit Describer(IPluginModel2* model) : model_(model) {}

  // The order of the calls matters twice. ordered_json keeps insertion order, so it is the order
  // of the output, and Identity() must run before EventCodes(), which needs the modelId_ it
  // stores.
  ordered_json Describe() {
    ordered_json doc;
    doc["identity"] = Identity();
    std::vector<std::string> typeIds = ChannelTypeIds();
    doc["channel_type_ids"] = typeIds;
    doc["channel_types"] = ChannelTypes();
    doc["channel_type_details"] = ChannelTypeDetailSets();
    doc["event_codes"] = EventCodes(typeIds);
    doc["model_settings"] = ModelSettings();
    doc["source_settings"] = SourceSettings();
    // Added last, when the sections have noted their problems, and left out when there are none:
    // RunInspect takes the mere presence of the key as failure.
    if (!problems_.empty()) doc["problems"] = problems_;
    return doc;
  }

 private:
  void Problem(const std::string& text) { problems_.push_back(text); }

  // False (with a problem noted) for a count that cannot be trusted.
  bool CountUsable(int64_t count, const char* what) {
    // The 64-bit parameter takes signed and unsigned 32-bit counts without wrapping: -1 stays
    // negative and 4294967295 stays large, so both are refused, while 0 and 100000 pass.
    if (count >= 0 && count <= kMaxEntries) return true;
    Problem(std::string(what) + " reported an impossible count " + std::to_string(count));
    return false;
  }

  ordered_json Identity() {
    ordered_json identity;
    // Zeroed, so that a failed GetModelInfo yields empty texts instead of stray memory. The
    // identity keys are written whether or not their query succeeded, and RenderDescription relies
    // on finding them.
    ModelInfo info{};
    if (!model_->GetModelInfo(&info)) Problem("GetModelInfo failed");
    identity["model_id"] = Text(info.modelId);
    identity["version"] = Text(info.version);
    identity["name"] = Text(info.name);
    identity["description"] = Text(info.description);
    ordered_json further = ordered_json::array();
    for (const auto& name : info.furtherNames) further.push_back(Text(name));
    identity["further_names"] = further;
    identity["further_description"] = Text(info.furtherDescription);
    // Kept for EventCodes(), which asks for the codes of the model's own id first.
    modelId_ = Text(info.modelId);

    int32_t type = 0;
    if (!model_->GetModelType(&type)) Problem("GetModelType failed");
    identity["model_type"] = type;
    char text[257] = {};
    if (!model_->GetSourceType(text)) Problem("GetSourceType failed");
    identity["source_type"] = Text(text);
    // The buffer is shared by three queries; without clearing it, a query that fails without
    // writing would show the previous one's text as its own.
    std::memset(text, 0, sizeof(text));
    if (!model_->GetAuxText1(text)) Problem("GetAuxText1 failed");
    identity["aux_text1"] = Text(text);
    std::memset(text, 0, sizeof(text));
    if (!model_->GetAuxText2(text)) Problem("GetAuxText2 failed");
    identity["aux_text2"] = Text(text);
    uint64_t mdsId = 0;
    if (!model_->GetMdsId(&mdsId)) Problem("GetMdsId failed");
    identity["mds_id"] = mdsId;
    uint8_t userFlag = 0;
    if (!model_->GetUserFlag(&userFlag)) Problem("GetUserFlag failed");
    identity["user_flag"] = userFlag;
    return identity;
  }

  // Reads `count` ids of 65 bytes with `read` into texts.
  template <typename Read>
  std::vector<std::string> ReadIds(uint32_t count, Read read, const char* what) {
    std::vector<std::string> ids;
    if (count == 0) return ids;
    // One block holds the ids back to back, 65 bytes each: 3 ids take 195 bytes and the second
    // starts at offset 65. The size is computed as size_t, and callers have already passed the
    // count through CountUsable.
    std::vector<char> buffer(static_cast<size_t>(count) * 65, '\0');
    auto* rows = reinterpret_cast<char(*)[65]>(buffer.data());
    // A failed read returns an empty list, even if some rows were filled before the failure.
    if (!read(rows, count)) {
      Problem(std::string(what) + " failed");
      return ids;
    }
    for (uint32_t i = 0; i < count; ++i) ids.push_back(Text(rows[i]));
    return ids;
  }

  std::vector<std::string> ChannelTypeIds() {
    int32_t count = 0;
    if (!model_->GetChannelTypeCount(&count)) {
      Problem("GetChannelTypeCount failed");
      return {};
    }
    if (!CountUsable(count, "GetChannelTypeCount")) return {};
    return ReadIds(
        static_cast<uint32_t>(count),
        [this](char(*rows)[65], uint32_t n) { return model_->GetChannelTypeIds(rows, n); },
        "GetChannelTypeIds");
  }

  // Uses GetChannelTypeInfoCount, a count separate from the one in ChannelTypeIds(), and doesn't
  // compare the two. If the list itself can't be read the section is an empty array; a failure to
  // read one type's entries costs only those entries.
  ordered_json ChannelTypes() {
    ordered_json types = ordered_json::array();
    int32_t count = 0;
    if (!model_->GetChannelTypeInfoCount(&count)) {
      Problem("GetChannelTypeInfoCount failed");
      return types;
    }
    if (!CountUsable(count, "GetChannelTypeInfoCount") || count == 0) return types;
    std::vector<ChannelTypeInfo> infos(static_cast<size_t>(count));
    if (!model_->GetChannelTypeInfos(infos.data(), static_cast<uint32_t>(count))) {
      Problem("GetChannelTypeInfos failed");
      return types;
    }
    for (const ChannelTypeInfo& info : infos) {
      ordered_json type;
      std::string typeId = Text(info.typeId);
      type["type_id"] = typeId;
      type["name"] = Text(info.name);
      type["description"] = Text(info.description);
      type["max_channels"] = info.maxChannels;
      type["second_value"] = info.secondValue;
      int32_t entryCount = 0;
      std::vector<std::string> entries;
      if (!model_->GetChannelTypeEntryCount(typeId.c_str(), &entryCount)) {
        Problem("GetChannelTypeEntryCount failed for " + typeId);
      } else if (CountUsable(entryCount, "GetChannelTypeEntryCount")) {
        // The lambda holds typeId by reference, which is fine because ReadIds calls it before
        // returning.
        entries = ReadIds(
            static_cast<uint32_t>(entryCount),
            [this, &typeId](char(*rows)[65], uint32_t n) {
              return model_->GetChannelTypeEntries(typeId.c_str(), rows, n);
            },
            "GetChannelTypeEntries");
      }
      type["entries"] = entries;
      types.push_back(type);
    }
    return types;
  }

  // The array belongs to the library: it is copied into JSON set by set and then handed back
  // through FreeChannelTypeDetails, so no pointer into it may be kept.
  ordered_json ChannelTypeDetailSets() {
    ordered_json sets = ordered_json::array();
    ChannelTypeDetails* details = nullptr;
    uint32_t count = 0;
    bool ok = model_->GetChannelTypeDetails(&details, &count);
    if (details == nullptr) {
      // No detail sets is a valid answer (false with a count of 0).
      if (count != 0) Problem("GetChannelTypeDetails gave no array for a count");
      return sets;
    }
    // An array that comes with a failure result is still read and still given back; the
    // contradiction is recorded as a problem.
    if (!ok) Problem("GetChannelTypeDetails failed but handed out an array");
    if (CountUsable(count, "GetChannelTypeDetails")) {
      for (uint32_t i = 0; i < count; ++i) sets.push_back(DetailSet(details[i]));
    }
    // Runs even when the count was refused above, with the count exactly as the library reported
    // it, so that the array is returned in that case too.
    if (!model_->FreeChannelTypeDetails(&details, count)) {
      Problem("FreeChannelTypeDetails failed");
    }
    return sets;
  }

  ordered_json DetailSet(const ChannelTypeDetails& set) {
    ordered_json out;
    out["type_id"] = Text(set.typeId);
    out["first_value"] = set.firstValue;
    out["second_value"] = set.secondValue;
    ordered_json first = ordered_json::array();
    // A null array is fine with a count of 0. With a positive count it is noted and skipped, since
    // the loop below would read through the null pointer. Either way "first_items" exists, if need
    // be as an empty array.
    if (set.firstItemCount > 0 && set.firstItems == nullptr) {
      Problem("a channel-type detail set has first items but no array");
    } else if (CountUsable(set.firstItemCount, "a channel-type detail set")) {
      for (uint32_t i = 0; i < set.firstItemCount; ++i) {
        const ChannelTypeDetailItem1& item = set.firstItems[i];
        // The JSON library turns a braced list of pairs that each begin with a string into an
        // object, so this adds one object with four keys rather than nested arrays.
        first.push_back({{"value1", item.value1},
                         {"value2", item.value2},
                         {"text1", Text(item.text1)},
                         {"text2", Text(item.text2)}});
      }
    }
    ordered_json second = ordered_json::array();
    if (set.secondItemCount > 0 && set.secondItems == nullptr) {
      Problem("a channel-type detail set has second items but no array");
    } else if (CountUsable(set.secondItemCount, "a channel-type detail set")) {
      for (uint32_t i = 0; i < set.secondItemCount; ++i) {
        const ChannelTypeDetailItem2& item = set.secondItems[i];
        second.push_back({{"text1", Text(item.text1)},
                          {"text2", Text(item.text2)},
                          {"text3", Text(item.text3)},
                          {"value", item.value}});
      }
    }
    out["first_items"] = first;
    out["second_items"] = second;
    return out;
  }

  // Asks for the codes of the model's id and then of each channel type id, without repeats. With a
  // model id "M" and the types "A", "M", "A" the queries are for "M" and "A", in that order.
  ordered_json EventCodes(const std::vector<std::string>& channelTypeIds) {
    std::vector<std::string> typeIds;
    typeIds.push_back(modelId_);
    for (const std::string& id : channelTypeIds) {
      if (std::find(typeIds.begin(), typeIds.end(), id) == typeIds.end()) {
        typeIds.push_back(id);
      }
    }
    ordered_json out = ordered_json::array();
    for (const std::string& typeId : typeIds) {
      ordered_json codes = ordered_json::array();
      int32_t count = 0;
      // False means that no codes are declared for the id.
      if (model_->GetEventCodeCount(typeId.c_str(), &count) &&
          CountUsable(count, "GetEventCodeCount") && count > 0) {
        std::vector<int32_t> values(static_cast<size_t>(count), 0);
        if (model_->GetEventCodes(typeId.c_str(), values.data(), static_cast<uint32_t>(count))) {
          for (int32_t code : values) codes.push_back(code);
        } else {
          Problem("GetEventCodes failed for " + typeId);
        }
      }
      // An id without codes still gets an entry with an empty list, which JoinNumbers shows as
      // "(none)".
      out.push_back({{"type_id", typeId}, {"codes", codes}});
    }
    return out;
  }

  // Turns one setting into JSON. `kind` decides which structure the untyped payload pointer is
  // read as, so a new kind needs a case here, one in KindName and one in RenderPayload.
  ordered_json Record(const PropertyRecord& record) {
    ordered_json out;
    std::string name = Text(record.name);
    out["name"] = name;
    out["caption"] = Text(record.caption);
    out["kind"] = record.kind;
    out["kind_name"] = KindName(record.kind);
    out["host_flag"] = record.hostFlag;
    if (record.payload == nullptr) {
      // Only a kind within the known range is expected to carry a payload; an unknown kind without
      // one is no problem. The test relies on check box and text edit being the lowest and highest
      // of the known kinds.
      if (record.kind >= kPropertyCheckBox && record.kind <= kPropertyTextEdit) {
        Problem("the setting " + name + " has no payload");
      }
      out["payload"] = nullptr;
      return out;
    }
    ordered_json payload;
    switch (record.kind) {
      case kPropertyCheckBox:
        // The payload is a single byte here, not a structure; any nonzero value counts as checked.
        payload["checked"] = *static_cast<const uint8_t*>(record.payload) != 0;
        break;
      case kPropertyLineEdit: {
        const auto* edit = static_cast<const LineEditInfo*>(record.payload);
        payload["max_length"] = edit->maxLength;
        payload["host_option"] = edit->hostOption;
        payload["digits_only"] = edit->digitsOnly;
        payload["password"] = edit->password;
        if (edit->password != 0) {
          // The same setting can turn up again in the list of current values, which has no
          // password flag. Remembering the name lets ModelSettings() hide the value there too.
          hiddenNames_.insert(name);
          payload["text"] = kHiddenValue;
        } else {
          payload["text"] = Text(edit->text);
        }
        break;
      }
      case kPropertyComboBox:
      // Combo boxes and radio groups share one payload layout, ChoiceInfo.
      case kPropertyRadio: {
        const auto* choice = static_cast<const ChoiceInfo*>(record.payload);
        payload["selection"] = Text(choice->selection);
        ordered_json items = ordered_json::array();
        if (choice->count > 0 && choice->items == nullptr) {
          Problem("the setting " + name + " has choices but no item array");
        } else if (CountUsable(choice->count, "a choice setting")) {
          for (uint32_t i = 0; i < choice->count; ++i) {
            items.push_back(
                {{"value", Text(choice->items[i].value)}, {"text", Text(choice->items[i].text)}});
          }
        }
        payload["items"] = items;
        break;
      }
      case kPropertySlider: {
        const auto* slider = static_cast<const SliderInfo*>(record.payload);
        payload["value"] = slider->value;
        payload["maximum"] = slider->maximum;
        payload["minimum"] = slider->minimum;
        payload["step"] = slider->step;
        payload["page_step"] = slider->pageStep;
        break;
      }
      case kPropertySpinBox: {
        const auto* spin = static_cast<const SpinBoxInfo*>(record.payload);
        payload["value"] = spin->value;
        payload["maximum"] = spin->maximum;
        payload["minimum"] = spin->minimum;
        payload["step"] = spin->step;
        break;
      }
      case kPropertyTextEdit: {
        const auto* edit = static_cast<const TextEditInfo*>(record.payload);
        payload["max_length"] = edit->maxLength;
        payload["text"] = Text(edit->text);
        break;
      }
      default:
        // An unknown kind's payload has no known layout: never read it.
        out["payload"] = nullptr;
        return out;
    }
    out["payload"] = payload;
    return out;
  }

  // Shared by the model's settings and each source group; `what` names the origin in a problem
  // text. It copies the records and leaves freeing them to the caller.
  ordered_json Records(const PropertyRecord* records, int32_t count, const char* what) {
    ordered_json out = ordered_json::array();
    if (count > 0 && records == nullptr) {
      Problem(std::string(what) + " gave no array for a count");
      return out;
    }
    if (!CountUsable(count, what)) return out;
    for (int32_t i = 0; i < count; ++i) out.push_back(Record(records[i]));
    return out;
  }

  // Reads the setting records first and the current values second. The order must stay, because
  // Record() fills hiddenNames_ with the password fields that the second half has to hide. A
  // failure in the first half doesn't skip the second.
  ordered_json ModelSettings() {
    ordered_json page;
    PropertyRecord* records = nullptr;
    int32_t count = 0;
    if (model_->GetProperties(&records, &count)) {
      page["records"] = Records(records, count, "GetProperties");
      // Freed only after Records() has copied the contents. A negative count is not passed on, as
      // the cast would turn -1 into 4294967295; a count that is merely too large still goes back
      // with the array.
      if (records != nullptr && count >= 0 &&
          !model_->FreeProperties(&records, static_cast<uint32_t>(count))) {
        Problem("FreeProperties failed");
      }
    } else {
      Problem("GetProperties failed");
      page["records"] = ordered_json::array();
    }

    ordered_json values = ordered_json::array();
    int32_t valueCount = 0;
    if (!model_->GetPropertyValueCount(&valueCount)) {
      Problem("GetPropertyValueCount failed");
    } else if (CountUsable(valueCount, "GetPropertyValueCount") && valueCount > 0) {
      std::vector<NameValue> pairs(static_cast<size_t>(valueCount));
      // This call is given no size, so the library relies on the buffer having room for the number
      // of values it has just reported.
      if (!model_->GetPropertyValues(pairs.data())) {
        Problem("GetPropertyValues failed");
      } else {
        for (const NameValue& pair : pairs) {
          std::string name = Text(pair.name);
          // Two independent reasons to hide a value: its record was flagged as a password, or its
          // name suggests one. The second also covers names that have no record at all.
          bool hidden = hiddenNames_.count(name) > 0 || LooksLikePassword(name);
          values.push_back(
              {{"name", name}, {"value", hidden ? std::string(kHiddenValue) : Text(pair.value)}});
        }
      }
    }
    page["values"] = values;
    return page;
  }

  // Lists the settings grouped by source. Groups and their records are copied before the whole
  // array goes back to the library in one FreeSourceProperties call.
  ordered_json SourceSettings() {
    ordered_json out = ordered_json::array();
    SourcePropertyGroup* groups = nullptr;
    int32_t count = 0;
    if (!model_->GetSourceProperties(&groups, &count)) {
      Problem("GetSourceProperties failed");
      return out;
    }
    if (count > 0 && groups == nullptr) {
      Problem("GetSourceProperties gave no array for a count");
      return out;
    }
    if (CountUsable(count, "GetSourceProperties")) {
      for (int32_t i = 0; i < count; ++i) {
        const SourcePropertyGroup& group = groups[i];
        ordered_json entry;
        entry["source"] = Text(group.source);
        // Checked while still unsigned: a count of 3000000000 cast to int32_t would become
        // negative. CountUsable is called here just to note the problem, and the group stays
        // listed with no records.
        if (group.count > static_cast<uint32_t>(kMaxEntries)) {
          CountUsable(group.count, "a source group");
          entry["records"] = ordered_json::array();
        } else {
          entry["records"] =
              Records(group.records, static_cast<int32_t>(group.count), "a source group");
        }
        out.push_back(entry);
      }
    }
    // As with the model's settings, a negative count is not cast and passed on.
    if (groups != nullptr && count >= 0 &&
        !model_->FreeSourceProperties(&groups, static_cast<uint32_t>(count))) {
      Problem("FreeSourceProperties failed");
    }
    return out;
  }

  // Borrowed; the Describer never releases it.
  IPluginModel2* model_;
  std::string modelId_;
  // Names of line edits flagged as passwords, filled by Record() and consulted by ModelSettings().
  std::set<std::string> hiddenNames_;
  std::vector<std::string> problems_;
};

// The quotes make an empty text or trailing blanks visible. get<std::string>() throws if the value
// isn't a string, so this is for text fields alone.
std::string Quoted(const ordered_json& value) { return "\"" + value.get<std::string>() + "\""; }

// The codes 3 and 7 give "3, 7"; an empty list gives "(none)".
std::string JoinNumbers(const ordered_json& values) {
  std::string out;
  for (const auto& value : values) {
    if (!out.empty()) out += ", ";
    out += value.dump();
  }
  return out.empty() ? "(none)" : out;
}

std::string OrEmpty(const ordered_json& value) {
  std::string text = value.get<std::string>();
  return text.empty() ? "(empty)" : text;
}

// The counterpart of Record(): each case reads exactly the keys that Record() wrote for that kind.
// Numbers are streamed as JSON values, whereas texts go through Quoted, since streaming a JSON
// string would print it escaped and throw on invalid UTF-8.
void RenderPayload(const ordered_json& record, std::ostream& out) {
  const ordered_json& payload = record["payload"];
  // Record() writes a null payload for unknown kinds as well as for absent ones, so such records
  // end here and don't reach the default case.
  if (payload.is_null()) {
    out << "      (no payload)\n";
    return;
  }
  switch (record["kind"].get<int32_t>()) {
    case kPropertyCheckBox:
      out << "      checked " << (payload["checked"].get<bool>() ? "yes" : "no") << "\n";
      break;
    case kPropertyLineEdit:
      out << "      max length " << payload["max_length"] << ", host option "
          << payload["host_option"] << ", digits only " << payload["digits_only"] << ", password "
          << payload["password"] << "\n      text " << Quoted(payload["text"]) << "\n";
      break;
    case kPropertyComboBox:
    case kPropertyRadio:
      out << "      selection " << Quoted(payload["selection"]) << "\n";
      for (const auto& item : payload["items"]) {
        out << "      item " << Quoted(item["value"]) << " shown as " << Quoted(item["text"])
            << "\n";
      }
      if (payload["items"].empty()) out << "      (no items)\n";
      break;
    case kPropertySlider:
      out << "      value " << payload["value"] << ", maximum " << payload["maximum"]
          << ", minimum " << payload["minimum"] << ", step " << payload["step"] << ", page step "
          << payload["page_step"] << "\n";
      break;
    case kPropertySpinBox:
      out << "      value " << payload["value"] << ", maximum " << payload["maximum"]
          << ", minimum " << payload["minimum"] << ", step " << payload["step"] << "\n";
      break;
    case kPropertyTextEdit:
      out << "      max length " << payload["max_length"] << "\n      text "
          << Quoted(payload["text"]) << "\n";
      break;
    default:
      break;
  }
}

void RenderRecords(const ordered_json& records, std::ostream& out) {
  if (records.empty()) out << "    (no settings)\n";
  for (const auto& record : records) {
    out << "    " << record["name"].get<std::string>() << "  " << Quoted(record["caption"]) << "  "
        << record["kind_name"].get<std::string>() << " (kind " << record["kind"] << "), host flag "
        << record["host_flag"] << "\n";
    RenderPayload(record, out);
  }
}

}  // namespace

// The temporary Describer is gone when this returns; the document holds copies, so it stays valid
// after the model is released.
nlohmann::ordered_json DescribeModel(IPluginModel2* model) { return Describer(model).Describe(); }

// Expects a document shaped like DescribeModel's. "library" and "problems" are optional and tested
// with contains(); the other keys are read unchecked, and reading a missing key of a const
// document is undefined in the JSON library.
void RenderDescription(const nlohmann::ordered_json& doc, std::ostream& out) {
  if (doc.contains("library")) {
    out << "Library: " << doc["library"].get<std::string>() << "\n\n";
  }
  const ordered_json& identity = doc["identity"];
  out << "Identity\n"
      << "  model id             " << OrEmpty(identity["model_id"]) << "\n"
      << "  version              " << OrEmpty(identity["version"]) << "\n"
      << "  name                 " << OrEmpty(identity["name"]) << "\n"
      << "  description          " << OrEmpty(identity["description"]) << "\n";
  std::string further;
  for (const auto& name : identity["further_names"]) {
    if (!further.empty()) further += ", ";
    // Blank names are kept as placeholders so that positions stay visible: "a" followed by an
    // empty name prints as "a, (empty)".
    further += OrEmpty(name);
  }
  out << "  further names        " << further << "\n"
      << "  further description  " << OrEmpty(identity["further_description"]) << "\n"
      << "  model type           " << identity["model_type"] << "\n"
      << "  source type          " << OrEmpty(identity["source_type"]) << "\n"
      << "  aux text 1           " << OrEmpty(identity["aux_text1"]) << "\n"
      << "  aux text 2           " << OrEmpty(identity["aux_text2"]) << "\n"
      << "  mds id               " << identity["mds_id"] << "\n"
      << "  user flag            " << identity["user_flag"] << "\n\n";

  out << "Channel type ids\n";
  if (doc["channel_type_ids"].empty()) out << "  (none)\n";
  for (const auto& id : doc["channel_type_ids"]) out << "  " << id.get<std::string>() << "\n";
  out << "\nChannel types\n";
  if (doc["channel_types"].empty()) out << "  (none)\n";
  for (const auto& type : doc["channel_types"]) {
    std::string entries;
    for (const auto& entry : type["entries"]) {
      if (!entries.empty()) entries += ", ";
      entries += entry.get<std::string>();
    }
    out << "  " << type["type_id"].get<std::string>() << "\n"
        << "    name          " << OrEmpty(type["name"]) << "\n"
        << "    description   " << OrEmpty(type["description"]) << "\n"
        << "    max channels  " << type["max_channels"] << "\n"
        << "    second value  " << type["second_value"] << "\n"
        << "    entries       " << (entries.empty() ? "(none)" : entries) << "\n";
  }
  out << "\nChannel type details\n";
  if (doc["channel_type_details"].empty()) out << "  (none)\n";
  for (const auto& set : doc["channel_type_details"]) {
    out << "  " << set["type_id"].get<std::string>() << ": first value " << set["first_value"]
        << ", second value " << set["second_value"] << ", " << set["first_items"].size()
        << " first items, " << set["second_items"].size() << " second items\n";
    for (const auto& item : set["first_items"]) {
      out << "    first item " << item["value1"] << ", " << item["value2"] << ", "
          << Quoted(item["text1"]) << ", " << Quoted(item["text2"]) << "\n";
    }
    for (const auto& item : set["second_items"]) {
      out << "    second item " << Quoted(item["text1"]) << ", " << Quoted(item["text2"]) << ", "
          << Quoted(item["text3"]) << ", " << item["value"] << "\n";
    }
  }
  out << "\nEvent codes\n";
  for (const auto& entry : doc["event_codes"]) {
    out << "  " << entry["type_id"].get<std::string>() << ": " << JoinNumbers(entry["codes"])
        << "\n";
  }

  out << "\nModel settings\n";
  RenderRecords(doc["model_settings"]["records"], out);
  out << "  current values\n";
  if (doc["model_settings"]["values"].empty()) out << "    (none)\n";
  for (const auto& value : doc["model_settings"]["values"]) {
    out << "    " << value["name"].get<std::string>() << " = " << Quoted(value["value"]) << "\n";
  }
  out << "\nChannel settings by source\n";
  if (doc["source_settings"].empty()) out << "  (none)\n";
  for (const auto& group : doc["source_settings"]) {
    out << "  source " << Quoted(group["source"]) << "\n";
    RenderRecords(group["records"], out);
  }
  if (doc.contains("problems")) {
    out << "\nProblems\n";
    for (const auto& problem : doc["problems"]) out << "  " << problem.get<std::string>() << "\n";
  }
}

// Returns 0 only when the library loaded, gave a model, answered without problems and released it.
// Load and creation failures return 1 with nothing on standard output; with problems the
// description is still printed before the 1.
int RunInspect(const InspectOptions& options) {
  PluginLibrary library;
  std::string error;
  if (!library.Open(options.library, &error)) {
    std::cerr << "zocalorix-host: cannot load the library " << options.library << ": " << error
              << "\n";
    return 1;
  }
  ordered_json doc;
  bool problems = false;
  {
    // The block ends the handle's life while the library is still open and before anything is
    // printed.
    ModelHandle model(library);
    if (model.get() == nullptr) {
      std::cerr << "zocalorix-host: CreatePluginModel gave no model\n";
      return 1;
    }
    doc["library"] = options.library;
    ordered_json description = DescribeModel(model.get());
    // Copied key by key behind "library", so that the path comes first in the output.
    for (auto it = description.begin(); it != description.end(); ++it) doc[it.key()] = it.value();
    problems = doc.contains("problems");
    // Released explicitly to learn the result. The document is already complete, so a failure here
    // shows on stderr and in the exit status but not under "problems".
    if (!model.Release()) {
      std::cerr << "zocalorix-host: ReleasePluginModel failed\n";
      problems = true;
    }
  }
  if (options.json) {
    // The `replace` handler puts U+FFFD in place of bytes that aren't valid UTF-8; the default
    // handler would throw, and one badly encoded text would cost the whole output. WriteOut,
    // unlike std::cout, still reaches the host's own output after ClaimStandardOutput().
    WriteOut(doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n");
  } else {
    std::ostringstream text;
    RenderDescription(doc, text);
    WriteOut(text.str());
  }
  if (problems) {
    // Goes to stderr, so that the JSON on standard output stays parseable.
    std::cerr << "zocalorix-host: the library broke its interface; see \"problems\"\n";
    return 1;
  }
  return 0;
}

}  // namespace zocalorix_host
