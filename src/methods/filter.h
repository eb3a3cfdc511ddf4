// Resampling methods: the description of a method's settings, a setting's value, a bag of
// values, a named preset, and the Filter base class every method derives from.
//
// A method declares an ordered table of settings (FilterSettingInfo) and built-in presets in
// the process-wide registry (registry.h). A working method object holds one value per setting
// (mgMethodSettingValue) in that order and reads them by key with GetBool and GetFloat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <wx/string.h>

#include "util/duzstring.h"
#include "util/geometry.h"

class ImageAccessor;
class RunContext;

// Kinds of setting.
enum FilterSettingKind {
  SettingGroupSwitch = 0,  // turns the group of following settings on or off
  SettingGroupHeading = 1,
  SettingNumber = 2,
  SettingCheckBox = 3,
};

// Static description of one setting of a method.
struct FilterSettingInfo {
  string label;  // English text shown to the user (a translation catalogue key)
  int32_t kind = SettingNumber;
  float minimum = 0;
  float maximum = 0;
  wxString key;      // short key used to look a value up
  wxString longKey;  // long name of the setting
};

// The value of one setting.
class mgMethodSettingValue {
public:
  mgMethodSettingValue() = default;
  mgMethodSettingValue(const FilterSettingInfo* info_, int32_t state_, float value_)
      : state(state_), value(value_), info(info_) {}
  virtual ~mgMethodSettingValue() = default;
  // Called after every change; nothing listens in this program.
  virtual void OnChanged() {}

  int32_t state = 1;  // 1 in use, 0 switched off (shown disabled)
  float value = 0;
  const FilterSettingInfo* info = nullptr;  // not owned
};

// One value per setting of a method, in the method's setting order.
class mgMethodSettings {
public:
  mgMethodSettings() = default;
  mgMethodSettings(const mgMethodSettings&) = default;
  mgMethodSettings& operator=(const mgMethodSettings&) = default;
  virtual ~mgMethodSettings() = default;

  int GetValueCount() const { return int(values.size()); }
  // State and value of setting i; 0 when i is out of range.
  int32_t GetValueState(int i) const;
  float GetValue(int i) const;
  // Stores both and calls OnChanged; an index out of range is ignored.
  void SetValue(int i, int32_t state, float value);
  // Sets the value and keeps the state.
  void SetValue(int i, float value);
  // Sets the state and keeps the value.
  void SetValueState(int i, int32_t state);
  // Takes state and value from another value (applies a preset setting by setting).
  void SetFrom(int i, const mgMethodSettingValue& other);

  // For the first setting whose key matches: its value truncated toward zero is 1 and its
  // state is non-zero. False when no key matches.
  bool GetBool(const wxString& key) const;
  // The value of the first setting whose key matches, whatever its state; 0 when none does.
  float GetFloat(const wxString& key) const;
  // What a method makes of the first setting whose key matches: a switch or check box gives 1
  // when GetBool holds and 0 otherwise; a number gives its value while it is in use and the
  // neutral value 0 (no detail, no sharpening, no grain ...) when it is switched off or the
  // switch of its group is off. 0 when no key matches. Methods read their settings this way.
  float GetEffective(const wxString& key) const;
  // 32-bit hash over what the method makes of every setting (GetEffective, group headings
  // aside) and the method index: two setting sets that a method renders alike hash alike, and
  // a setting switched off counts as its neutral value, so it cannot be mistaken for another.
  uint32_t SettingsFingerprint() const;
  // Appends a copy of every value of the method's current preset (see CurrentPreset). Meant for
  // freshly made objects, whose value array is empty.
  void LoadCurrentPreset();

  int32_t methodIndex = -1;
  std::vector<mgMethodSettingValue> values;
};

// Preset flags.
enum {
  PresetListed = 2,   // shown to the user
  PresetBuiltIn = 4,  // built in; the name is a catalogue key, translated for display
};

// A named set of values of one method.
class mgMethodPreset : public mgMethodSettings {
public:
  // One value per setting of the method (state 1, value 0) and flags PresetListed | PresetBuiltIn.
  mgMethodPreset(int method, const wxString& name_);

  // The name as shown to the user: built-in names are translated.
  wxString GetDisplayName() const;

  int32_t flags = PresetListed | PresetBuiltIn;
  wxString name;
};

// Four-character codes, first character in the most significant byte.
constexpr uint32_t MakeTypeCode(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint32_t(uint8_t(d));
}

// One built-in preset of a method's table: values by setting number; a set bit i of offMask
// gives setting i the state 0 (the value still stored).
constexpr int kMaxBuiltInSettings = 16;
struct mgBuiltInPreset {
  const char* name;
  float value[kMaxBuiltInSettings];
  uint32_t offMask;
};

// The base of every resampling method.
class Filter : public mgMethodSettings {
public:
  Filter() = default;
  ~Filter() override = default;

  // Appends the method's setting descriptions and built-in presets to the registry entry of its
  // methodIndex (usually through DefineFromTables).
  virtual void DefineSettings() = 0;
  // Four-character code identifying the method.
  virtual uint32_t GetTypeCode() const = 0;
  // Overall fraction done, 0 ... 1.
  virtual float GetProgress() = 0;
  // Fraction done of the current pass; by default the overall fraction.
  virtual float GetSubProgress() { return GetProgress(); }
  // A new object of the same method carrying this methodIndex; values are not copied.
  virtual Filter* Clone() const;
  // A fresh object of the concrete class.
  virtual Filter* NewInstance() const = 0;
  // Resamples srcRect of the source into dstRect of the destination, asking the run's starter
  // whether to stop (never, when run is null). With usePreviewCache the method restores and stores rows in the preview cache under
  // previewKey. False when the run could not be carried out (memory exhausted).
  virtual bool Process(ImageAccessor* source, const FloatRect& srcRect, ImageAccessor* dest, const IntRect& dstRect,
                       RunContext* run, bool usePreviewCache, uint32_t previewKey) = 0;
  // Display name ("Tessel") and internal key ("tessel").
  virtual wxString GetName() const { return wxString(); }
  virtual wxString GetKey() const { return wxString(); }
  // Appends copies of all values to the other object and gives it this methodIndex.
  virtual void CopySettingsTo(mgMethodSettings& other) const;

protected:
  // The common body of DefineSettings: appends the setting descriptions in order, then each
  // built-in preset in order (values and states from the table), to the registry entry of
  // methodIndex.
  void DefineFromTables(const FilterSettingInfo* infos, int infoCount, const mgBuiltInPreset* presets,
                        int presetCount) const;
};

// 32-bit checksum of a byte block (little-endian words while four bytes remain, then bytes).
uint32_t Hash32(const void* data, size_t length);
