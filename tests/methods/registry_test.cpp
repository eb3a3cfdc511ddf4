#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/previewcache.h"
#include "methods/filter.h"
#include "methods/registry.h"

namespace {

const FilterSettingInfo kInfos[] = {
    {"Unsharp masking", SettingGroupSwitch, -1, 1, "nousm", "disable-unsharpmasking"},
    {"Intensity", SettingNumber, 0, 5, "in", "intensity"},
    {"Fine-tuning", SettingGroupHeading, -1, 1, "", ""},
    {"Use anti-aliasing", SettingCheckBox, 0, 1, "aa", "anti-aliasing"},
};

const mgBuiltInPreset kPresets[] = {
    {"Generic", {1, 1, 1, 0}, 0},
    {"Soft", {1, 2.5f, 1, 1}, 0x1},  // the switch is off
    {"Text", {0, 3, 1, 1}, 0},
};

// Stands in for a real method: two settings tables and a type code.
class FakeMethod : public Filter {
public:
  explicit FakeMethod(uint32_t code_) : code(code_) {}
  void DefineSettings() override { DefineFromTables(kInfos, 4, kPresets, 3); }
  uint32_t GetTypeCode() const override { return code; }
  float GetProgress() override { return 0.25f; }
  Filter* NewInstance() const override { return new FakeMethod(code); }
  bool Process(ImageAccessor*, const FloatRect&, ImageAccessor*, const IntRect&, RunContext*, bool, uint32_t) override {
    return false;
  }
  wxString GetName() const override { return "Fake"; }
  uint32_t code;
};

const uint32_t kTessel = MakeTypeCode('t', 's', 'e', 'l');
const uint32_t kTesselXl = MakeTypeCode('t', 's', 'x', 'l');

class RegistryTest : public ::testing::Test {
protected:
  void TearDown() override { UnregisterAll(); }
};

TEST_F(RegistryTest, RegistrationAssignsIndexesLoadsFirstPresetAndIgnoresRepeats) {
  FakeMethod a(kTessel), b(kTesselXl);
  EXPECT_EQ(GetPreviewCache(), nullptr);
  EXPECT_EQ(RegisterMethod(&a), 1);
  ASSERT_NE(GetPreviewCache(), nullptr);
  EXPECT_EQ(a.methodIndex, 0);
  EXPECT_EQ(RegisterMethod(&a), 1);  // already there: its index + 1, nothing added
  EXPECT_EQ(GetMethodCount(), 1);
  EXPECT_EQ(RegisterMethod(&b), 2);
  EXPECT_EQ(b.methodIndex, 1);
  EXPECT_EQ(GetMethod(1), &b);
  EXPECT_EQ(GetMethod(2), nullptr);

  ASSERT_EQ(GetSettingInfos(0)->GetCount(), 4);
  EXPECT_EQ(GetSettingInfos(0)->Item(1)->key, "in");
  EXPECT_EQ(GetSettingInfos(1)->GetCount(), 4);  // each method has its own list

  // The prototype carries the "Generic" values, with descriptions from the registry.
  ASSERT_EQ(a.GetValueCount(), 4);
  EXPECT_EQ(a.GetValue(1), 1.0f);
  EXPECT_EQ(a.values[3].info, GetSettingInfos(0)->Item(3));

  UnregisterAll();
  EXPECT_EQ(GetMethodCount(), 0);
  EXPECT_EQ(GetPreviewCache(), nullptr);
  EXPECT_EQ(GetSettingInfos(0), nullptr);
}

TEST_F(RegistryTest, BuiltInPresetsKeepTableOrderValuesAndStates) {
  FakeMethod a(kTessel);
  RegisterMethod(&a);
  const std::vector<mgMethodPreset*> listed = ListedPresets(0);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]->name, "Generic");
  EXPECT_EQ(listed[1]->name, "Soft");
  EXPECT_EQ(listed[1]->flags, PresetListed | PresetBuiltIn);
  EXPECT_EQ(listed[1]->GetValueState(0), 0);
  EXPECT_EQ(listed[1]->GetValue(0), 1.0f);  // switched off, value kept
  EXPECT_EQ(listed[1]->GetValueState(1), 1);
  EXPECT_EQ(listed[1]->GetValue(1), 2.5f);
}

