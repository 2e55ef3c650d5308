# Writes OUT, a C++ source defining shimTemplate() and pageTemplate() with the
# contents of SHIM and PAGE as raw string literals.
#   cmake -DSHIM=... -DPAGE=... -DOUT=... -P embed.cmake
set(delimiter "tonewick_script")
file(READ ${SHIM} shim)
file(READ ${PAGE} page)
foreach(text shim page)
  string(FIND "${${text}}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text} holds the raw-string delimiter")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "// Made by embed.cmake from shim.js and page.js; do not edit.
#include \"scripts.h\"

namespace tonewick {

std::string_view shimTemplate() noexcept {
  return R\"${delimiter}(${shim})${delimiter}\";
}

std::string_view pageTemplate() noexcept {
  return R\"${delimiter}(${page})${delimiter}\";
}

}  // namespace tonewick
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
