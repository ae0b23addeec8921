# Writes a C++ source holding the design templates, so that `zoza init` needs no data files at run
# time. Called with -DOUT=<file.cc> -DINPUTS=<a.yaml|b.yaml>.
set(body "// Generated from tools/designs by embed_designs.cmake; do not edit.\n")
string(APPEND body "#include \"tools/admin/design.h\"\n\nnamespace zoza::admin {\n\n")
string(APPEND body "std::string_view BuiltinDesignSource(std::string_view name) {\n")
string(REPLACE "|" ";" inputs "${INPUTS}")
foreach(in ${inputs})
  get_filename_component(name ${in} NAME_WE)
  file(READ ${in} content)
  string(APPEND body "  if (name == \"${name}\") return R\"zozadesign(${content})zozadesign\";\n")
endforeach()
string(APPEND body "  return {};\n}\n\n}  // namespace zoza::admin\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