TEST_F(RegistryTest, GetBoolNeedsStateAndIntegerPartOne) {
  FakeMethod a(kTessel);
  RegisterMethod(&a);
  struct Case {
    int32_t state;
    float value;
    bool expected;
  } cases[] = {
      {1, 1.0f, true},   {0, 1.0f, false},  {1, 1.7f, true}, {1, 2.0f, false},
      {1, 0.99f, false}, {1, -1.0f, false}, {7, 1.2f, true},
  };
  for (const Case& c : cases) {
    a.SetValue(0, c.state, c.value);
    EXPECT_EQ(a.GetBool("nousm"), c.expected) << c.state << " " << c.value;
  }
  EXPECT_FALSE(a.GetBool("nothere"));
}

TEST_F(RegistryTest, GetFloatAndIndexedAccessTolerateUnknownKeysAndIndexes) {
  FakeMethod a(kTessel);
  RegisterMethod(&a);
  EXPECT_EQ(a.GetFloat("in"), 1.0f);
  EXPECT_EQ(a.GetFloat("unknown"), 0.0f);
  a.SetValue(1, 0, 4.5f);
  EXPECT_EQ(a.GetFloat("in"), 4.5f);  // the value does not depend on the state
  EXPECT_EQ(a.GetValue(-1), 0.0f);
  EXPECT_EQ(a.GetValueState(4), 0);
  a.SetValue(4, 1, 9.0f);  // ignored
  a.SetValue(-1, 9.0f);
  EXPECT_EQ(a.GetValueCount(), 4);

  a.SetValue(1, 3.0f);  // value only: state kept
  EXPECT_EQ(a.GetValueState(1), 0);
  a.SetValueState(1, 1);  // state only: value kept
  EXPECT_EQ(a.GetValue(1), 3.0f);
  mgMethodSettingValue v(nullptr, 0, 0.5f);
  a.SetFrom(1, v);
  EXPECT_EQ(a.GetValueState(1), 0);
  EXPECT_EQ(a.GetValue(1), 0.5f);
}

TEST_F(RegistryTest, Hash32WorkedByHand) {
  EXPECT_EQ(Hash32(nullptr, 0), 0u);
  EXPECT_EQ(Hash32("", 0), 0u);
  // 1.0f is the word 0x3F800000: r = 4 ^ 0x3F800000 = 0x3F800004, rotated left by
  // (r + 19) mod 32 = 23 gives 0x021FC000.
  const float one = 1.0f;
  EXPECT_EQ(Hash32(&one, 4), 0x021FC000u);
  // One byte 5: r = 1 ^ 5 = 4, rotated left by 23 gives 0x02000000.
  const uint8_t five = 5;
  EXPECT_EQ(Hash32(&five, 1), 0x02000000u);
  // Five bytes: the word first, then the last byte on its own (the sum s now matters).
  const uint8_t bytes[5] = {0x00, 0x00, 0x80, 0x3F, 0x05};
  EXPECT_EQ(Hash32(bytes, 5), 0x05C5BF80u);
}

