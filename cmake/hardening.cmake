# The hardening a distribution expects of the executables it ships, on by
# default in every build but those with a sanitizer (SNDTOOLS_SANITIZE,
# SNDTOOLS_FUZZ or -fsanitize= in the flags given: the sanitizers do not see
# through source fortification, and their builds are for finding faults, not
# for shipping):
#   ELF:     _FORTIFY_SOURCE=3 where optimised, -fstack-protector-strong,
#            -fstack-clash-protection, -fcf-protection, PIE, -z relro, -z now;
#   Windows: -fstack-protector-strong (libssp, linked in statically),
#            --dynamicbase, --nxcompat, --high-entropy-va.
# Flags passed in (CFLAGS, CXXFLAGS and LDFLAGS, CMAKE_C_FLAGS[_<CONFIG>],
# CMAKE_CXX_FLAGS[_<CONFIG>] and CMAKE_EXE_LINKER_FLAGS[_<CONFIG>]) decide
# for themselves: a kind of hardening they set or unset in any form is left
# to them, so a distribution's own _FORTIFY_SOURCE never meets a second
# definition (which -Werror would make an error) and its -fno-... is never
# overridden.
# Included by the top-level CMakeLists.txt before any target is made.

option(SNDTOOLS_HARDEN "Build with the hardening flags distributions use" ON)
if(NOT SNDTOOLS_HARDEN)
  message(STATUS "Hardening: off (SNDTOOLS_HARDEN=OFF)")
  return()
elseif(sndtools_sanitized)
  message(STATUS "Hardening: off (a sanitizer build)")
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

string(TOUPPER "${CMAKE_BUILD_TYPE}" sndtools_config)
# C, which a target may enable later, counts too.
set(sndtools_given_compile "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${sndtools_config}} $ENV{CFLAGS}
    ${CMAKE_C_FLAGS} ${CMAKE_C_FLAGS_${sndtools_config}}")
set(sndtools_given_link "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${sndtools_config}}")
set(sndtools_hardening)
set(sndtools_hardening_given)

# sndtools_harden(KIND PATTERN COMPILE|LINK|BOTH FLAG): FLAG is added unless
# the flags passed in match PATTERN (they then decide KIND) or the compiler
# or linker does not take it.
function(sndtools_harden kind pattern where flag)
  if(where STREQUAL "LINK")
    set(given "${sndtools_given_link}")
  else()
    set(given "${sndtools_given_compile} ${sndtools_given_link}")
  endif()
  if(given MATCHES "${pattern}")
    list(APPEND sndtools_hardening_given ${kind})
    set(sndtools_hardening_given "${sndtools_hardening_given}" PARENT_SCOPE)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "SNDTOOLS_HAS${flag}" works)
  if(where STREQUAL "LINK")
    check_linker_flag(CXX ${flag} ${works})
  else()
    check_cxx_compiler_flag(${flag} ${works})
  endif()
  if(NOT ${works})
    return()
  endif()
  if(NOT where STREQUAL "LINK")
    add_compile_options(${flag})
  endif()
  if(NOT where STREQUAL "COMPILE")
    add_link_options(${flag})
  endif()
  list(APPEND sndtools_hardening ${flag})
  set(sndtools_hardening "${sndtools_hardening}" PARENT_SCOPE)
endfunction()

# The stack protector's check routine is linked in on MinGW (libssp) only
# where the link sees the flag too.
sndtools_harden(stack-protector "-f(no-)?stack-protector" BOTH -fstack-protector-strong)

if(WIN32)
  foreach(flag IN ITEMS dynamicbase nxcompat high-entropy-va)
    sndtools_harden(${flag} "${flag}" LINK -Wl,--${flag})
  endforeach()
else()
  sndtools_harden(stack-clash "-f(no-)?stack-clash-protection" COMPILE -fstack-clash-protection)
  sndtools_harden(cf-protection "-fcf-protection" COMPILE -fcf-protection)
  sndtools_harden(relro "-z[ ,]*(no)?relro" LINK -Wl,-z,relro)
  sndtools_harden(now "-z[ ,]*(now|lazy)" LINK -Wl,-z,now)

  if("${sndtools_given_compile} ${sndtools_given_link}" MATCHES "-(f)?no-(pie|PIE)")
    list(APPEND sndtools_hardening_given pie)
  else()
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    list(APPEND sndtools_hardening pie)
  endif()

  # Fortification needs the optimiser, which Debug builds go without; a
  # compiler that defines _FORTIFY_SOURCE itself when optimising keeps its own.
  if(sndtools_given_compile MATCHES "_FORTIFY_SOURCE")
    list(APPEND sndtools_hardening_given fortify)
  else()
    set(CMAKE_REQUIRED_FLAGS -O2)
    check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE
#error the compiler defines _FORTIFY_SOURCE itself
#endif
int main() { return 0; }" SNDTOOLS_FORTIFY_NOT_PREDEFINED)
    unset(CMAKE_REQUIRED_FLAGS)
    if(SNDTOOLS_FORTIFY_NOT_PREDEFINED)
      add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=3>)
      list(APPEND sndtools_hardening _FORTIFY_SOURCE=3)
    else()
      list(APPEND sndtools_hardening_given fortify)
    endif()
  endif()
endif()

list(JOIN sndtools_hardening " " sndtools_hardening)
message(STATUS "Hardening: ${sndtools_hardening}")
if(sndtools_hardening_given)
  list(JOIN sndtools_hardening_given ", " sndtools_hardening_given)
  message(STATUS "Hardening left to the flags given: ${sndtools_hardening_given}")
endif()
