# Turns the wizard's built-in pictures into C arrays at configure time, so the program carries
# them without reading any file at run time. A changed picture configures the build again.
function(magnora_embed_png png header symbol)
  file(READ "${png}" hex HEX)
  string(LENGTH "${hex}" length)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
  file(WRITE "${header}.tmp"
    "// Generated from ${png} by the build; do not edit.\n#pragma once\n"
    "static const unsigned char ${symbol}[] = {\n  ${bytes}\n};\n")
  file(COPY_FILE "${header}.tmp" "${header}" ONLY_IF_DIFFERENT)
  file(REMOVE "${header}.tmp")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${png}")
endfunction()

magnora_embed_png("${CMAKE_SOURCE_DIR}/src/app/resources/wizard.png"
  "${CMAKE_BINARY_DIR}/generated/app/wizardpicture.h" kWizardPicturePng)
magnora_embed_png("${CMAKE_SOURCE_DIR}/src/app/resources/about.png"
  "${CMAKE_BINARY_DIR}/generated/app/aboutbanner.h" kAboutBannerPng)
foreach(tool rotate_left rotate_right flip crop reset select pan)
  magnora_embed_png("${CMAKE_SOURCE_DIR}/src/app/resources/tool_${tool}.png"
    "${CMAKE_BINARY_DIR}/generated/app/tool_${tool}.h" kTool_${tool}_Png)
endforeach()
