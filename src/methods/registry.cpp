/*
 * Keeps one heap-allocated entry per registered method prototype in a function-local static list,
 * so a method's index is its position in that list. RegisterMethod creates entries and lets the
 * prototype fill in its own settings and presets. Every per-method accessor goes through Entry,
 * which answers null for an unknown index, so those calls then do nothing or answer null or empty.
 * A single preview cache is created with the first registration and freed, with all entries, by
 * UnregisterAll.
 */
#include "methods/registry.h"

#include "image/previewcache.h"

namespace {

// One registered method's entry.
struct MethodEntry {
  Filter* prototype = nullptr;  // owned by the application
  int flag = 0;
  wxString selectedPreset;
  DynList<FilterSettingInfo> infos;
  DynList<mgMethodPreset> presets;
};

// Registration order; a method's index is its position.
std::vector<MethodEntry*>& Entries() {
  static std::vector<MethodEntry*> entries;
  return entries;
}

PreviewCache*& CacheSlot() {
  static PreviewCache* cache = nullptr;
  return cache;
}

MethodEntry* Entry(int index) {
  std::vector<MethodEntry*>& e = Entries();
  // Negative indexes fail the first test before the size_t cast, so -1 cannot wrap into a huge
  // valid-looking index.
  return index >= 0 && size_t(index) < e.size() ? e[size_t(index)] : nullptr;
}

// Preference order of DefaultMethodIndex: Tessel XL, then Tessel.
const uint32_t kPreferredMethods[] = {
    MakeTypeCode('t', 's', 'x', 'l'),
    MakeTypeCode('t', 's', 'e', 'l'),
};

}  // namespace

int RegisterMethod(Filter* prototype, int flag) {
  if (!prototype) return 0;
  std::vector<MethodEntry*>& entries = Entries();
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i]->prototype == prototype) return int(i) + 1;
  if (!CacheSlot()) CacheSlot() = new PreviewCache();
  MethodEntry* entry = new MethodEntry();
  entry->prototype = prototype;
  entry->flag = flag;
  // The entry is in place before DefineSettings so that the method can fill it by its index.
  entries.push_back(entry);
  // The index is set before DefineSettings so that its calls to AddSettingInfo and AddPreset with
  // this index reach the entry just pushed.
  prototype->methodIndex = int(entries.size()) - 1;
  prototype->DefineSettings();
  // Runs after DefineSettings because the presets it chooses from only exist once DefineSettings
  // has added them.
  prototype->LoadCurrentPreset();
  return int(entries.size());
}

void UnregisterAll() {
  std::vector<MethodEntry*>& entries = Entries();
  while (!entries.empty()) {
    MethodEntry* entry = entries.back();
    entries.pop_back();
    // Presets and setting infos are owned pointers and are freed here; the prototype is only
    // referenced and is not deleted.
    entry->presets.DeleteAll();
    entry->infos.DeleteAll();
    delete entry;
  }
  delete CacheSlot();
  CacheSlot() = nullptr;
}

int GetMethodCount() {
  return int(Entries().size());
}

Filter* GetMethod(int index) {
  MethodEntry* e = Entry(index);
  return e ? e->prototype : nullptr;
}

int DefaultMethodIndex() {
  const std::vector<MethodEntry*>& entries = Entries();
  for (uint32_t code : kPreferredMethods)
    for (size_t i = entries.size(); i-- > 0;)
      if (entries[i]->prototype->GetTypeCode() == code) return int(i);
  // An empty registry gives -1, which GetMethod and CreateMethod treat as unknown.
  return int(entries.size()) - 1;
}

Filter* CreateMethod(int index) {
  // If the registry is empty the default is -1 again, so GetMethod answers null and no clone is
  // made.
  if (index == -1) index = DefaultMethodIndex();
  Filter* prototype = GetMethod(index);
  if (!prototype) return nullptr;
  Filter* f = prototype->Clone();
  if (f) f->LoadCurrentPreset();
  return f;
}

const DynList<FilterSettingInfo>* GetSettingInfos(int method) {
  MethodEntry* e = Entry(method);
  return e ? &e->infos : nullptr;
}

void AddSettingInfo(int method, const FilterSettingInfo& info) {
  if (MethodEntry* e = Entry(method)) e->infos.Add(new FilterSettingInfo(info));
}

std::vector<mgMethodPreset*> SelectPresets(int method, int32_t bits, int32_t mask) {
  std::vector<mgMethodPreset*> out;
  if (MethodEntry* e = Entry(method))
    for (mgMethodPreset* p : e->presets)
      if (((p->flags ^ bits) & mask) == 0) out.push_back(p);
  return out;
}

std::vector<mgMethodPreset*> ListedPresets(int method) {
  return SelectPresets(method, PresetListed, PresetListed);
}

mgMethodPreset* FindPreset(int method, const wxString& name, bool byDisplayName) {
  for (mgMethodPreset* p : ListedPresets(method))
    if ((byDisplayName ? p->GetDisplayName() : p->name) == name) return p;
  return nullptr;
}

mgMethodPreset* CurrentPreset(int method) {
  const std::vector<mgMethodPreset*> listed = ListedPresets(method);
  if (listed.empty()) return nullptr;
  const wxString selected = GetSelectedPresetName(method);
  if (!selected.empty())
    for (mgMethodPreset* p : listed)
      if (p->name == selected) return p;
  // An unset or stale selected name falls back to the first listed preset in definition order.
  return listed.front();
}

wxString GetSelectedPresetName(int method) {
  MethodEntry* e = Entry(method);
  return e ? e->selectedPreset : wxString();
}

void SetSelectedPresetName(int method, const wxString& name) {
  if (MethodEntry* e = Entry(method)) e->selectedPreset = name;
}

void AddPreset(int method, mgMethodPreset* preset, int position) {
  if (!preset) return;
  MethodEntry* e = Entry(method);
  if (!e) {
    delete preset;
    return;
  }
  // Any negative position, or one at or past the current count, appends to the end.
  if (position < 0 || position >= e->presets.GetCount())
    e->presets.Add(preset);
  else
    e->presets.InsertAt(position, preset);
}

PreviewCache* GetPreviewCache() {
  return CacheSlot();
}
