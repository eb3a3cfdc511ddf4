#include "methods/filter.h"

#include <cstring>

#include "i18n/language.h"
#include "methods/registry.h"

namespace {

uint32_t RotateLeft(uint32_t v, unsigned n) {
  n &= 31;
  return n ? (v << n) | (v >> (32 - n)) : v;
}

}  // namespace

uint32_t Hash32(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = uint32_t(length);
  uint32_t s = 0;
  size_t left = p ? length : 0;
  while (left > 0) {
    uint32_t v;
    if (left >= 4) {
      v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
      p += 4;
      left -= 4;
    } else {
      v = *p++;
      left -= 1;
    }
    r ^= v - s;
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
  if (i < 0 || i >= GetValueCount())
    return;
  mgMethodSettingValue& v = values[size_t(i)];
  v.state = state;
  v.value = value;
  v.OnChanged();
}

void mgMethodSettings::SetValue(int i, float value) { SetValue(i, GetValueState(i), value); }

void mgMethodSettings::SetValueState(int i, int32_t state) { SetValue(i, state, GetValue(i)); }

void mgMethodSettings::SetFrom(int i, const mgMethodSettingValue& other) {
  SetValue(i, other.state, other.value);
}

static const mgMethodSettingValue* FindByKey(const std::vector<mgMethodSettingValue>& values,
                                             const wxString& key) {
  for (const mgMethodSettingValue& v : values)
    if (v.info && v.info->key == key)
      return &v;
  return nullptr;
}

bool mgMethodSettings::GetBool(const wxString& key) const {
  const mgMethodSettingValue* v = FindByKey(values, key);
  if (!v)
    return false;
  // Truncation toward zero; values far outside the int range are not 1 anyway.
  const float f = v->value;
  return f >= 1.0f && f < 2.0f && v->state != 0;
}

float mgMethodSettings::GetFloat(const wxString& key) const {
  const mgMethodSettingValue* v = FindByKey(values, key);
  return v ? v->value : 0.0f;
}

uint32_t mgMethodSettings::SettingsFingerprint() const {
  uint32_t h = 0;
  for (const mgMethodSettingValue& v : values) {
    if (v.state != 1)
      continue;
    uint8_t bytes[4];
    std::memcpy(bytes, &v.value, 4);
    const uint32_t b = Hash32(bytes, 4);
    h = RotateLeft(b ^ h, 11) + 666u;
  }
  return h;
}

void mgMethodSettings::LoadCurrentPreset() {
  const mgMethodPreset* preset = CurrentPreset(methodIndex);
  if (!preset)
    return;
  values.insert(values.end(), preset->values.begin(), preset->values.end());
}

// ---------------------------------------------------------------------------------------------
// mgMethodPreset

mgMethodPreset::mgMethodPreset(int method, const wxString& name_) : name(name_) {
  methodIndex = method;
  if (const DynList<FilterSettingInfo>* infos = GetSettingInfos(method)) {
    values.reserve(size_t(infos->GetCount()));
    for (const FilterSettingInfo* info : *infos)
      values.emplace_back(info, 1, 0.0f);
  }
}

wxString mgMethodPreset::GetDisplayName() const {
  return (flags & PresetBuiltIn) ? wxString(Translate(name)) : name;
}

// ---------------------------------------------------------------------------------------------
// Filter

Filter* Filter::Clone() const {
  Filter* f = NewInstance();
  if (f)
    f->methodIndex = methodIndex;
  return f;
}

void Filter::CopySettingsTo(mgMethodSettings& other) const {
  other.values.insert(other.values.end(), values.begin(), values.end());
  other.methodIndex = methodIndex;
}

void Filter::DefineFromTables(const FilterSettingInfo* infos, int infoCount,
                              const mgBuiltInPreset* presets, int presetCount) const {
  for (int i = 0; i < infoCount; ++i)
    AddSettingInfo(methodIndex, infos[i]);
  const int settings = infoCount < kMaxBuiltInSettings ? infoCount : kMaxBuiltInSettings;
  for (int p = 0; p < presetCount; ++p) {
    mgMethodPreset* preset = new mgMethodPreset(methodIndex, wxString::FromUTF8(presets[p].name));
    for (int i = 0; i < settings; ++i)
      preset->SetValue(i, (presets[p].offMask >> i) & 1 ? 0 : 1, presets[p].value[i]);
    AddPreset(methodIndex, preset, -1);
  }
}