TEST_F(RegistryTest, FingerprintsFollowWhatTheMethodSees) {
  FakeMethod a(kTessel);
  RegisterMethod(&a);
  // Changes made to the first preset ("Generic": switch on, in 1, aa 0) and whether the method
  // sees them: a number switched off counts as 0, and so do the numbers of a group whose switch
  // is off; switches count as on or off, whatever their value.
  struct Change {
    int setting;
    int32_t state;
    float value;
  };
  struct Case {
    std::vector<Change> changes;
    bool same;
  } cases[] = {
      {{{1, 0, 1.0f}}, false},  // in off: 0 instead of 1
      {{{1, 1, 0.0f}}, false},  // in 0
      {{{1, 1, 1.5f}}, false},  // in 1.5
      {{{3, 0, 0.0f}}, true},   // aa off: it was off (value 0)
      {{{3, 1, 1.0f}}, false},  // aa on
      {{{3, 1, 1.5f}}, false},  // aa 1.5 is on as well
      {{{0, 1, 1.7f}}, true},   // the switch stays on
      {{{2, 0, 7.0f}}, true},   // a heading means nothing to the method
  };
  std::unique_ptr<Filter> plain(CreateMethod(0));
  const uint32_t generic = plain->SettingsFingerprint();
  for (const Case& c : cases) {
    std::unique_ptr<Filter> x(CreateMethod(0));
    for (const Change& change : c.changes) x->SetValue(change.setting, change.state, change.value);
    EXPECT_EQ(x->SettingsFingerprint() == generic, c.same) << c.changes[0].setting << " " << c.changes[0].state;
  }
  // A number switched off is the same as its neutral value; the same goes for every number of a
  // group whose switch is off, whatever their values.
  std::unique_ptr<Filter> off(CreateMethod(0)), zero(CreateMethod(0));
  off->SetValueState(1, 0);
  zero->SetValue(1, 1, 0.0f);
  EXPECT_EQ(off->SettingsFingerprint(), zero->SettingsFingerprint());
  EXPECT_EQ(off->GetEffective("in"), 0.0f);
  EXPECT_EQ(off->GetFloat("in"), 1.0f);  // the stored value stays
  std::unique_ptr<Filter> x(CreateMethod(0)), y(CreateMethod(0));
  x->SetValue(0, 0, 1.0f);
  y->SetValue(0, 1, 0.0f);
  y->SetValue(1, 1, 4.0f);
  EXPECT_EQ(x->SettingsFingerprint(), y->SettingsFingerprint());
  EXPECT_EQ(y->GetEffective("in"), 0.0f);
  // Two settings that trade places do not hash alike (off and on are not skipped).
  mgMethodSettings first, second;
  first.values.emplace_back(nullptr, 0, 5.0f);
  first.values.emplace_back(nullptr, 1, 5.0f);
  second.values.emplace_back(nullptr, 1, 5.0f);
  second.values.emplace_back(nullptr, 0, 5.0f);
  EXPECT_NE(first.SettingsFingerprint(), second.SettingsFingerprint());
  // The same values of another method are another render.
  std::unique_ptr<Filter> other(CreateMethod(0));
  other->methodIndex = 1;
  EXPECT_NE(other->SettingsFingerprint(), generic);

  // One value 1.0: h = rotl(0x021FC000, 11) + 666 = 0xFE000010 + 666.
  mgMethodSettings single;
  single.values.emplace_back(nullptr, 1, 1.0f);
  EXPECT_EQ(single.SettingsFingerprint(), 0xFE000010u + 666u);
  EXPECT_EQ(mgMethodSettings().SettingsFingerprint(), 0u);
}

TEST_F(RegistryTest, DefaultPrefersTesselXlThenTesselThenTheLastMethod) {
  EXPECT_EQ(DefaultMethodIndex(), -1);
  EXPECT_EQ(CreateMethod(-1), nullptr);
  FakeMethod other(MakeTypeCode('a', 'b', 'c', 'd')), other2(MakeTypeCode('x', 'y', 'z', 'w'));
  FakeMethod tessel(kTessel), xl(kTesselXl);
  RegisterMethod(&other);
  RegisterMethod(&other2);
  EXPECT_EQ(DefaultMethodIndex(), 1);  // nothing preferred: the last one
  RegisterMethod(&tessel);
  EXPECT_EQ(DefaultMethodIndex(), 2);
  RegisterMethod(&xl);
  EXPECT_EQ(DefaultMethodIndex(), 3);
  UnregisterAll();
  RegisterMethod(&tessel);
  RegisterMethod(&xl);
  EXPECT_EQ(DefaultMethodIndex(), 1);  // the application's order: Tessel XL is the default
  UnregisterAll();
  RegisterMethod(&xl);
  RegisterMethod(&tessel);
  EXPECT_EQ(DefaultMethodIndex(), 0);
}

