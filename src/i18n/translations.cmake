# Compiles the translator files (magnora.pot and one .po file per interface language) into
# the C++ tables of the catalogue. The generator also checks them: a translation that loses
# a placeholder of its key, an unsorted or doubled key, or a gap in a language that must be
# complete fails the build with a message naming the file and line.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(MAGNORA_I18N_DIR ${CMAKE_SOURCE_DIR}/src/i18n/translations)
set(MAGNORA_I18N_SCRIPT ${MAGNORA_I18N_DIR}/gen_catalogue.py)
set(MAGNORA_I18N_OUTPUT ${CMAKE_BINARY_DIR}/generated/i18n/catalogue.cpp)
# A language file added or removed is picked up when CMake runs again.
file(GLOB MAGNORA_I18N_FILES CONFIGURE_DEPENDS ${MAGNORA_I18N_DIR}/*.po)

add_custom_command(
  OUTPUT ${MAGNORA_I18N_OUTPUT}
  COMMAND ${Python3_EXECUTABLE} ${MAGNORA_I18N_SCRIPT} --dir ${MAGNORA_I18N_DIR} --out ${MAGNORA_I18N_OUTPUT}
  DEPENDS ${MAGNORA_I18N_SCRIPT} ${MAGNORA_I18N_DIR}/magnora.pot ${MAGNORA_I18N_FILES}
  COMMENT "Checking the translations and generating the catalogue tables"
  VERBATIM)

set(MAGNORA_GENERATED_SOURCES ${MAGNORA_I18N_OUTPUT})
