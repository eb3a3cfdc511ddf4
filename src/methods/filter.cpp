/*
 * Stores and reads the per-setting values of resampling methods, builds named presets from
 * registry tables, and supplies the Filter base's copy helpers. Indexed accessors return 0 for
 * indices out of range, and every write goes through the three-argument SetValue, so OnChanged
 * runs once per change. Key lookups take the first matching setting. GetEffective and
 * SettingsFingerprint both rely on EffectiveValue, which scans the earlier settings to learn
 * whether the enclosing group switch is on.
 */
#include "methods/filter.h"

#include <cstring>

#include "i18n/language.h"
#include "methods/registry.h"

namespace {

uint32_t RotateLeft(uint32_t v, unsigned n) {
  // Masking keeps the shift within 0 ... 31, and n == 0 returns v untouched because shifting a
  // 32-bit value by 32 is undefined.
  n &= 31;
  return n ? (v << n) | (v >> (32 - n)) : v;
}

}  // namespace

uint32_t Hash32(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = uint32_t(length);
  uint32_t s = 0;
  // A null pointer hashes as an empty block, so the result is just the length, e.g. 3 for
  // (nullptr, 3).
  size_t left = p ? length : 0;
  while (left > 0) {
    uint32_t v;
    // Five bytes are read as one little-endian word, then one single byte.
    if (left >= 4) {
      v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
      p += 4;
      left -= 4;
    } else {
      v = *p++;
      left -= 1;
    }
    r ^= v - s;
    // The rotation depends on r itself, e.g. r = 13 rotates by (13 + 19) % 32 = 0.
    r = RotateLeft(r, (r + 19) % 32);
    s += v;
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// mgMethodSettings

int32_t mgMethodSettings::GetValueState(int i) const {
  return i >= 0 && i < GetValueCount() ? values[size_t(i)].state : 0;
}

float mgMethodSettings::GetValue(int i) const {
  return i >= 0 && i < GetValueCount() ? values[size_t(i)].value : 0.0f;
}

void mgMethodSettings::SetValue(int i, int32_t state, float value) {
  if (i < 0 || i >= GetValueCount()) return;
  mgMethodSettingValue& v = values[size_t(i)];
  v.state = state;
  v.value = value;
  v.OnChanged();
}

void mgMethodSettings::SetValue(int i, float value) {
  // An out-of-range index reads state 0 here, but the call below ignores that index anyway.
  SetValue(i, GetValueState(i), value);
}

void mgMethodSettings::SetValueState(int i, int32_t state) {
  SetValue(i, state, GetValue(i));
}

void mgMethodSettings::SetFrom(int i, const mgMethodSettingValue& other) {
  SetValue(i, other.state, other.value);
}

namespace {

bool SwitchOn(const mgMethodSettingValue& v) {
  // Truncation toward zero; values far outside the int range are not 1 anyway.
  return v.value >= 1.0f && v.value < 2.0f && v.state != 0;
}

int32_t KindOf(const mgMethodSettingValue& v) {
  return v.info ? v.info->kind : SettingNumber;
}

// What a method makes of setting i (see GetEffective). A group switch governs the numbers that
// follow it up to the next switch or heading.
float EffectiveValue(const std::vector<mgMethodSettingValue>& values, size_t i) {
  // A heading reopens the group. For example, with [switch at 0, number 5, heading, number 7], the
  // 5 yields 0 and the 7 yields 7.
  bool groupOn = true;
  for (size_t k = 0; k < i; ++k) {
    const int32_t kind = KindOf(values[k]);
    if (kind == SettingGroupSwitch)
      groupOn = SwitchOn(values[k]);
    else if (kind == SettingGroupHeading)
      groupOn = true;
  }
  const mgMethodSettingValue& v = values[i];
  switch (KindOf(v)) {
    case SettingGroupSwitch:
    case SettingCheckBox:
      return SwitchOn(v) ? 1.0f : 0.0f;
    case SettingGroupHeading:
      return 0.0f;
    default:
      // -0 is 0 as well, so that both hash alike.
      return v.state != 0 && groupOn && v.value != 0.0f ? v.value : 0.0f;
  }
}

}  // namespace

static const mgMethodSettingValue* FindByKey(const std::vector<mgMethodSettingValue>& values, const wxString& key) {
  for (const mgMethodSettingValue& v : values)
    if (v.info && v.info->key == key) return &v;
  return nullptr;
}

bool mgMethodSettings::GetBool(const wxString& key) const {
  const mgMethodSettingValue* v = FindByKey(values, key);
  if (!v) return false;
  return SwitchOn(*v);
}

float mgMethodSettings::GetFloat(const wxString& key) const {
  const mgMethodSettingValue* v = FindByKey(values, key);
  return v ? v->value : 0.0f;
}

float mgMethodSettings::GetEffective(const wxString& key) const {
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i].info && values[i].info->key == key) return EffectiveValue(values, i);
  return 0.0f;
}