TEST_F(RegistryTest, CreateMethodClonesTheMethodWithItsCurrentPreset) {
  FakeMethod tessel(kTessel), xl(kTesselXl);
  RegisterMethod(&tessel);
  RegisterMethod(&xl);
  tessel.SetValue(1, 4.0f);  // the prototype's own values are not copied
  std::unique_ptr<Filter> f(CreateMethod(0));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetTypeCode(), kTessel);
  EXPECT_EQ(f->methodIndex, 0);
  EXPECT_EQ(f->GetValue(1), 1.0f);

  SetSelectedPresetName(0, "Text");
  f.reset(CreateMethod(0));
  EXPECT_EQ(f->GetValue(1), 3.0f);
  SetSelectedPresetName(0, "Nothing of that name");
  EXPECT_EQ(CurrentPreset(0)->name, "Generic");

  f.reset(CreateMethod(-1));
  EXPECT_EQ(f->methodIndex, 1);
  EXPECT_EQ(CreateMethod(2), nullptr);
  EXPECT_EQ(CreateMethod(-2), nullptr);

  // The wizard's way of applying a preset: setting by setting.
  const mgMethodPreset* soft = FindPreset(1, "Soft");
  ASSERT_NE(soft, nullptr);
  for (int i = 0; i < f->GetValueCount(); ++i) f->SetFrom(i, soft->values[size_t(i)]);
  EXPECT_FALSE(f->GetBool("nousm"));
  EXPECT_EQ(f->GetFloat("in"), 2.5f);

  // Copying settings appends values and carries the method index.
  std::unique_ptr<Filter> copy(f->Clone());
  EXPECT_EQ(copy->GetValueCount(), 0);
  f->CopySettingsTo(*copy);
  EXPECT_EQ(copy->methodIndex, 1);
  EXPECT_EQ(copy->SettingsFingerprint(), f->SettingsFingerprint());
}

TEST_F(RegistryTest, PresetSelectionByFlagsNamesAndPosition) {
  FakeMethod a(kTessel);
  RegisterMethod(&a);
  mgMethodPreset* hidden = new mgMethodPreset(0, "Hidden");
  hidden->flags = 0;
  AddPreset(0, hidden, 0);
  mgMethodPreset* mine = new mgMethodPreset(0, "Mine");
  mine->flags = PresetListed;
  AddPreset(0, mine, 1);
  EXPECT_EQ(mine->GetValueCount(), 4);
  EXPECT_EQ(mine->GetValueState(2), 1);
  EXPECT_EQ(mine->GetValue(2), 0.0f);

  std::vector<mgMethodPreset*> listed = ListedPresets(0);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], mine);  // "Hidden" is first in the list but not listed
  EXPECT_EQ(CurrentPreset(0), mine);
  EXPECT_EQ(SelectPresets(0, 0, PresetListed).size(), 1u);
  EXPECT_EQ(SelectPresets(0, PresetListed, PresetListed | PresetBuiltIn).size(), 1u);
  EXPECT_EQ(SelectPresets(0, 0, 0).size(), 5u);

  EXPECT_EQ(FindPreset(0, "Text"), listed[3]);
  EXPECT_EQ(FindPreset(0, "Hidden"), nullptr);
  EXPECT_EQ(FindPreset(0, "text"), nullptr);
  EXPECT_EQ(FindPreset(0, "Mine", true), mine);  // not built in: compared untranslated
  EXPECT_EQ(FindPreset(0, "Generic", true), listed[1]);
  EXPECT_EQ(FindPreset(5, "Generic"), nullptr);
  EXPECT_TRUE(ListedPresets(5).empty());
  EXPECT_EQ(CurrentPreset(5), nullptr);

  AddPreset(7, new mgMethodPreset(7, "Nowhere"));  // unknown method: dropped, not leaked
}

}  // namespace
