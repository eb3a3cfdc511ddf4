# The program on the desktop: the icon built into the wizard, the desktop entry and the
# AppStream metadata (their texts translated from the interface catalogue), the manual pages,
# the install rules (GNU install folders below the prefix, nothing outside it), the Debian
# package (CPack) and the quick checks of all of these (CTest label "packaging").
include(GNUInstallDirs)
set(MAGNORA_DATA_DIR ${CMAKE_SOURCE_DIR}/data)
set(MAGNORA_DATA_OUT ${CMAKE_BINARY_DIR}/data)
# The AppStream component identifier: the maker's web domain reversed, with the program's name.
set(MAGNORA_APPSTREAM_ID example.korda_software.magnora)

# The wizard's window icon, from the same pictures the desktop shows.
foreach(size 48 128 256)
  magnora_embed_png("${MAGNORA_DATA_DIR}/icons/hicolor/${size}x${size}/apps/magnora.png"
    "${CMAKE_BINARY_DIR}/generated/app/programicon${size}.h" kProgramIcon${size}Png)
endforeach()

file(GLOB MAGNORA_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/i18n/translations/*.po)
add_custom_command(
  OUTPUT ${MAGNORA_DATA_OUT}/magnora.desktop ${MAGNORA_DATA_OUT}/magnora.metainfo.xml
  COMMAND ${Python3_EXECUTABLE} ${MAGNORA_DATA_DIR}/gen_desktop_files.py --out ${MAGNORA_DATA_OUT}
  DEPENDS ${MAGNORA_DATA_DIR}/gen_desktop_files.py ${MAGNORA_DATA_DIR}/magnora.desktop.in
          ${MAGNORA_DATA_DIR}/magnora.metainfo.xml.in ${CMAKE_SOURCE_DIR}/src/i18n/translations/gen_catalogue.py
          ${CMAKE_SOURCE_DIR}/src/i18n/translations/magnora.pot ${MAGNORA_PO_FILES}
  COMMENT "Writing the desktop entry and the AppStream metadata with their translations"
  VERBATIM)

# Manual pages and the package's change log are installed compressed, as Debian has them;
# -n keeps the name and time out of the archive, so the bytes depend on the text alone.
set(MAGNORA_GZIPPED)
foreach(file man/magnora.1 man/magnora-cli.1 debian/changelog)
  add_custom_command(
    OUTPUT ${MAGNORA_DATA_OUT}/${file}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MAGNORA_DATA_OUT}/man ${MAGNORA_DATA_OUT}/debian
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${MAGNORA_DATA_DIR}/${file} ${MAGNORA_DATA_OUT}/${file}.gz
    DEPENDS ${MAGNORA_DATA_DIR}/${file}
    VERBATIM)
  list(APPEND MAGNORA_GZIPPED ${MAGNORA_DATA_OUT}/${file}.gz)
endforeach()
add_custom_target(magnora_desktop_files ALL
  DEPENDS ${MAGNORA_DATA_OUT}/magnora.desktop ${MAGNORA_DATA_OUT}/magnora.metainfo.xml ${MAGNORA_GZIPPED})

# ---- Install ----
if(TARGET magnora)
  install(TARGETS magnora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET magnora-cli)
  install(TARGETS magnora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${MAGNORA_DATA_OUT}/magnora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Software centres find the metadata by the component identifier, so the installed file bears it.
install(FILES ${MAGNORA_DATA_OUT}/magnora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
  RENAME ${MAGNORA_APPSTREAM_ID}.metainfo.xml)
install(DIRECTORY ${MAGNORA_DATA_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${MAGNORA_DATA_OUT}/man/magnora.1.gz ${MAGNORA_DATA_OUT}/man/magnora-cli.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${MAGNORA_DATA_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/magnora)
install(FILES ${MAGNORA_DATA_OUT}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/magnora)

# ---- Debian package: cpack -G DEB in the build folder (scripts/package.sh does it all) ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME magnora)
set(CPACK_PACKAGE_VENDOR Korda)
set(CPACK_PACKAGE_CONTACT "Korda <support@korda-software.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo enlarger with a wizard and a command-line tool")
# Lines of the extended description stay within 80 columns; an empty line starts a paragraph.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Magnora enlarges one photograph at a time with high-quality resampling.\n"
  "A wizard leads from choosing an image, through a print or screen size\n"
  "with a live zoomable preview, to writing the new file. The command-line\n"
  "tool magnora-cli makes the same enlargements in scripts and batch work.\n"
  "\n"
  "Its two methods, Tessel (sharp edges, fine detail) and Tessel XL (noise\n"
  "and compression artifacts), keep the colour profile and the EXIF, IPTC\n"
  "and XMP metadata. It reads JPEG, PNG, TIFF, Targa, BMP and GIF and writes\n"
  "all of them but GIF.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION non-free/graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.korda-software.example/magnora)
# The libraries the binaries link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

# ---- Checks (quick; scripts/package.sh builds and checks the .deb) ----
add_test(NAME Packaging.DesktopEntry
  COMMAND desktop-file-validate ${MAGNORA_DATA_OUT}/magnora.desktop)
add_test(NAME Packaging.Metainfo
  COMMAND appstreamcli validate --no-net ${MAGNORA_DATA_OUT}/magnora.metainfo.xml)
add_test(NAME Packaging.InstallTree
  COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/install_tree.sh ${CMAKE_BINARY_DIR} ${MAGNORA_APPSTREAM_ID})
add_test(NAME Packaging.ManualCoversEveryOption
  COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/manual_options.sh $<TARGET_FILE:magnora-cli>
          ${MAGNORA_DATA_DIR}/man/magnora-cli.1)
add_test(NAME Packaging.ParallelBatch
  COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/parallel_batch.sh $<TARGET_FILE:magnora-cli>
          ${CMAKE_SOURCE_DIR}/tests/data/ladybird.jpg)
set_tests_properties(Packaging.DesktopEntry Packaging.Metainfo Packaging.InstallTree
  Packaging.ManualCoversEveryOption Packaging.ParallelBatch PROPERTIES LABELS packaging TIMEOUT 300)
if(TARGET magnora)
  # "Open with": the real program started with a file, in the C locale, without a generated
  # locale and with one.
  add_test(NAME WizardProgram.OpenWith
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/gui/with-xvfb.sh ${CMAKE_SOURCE_DIR}/tests/gui/openwith_smoke.sh
            $<TARGET_FILE:magnora> ${CMAKE_SOURCE_DIR}/tests/data/ladybird.jpg)
  set_tests_properties(WizardProgram.OpenWith PROPERTIES LABELS gui TIMEOUT 120)
endif()