uint32_t mgMethodSettings::SettingsFingerprint() const {
  uint32_t h = 0;
  // Each 4-byte chunk is hashed alone and then folded in with a rotate and an add, so the order of
  // the settings changes the result.
  auto fold = [&h](const void* bytes) { h = RotateLeft(Hash32(bytes, 4) ^ h, 11) + 666u; };
  // An object with no method assigned hashes its values only.
  if (methodIndex >= 0) fold(&methodIndex);
  for (size_t i = 0; i < values.size(); ++i) {
    // Headings always yield 0, so including them would add nothing that tells settings apart.
    if (KindOf(values[i]) == SettingGroupHeading) continue;
    const float value = EffectiveValue(values, i);
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    fold(bytes);
  }
  return h;
}

void mgMethodSettings::LoadCurrentPreset() {
  const mgMethodPreset* preset = CurrentPreset(methodIndex);
  if (!preset) return;
  // Existing values are kept, so on a filled object the key lookups still find the old values
  // first.
  values.insert(values.end(), preset->values.begin(), preset->values.end());
}

// ---------------------------------------------------------------------------------------------
// mgMethodPreset

mgMethodPreset::mgMethodPreset(int method, const wxString& name_) : name(name_) {
  methodIndex = method;
  if (const DynList<FilterSettingInfo>* infos = GetSettingInfos(method)) {
    values.reserve(size_t(infos->GetCount()));
    // Each value points at the registry's description, so the presets must be built after the
    // descriptions are registered.
    for (const FilterSettingInfo* info : *infos) values.emplace_back(info, 1, 0.0f);
  }
}

wxString mgMethodPreset::GetDisplayName() const {
  return (flags & PresetBuiltIn) ? wxString(Translate(name)) : name;
}

// ---------------------------------------------------------------------------------------------
// Filter

Filter* Filter::Clone() const {
  Filter* f = NewInstance();
  // Only methodIndex is carried over, and a null result from NewInstance is passed on.
  if (f) f->methodIndex = methodIndex;
  return f;
}

void Filter::CopySettingsTo(mgMethodSettings& other) const {
  other.values.insert(other.values.end(), values.begin(), values.end());
  other.methodIndex = methodIndex;
}

void Filter::DefineFromTables(const FilterSettingInfo* infos, int infoCount, const mgBuiltInPreset* presets,
                              int presetCount) const {
  // Descriptions go in first because the mgMethodPreset constructor sizes its values from them.
  for (int i = 0; i < infoCount; ++i) AddSettingInfo(methodIndex, infos[i]);
  // Settings past the sixteenth keep state 1 and value 0 in every preset.
  const int settings = infoCount < kMaxBuiltInSettings ? infoCount : kMaxBuiltInSettings;
  for (int p = 0; p < presetCount; ++p) {
    mgMethodPreset* preset = new mgMethodPreset(methodIndex, wxString::FromUTF8(presets[p].name));
    // For example, offMask 0x5 gives settings 0 and 2 state 0 while still storing their table
    // values.
    for (int i = 0; i < settings; ++i) preset->SetValue(i, (presets[p].offMask >> i) & 1 ? 0 : 1, presets[p].value[i]);
    AddPreset(methodIndex, preset, -1);
  }
}
