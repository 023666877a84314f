# embed_bytes(<input file> <output .cpp> <array name> <header>): writes a C++ source that
# defines the file's bytes as `const unsigned char <name>[]` and `const size_t <name>Size` in
# namespace oblanto, after including <header>, which declares them extern. Runs at configure
# time; the input is a configure dependency, so editing it regenerates the source on the next
# build.
function(embed_bytes input output name header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  file(READ ${input} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
  set(content "// Generated from ${input} by app/embed_bytes.cmake. Do not edit.\n#include \"${header}\"\n\nnamespace oblanto {\n\nconst unsigned char ${name}[] = {\n  ${bytes}\n};\nconst size_t ${name}Size = ${size};\n\n}  // namespace oblanto\n")
  file(CONFIGURE OUTPUT ${output} CONTENT "${content}" @ONLY)
endfunction()
