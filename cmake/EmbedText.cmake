# Writes a C++ source that holds text files as string constants (cmake -P).
#   -DOUT=<file.cpp> -DHEADER=<include line target> "-DENTRIES=<function>=<path>;..."
# Each <function> becomes `std::string_view <function>()` in namespace pelora::embedded.
set(body "// Generated from the files named below. Do not edit.\n#include \"${HEADER}\"\n\nnamespace pelora::embedded {\n")
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} fn)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${entry}" ${start} -1 path)
  file(READ "${path}" content HEX)
  string(LENGTH "${content}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
  string(APPEND body "\n// ${path}\nstd::string_view ${fn}() {\n  static constexpr char data[] = {${bytes} 0};\n  return {data, ${size}};\n}\n")
endforeach()
string(APPEND body "\n}  // namespace pelora::embedded\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
