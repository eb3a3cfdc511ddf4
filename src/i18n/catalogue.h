// The built-in translation tables. They are generated at build time from the translator
// files in i18n/translations (magnora.pot and one .po file per language) by
// gen_catalogue.py; the program reads no catalogue file at run time.
#pragma once

// One interface language: its locale code, the name shown in the language list (UTF-8)
// and its English name, the fallback when the shown name cannot be converted.
struct CatalogueLanguage {
  const char* code;
  const char* name;
  const char* englishName;
};

constexpr int kCatalogueLanguageCount = 23;

// Number of keys (English texts) in the catalogue.
extern const unsigned kCatalogueKeyCount;

// The language table, language 0 (English) first.
extern const CatalogueLanguage kCatalogueLanguages[kCatalogueLanguageCount];

// kCatalogueLanguageCount x kCatalogueKeyCount UTF-8 texts, language by language:
// entry [language * kCatalogueKeyCount + key]. Language 0 holds the keys themselves, in
// ascending order with ASCII letters compared lower-cased; the other languages hold the
// translation of the key at the same position, or null when there is none.
extern const char* const* const kCatalogueTable;
