# Script mode: writes OUT, a C++ file that pulls FILES in with the
# assembler's .incbin, so that megabytes of assets cost no compile time.
set(body "")
set(entries "")
set(i 0)
foreach(f IN LISTS FILES)
  file(RELATIVE_PATH rel ${BASE} ${f})
  set(sym "talvo_emb_${SYMBOL}_${i}")
  # The bytes' digest in the text: a changed file changes this file, so the
  # object is rebuilt and no compiler cache hands back the old bytes (neither
  # the build's dependencies nor a cache sees what .incbin reads).
  file(SHA256 ${f} digest)
  string(APPEND body "// ${rel}: sha256 ${digest}\n")
  string(APPEND body "__asm__(\".section .rodata\\n.global ${sym}\\n.hidden ${sym}\\n.balign 16\\n${sym}:\\n.incbin \\\"${f}\\\"\\n.global ${sym}_end\\n.hidden ${sym}_end\\n${sym}_end:\\n.byte 0\\n.previous\\n\");\n")
  string(APPEND body "extern \"C\" const char ${sym}[];\nextern \"C\" const char ${sym}_end[];\n")
  string(APPEND entries "    {\"${rel}\", std::string_view(${sym}, static_cast<std::size_t>(${sym}_end - ${sym}))},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.new "// Generated at build time; do not edit.\n#include \"common/embedded.hpp\"\n${body}\nnamespace talvo::embedded {\nconst std::vector<File>& ${SYMBOL}() {\n  static const std::vector<File> table = {\n${entries}  };\n  return table;\n}\n}  // namespace talvo::embedded\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
