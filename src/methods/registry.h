// The process-wide registry of resampling methods: the registered method prototypes in
// registration order (a method's index is its position), and per method its setting
// descriptions, its presets (owned) and its selected preset name. The preview cache is created
// with the first registration and destroyed by UnregisterAll.
//
// Built and torn down on the user-interface thread; working method objects made by
// CreateMethod are then read by the job's thread.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/string.h>

#include "methods/filter.h"
#include "util/ptrlist.h"

class PreviewCache;

// Registers a prototype (owned by the caller): gives it the next method index, lets it define
// its settings and presets, and loads its current preset into it. Answers the method's position
// counted from 1 (its index + 1); registering the same prototype again adds nothing and answers
// the same. The flag is recorded for the method.
int RegisterMethod(Filter* prototype, int flag = 0);
// Frees every method's presets and lists (last registered first), empties the registry and
// destroys the preview cache. The prototypes themselves stay with their owner.
void UnregisterAll();

int GetMethodCount();
// The registered prototype, or null for an index out of range.
Filter* GetMethod(int index);
// The preferred method: Tessel XL when registered, else Tessel, else the last registered
// method; -1 when none is.
int DefaultMethodIndex();
// A new working object of the method (-1: the default method) with its current preset loaded;
// the caller owns it. Null for an unknown index.
Filter* CreateMethod(int index = -1);

// The setting descriptions of a method, or null for an unknown index.
const DynList<FilterSettingInfo>* GetSettingInfos(int method);
// Appends a copy of a setting description to a method's list.
void AddSettingInfo(int method, const FilterSettingInfo& info);

// The presets of a method whose flags agree with `bits` on every bit of `mask`, in definition
// order. The registry keeps ownership.
std::vector<mgMethodPreset*> SelectPresets(int method, int32_t bits, int32_t mask);
// The presets shown to the user (flag PresetListed).
std::vector<mgMethodPreset*> ListedPresets(int method);
// The first listed preset with this name: the translated name when byDisplayName (built-in
// presets only; others compare their stored name), else the stored name. Null when none.
mgMethodPreset* FindPreset(int method, const wxString& name, bool byDisplayName = false);
// The listed preset named by the method's selected preset name, or the first listed preset
// when the name is empty or matches none. Null when the method has no listed preset.
mgMethodPreset* CurrentPreset(int method);
// The selected preset name of a method (empty in this program unless set).
wxString GetSelectedPresetName(int method);
void SetSelectedPresetName(int method, const wxString& name);
// Takes ownership of the preset and appends it (position -1) or inserts it at position. A
// preset for an unknown method is deleted.
void AddPreset(int method, mgMethodPreset* preset, int position = -1);

// The process-wide preview cache; null before the first registration and after UnregisterAll.
PreviewCache* GetPreviewCache();
