// The compiled catalogue as a whole: how complete each language is (printed), the languages
// that must be complete, and the build-time check of the translator files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "i18n/catalogue.h"
#include "support/testenv.h"

namespace {

int TranslatedCount(int language) {
  int count = 0;
  for (unsigned i = 0; i < kCatalogueKeyCount; ++i)
    if (kCatalogueTable[language * kCatalogueKeyCount + i]) ++count;
  return count;
}

TEST(CatalogueTest, CoveragePerLanguage) {
  std::printf("Translated keys per language (%u keys):\n", kCatalogueKeyCount);
  for (int language = 0; language < kCatalogueLanguageCount; ++language) {
    const int count = TranslatedCount(language);
    std::printf("  %2d %-6s %-24s %4d / %u  %6.2f %%\n", language, kCatalogueLanguages[language].code,
                kCatalogueLanguages[language].englishName, count, kCatalogueKeyCount,
                100.0 * count / kCatalogueKeyCount);
  }
  for (const char* code : {"en_GB", "de_DE", "it_IT", "ja_JP", "pt_BR", "sv_SE"}) {
    int language = 0;
    while (language < kCatalogueLanguageCount && std::string(kCatalogueLanguages[language].code) != code) ++language;
    ASSERT_LT(language, kCatalogueLanguageCount) << code;
    EXPECT_EQ(TranslatedCount(language), static_cast<int>(kCatalogueKeyCount)) << code << " is not complete";
  }
}

// The generator run on small translator files: the build must stop on every broken one.
class GeneratorCheckTest : public ::testing::Test {
protected:
  std::string dir = TestTempRoot() + "/catalogue";

  void SetUp() override { ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0); }

  static std::string Entry(const std::string& id, const std::string& str) {
    return "msgid \"" + id + "\"\nmsgstr \"" + str + "\"\n\n";
  }

  void Write(const std::string& name, const std::string& body, const char* language) const {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n";
    if (language) out << "\"Language: " << language << "\\n\"\n";
    out << "\n" << body;
  }

  // Runs the check over a template and one language file; answers its exit status and
  // keeps what it reported in `errors`.
  int Check(const std::string& keys, const std::string& translations) {
    Write("magnora.pot", keys, nullptr);
    Write("xx.po", translations, "xx");
    // The source tree is the test data folder's grandparent (the folder need not exist).
    std::string source = MAGNORA_TEST_DATA;
    source.erase(source.rfind("/tests/data"));
    const std::string script = source + "/src/i18n/translations/gen_catalogue.py";
    const std::string command = "python3 '" + script + "' --check --pot '" + dir + "/magnora.pot' '" + dir +
                                "/xx.po' 2>'" + dir + "/errors.txt'";
    const int status = std::system(command.c_str());
    std::ifstream in(dir + "/errors.txt");
    errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status;
  }

  std::string errors;
};

TEST_F(GeneratorCheckTest, ChecksPlaceholdersKeysAndEncoding) {
  const std::string keys = Entry("A %s b", "") + Entry("Line one\\nline two", "") + Entry("Padded ", "") +
                           Entry("Step %d of %d", "") + Entry("Two %s %s", "");
  // Faithful translations pass, numbered arguments in another order included.
  ASSERT_EQ(Check(keys, Entry("A %s b", "Ein %s B") + Entry("Line one\\nline two", "Eins\\nzwei") +
                            Entry("Padded ", "Gepolstert ") + Entry("Step %d of %d", "Schritt %d von %d") +
                            Entry("Two %s %s", "%2$s zwei %1$s")),
            0)
      << errors;
  ASSERT_EQ(Check(keys, ""), 0) << errors;  // a language without any translation yet

  struct Case {
    const char* what;
    std::string keys;
    std::string translations;
    const char* message;  // part of the error the build shows
  } const cases[] = {
      {"placeholder dropped", keys, Entry("A %s b", "A b"), "placeholders"},
      {"placeholder added", keys, Entry("Padded ", "%d "), "placeholders"},
      {"placeholder type changed", keys, Entry("Step %d of %d", "Schritt %s von %d"), "placeholders"},
      {"numbered arguments with a gap", keys, Entry("Two %s %s", "%1$s %3$s"), "without gaps"},
      {"numbered and plain mixed", keys, Entry("Two %s %s", "%1$s %s"), "mixed"},
      {"stray percent sign", keys, Entry("A %s b", "%s 50%"), "stray"},
      {"line break lost", keys, Entry("Line one\\nline two", "Eins zwei"), "line break"},
      {"trailing blank lost", keys, Entry("Padded ", "Gepolstert"), "trailing blank"},
      {"mnemonic added", keys, Entry("Padded ", "&Gepolstert "), "'&'"},
      {"not a key", keys, Entry("Stale", "Alt"), "not a key"},
      {"key twice in a language", keys, Entry("A %s b", "A %s") + Entry("A %s b", "B %s"), "twice"},
      {"keys out of order", Entry("b", "") + Entry("A", ""), "", "out of order"},
      {"keys differing only in case", Entry("Cancel", "") + Entry("cancel", ""), "", "duplicates"},
      {"key not ASCII",
       Entry("Gr\xC3\xB6\xC3\x9F"
             "e",
             ""),
       "", "ASCII"},
      {"translation not UTF-8", keys, Entry("A %s b", "\xC3\x28 %s"), "UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(Check(c.keys, c.translations), 0) << c.what;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.what << ":\n" << errors;
  }
}

}  // namespace
