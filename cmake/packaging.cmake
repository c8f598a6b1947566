# Installation (cmake --install) and the Debian packages (cpack -G DEB); for
# Windows, the zip (windows-zip.cmake).
#
# Two components, which Debian ships as two packages:
#   tools (package sndtools)    the three tools in bin, their manual pages in
#                               man1 and sbk(5) in man5; in share/doc/sndtools
#                               the licence (as Debian's copyright file), the
#                               changelog and the bundled example;
#   dev (package sndtools-dev)  the C reader sbk.h in include, sbk.h(3) in
#                               man3; in share/doc/sndtools-dev the copyright
#                               file, the changelog and the reader's example
#                               program (examples/sbkcat.c).
# A plain cmake --install installs both.
# Included at the end of the top-level CMakeLists.txt, once every tool's
# target exists.

include(GNUInstallDirs)

# Directories made by the install are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-zip.cmake)
  return()
endif()

set(sndtools_dev_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME}-dev)

install(TARGETS bnkbuild bnkunpack pcmstrip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
# A stripped install (cpack, cmake --install --strip) also drops the
# compilers' .comment section, as Debian's own packaging does.
if(CMAKE_OBJCOPY)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  foreach(tool IN ITEMS bnkbuild bnkunpack pcmstrip)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${tool}\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"objcopy could not remove the .comment section of \${tool}\")
    endif()
  endforeach()
endif()" COMPONENT tools)
endif()

# ---- Manual pages ----------------------------------------------------------------
#
# Installed gzip-compressed, as Debian ships them; -n keeps the name and time
# out of the archive so that two builds give the same bytes.

option(SNDTOOLS_COMPRESS_MANUALS "Install the manual pages gzip-compressed" ON)
find_program(SNDTOOLS_GZIP gzip)

set(sndtools_manuals man1/bnkbuild.1 man1/bnkunpack.1 man1/pcmstrip.1 man3/sbk.h.3 man5/sbk.5)
set(sndtools_manual_outputs)
foreach(entry IN LISTS sndtools_manuals)
  get_filename_component(section_dir ${entry} DIRECTORY)
  get_filename_component(page ${entry} NAME)
  if(section_dir STREQUAL "man3")
    set(component dev)
  else()
    set(component tools)
  endif()
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(SNDTOOLS_COMPRESS_MANUALS AND SNDTOOLS_GZIP)
    set(copy ${PROJECT_BINARY_DIR}/man/${page})
    add_custom_command(
      OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${SNDTOOLS_GZIP} -9nf ${copy}
      DEPENDS ${source}
      COMMENT "Compressing manual page ${page}"
      VERBATIM)
    list(APPEND sndtools_manual_outputs ${copy}.gz)
    install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${section_dir} COMPONENT ${component})
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/${section_dir} COMPONENT ${component})
  endif()
endforeach()
# Each call of the C reader has its name in man3 as a link to sbk.h(3), so
# that `man sbk_find` shows it: the names the page's NAME section gives.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/sbk.h.3)
file(STRINGS ${PROJECT_SOURCE_DIR}/man/sbk.h.3 sndtools_reader_calls REGEX "^\\.Nm sbk_[a-z_]+")
set(sndtools_page_suffix "")
if(SNDTOOLS_COMPRESS_MANUALS AND SNDTOOLS_GZIP)
  set(sndtools_page_suffix ".gz")
endif()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man/links)
foreach(line IN LISTS sndtools_reader_calls)
  string(REGEX MATCH "sbk_[a-z_]+" call "${line}")
  set(link ${PROJECT_BINARY_DIR}/man/links/${call}.3${sndtools_page_suffix})
  file(CREATE_LINK sbk.h.3${sndtools_page_suffix} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
endforeach()

if(sndtools_manual_outputs)
  add_custom_target(manuals ALL DEPENDS ${sndtools_manual_outputs})
elseif(SNDTOOLS_COMPRESS_MANUALS)
  message(STATUS "gzip not found: the manual pages are installed uncompressed")
endif()

# ---- Changelog and examples ---------------------------------------------------------
#
# The changelog is kept by hand in Debian's format (cmake/debian/changelog),
# its first entry naming the project's version, and installed compressed as
# a native package's changelog.gz, once for each package. The tools' example
# is the command file and a note on making the VOC files it needs; the
# reader's is its example program.

set(sndtools_changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
if(SNDTOOLS_COMPRESS_MANUALS AND SNDTOOLS_GZIP)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${sndtools_changelog} ${PROJECT_BINARY_DIR}/doc/changelog
    COMMAND ${SNDTOOLS_GZIP} -9nf ${PROJECT_BINARY_DIR}/doc/changelog
    DEPENDS ${sndtools_changelog}
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  set(sndtools_changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
endif()
install(FILES ${sndtools_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
install(FILES ${sndtools_changelog} DESTINATION ${sndtools_dev_docdir} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/GAMESND.RSP ${PROJECT_SOURCE_DIR}/examples/README
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/examples/sbkcat.c DESTINATION ${sndtools_dev_docdir}/examples COMPONENT dev)

# The C reader, for the programs that load libraries: one header to copy in.
install(FILES ${PROJECT_SOURCE_DIR}/library_reader/sbk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# ---- Licence ---------------------------------------------------------------------
#
# Debian's machine-readable copyright file, made from LICENSE: the MIT licence
# is the one Debian calls Expat. Every line of the text is indented by one
# space and an empty line becomes " .".

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE sndtools_licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${sndtools_licence}")
set(sndtools_copyright_holder "${CMAKE_MATCH_1}")
string(FIND "${sndtools_licence}" "Permission is hereby granted" sndtools_grant)
string(SUBSTRING "${sndtools_licence}" ${sndtools_grant} -1 sndtools_licence)
string(REGEX REPLACE "\n+$" "" sndtools_licence "${sndtools_licence}")
string(REPLACE "\n" "\n " sndtools_licence "${sndtools_licence}")
string(REPLACE "\n \n" "\n .\n" sndtools_licence "${sndtools_licence}")
string(REPLACE "\n \n" "\n .\n" sndtools_licence "${sndtools_licence}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${sndtools_copyright_holder}
License: Expat
 ${sndtools_licence}
")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${sndtools_dev_docdir} COMPONENT dev)

# ---- Debian packages -------------------------------------------------------------

set(SNDTOOLS_MAINTAINER "sndtools maintainers <maintainers@users.noreply.c-seed-f97f0576.example>"
    CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")

set(CPACK_GENERATOR DEB)
# A Debian package links the C library dynamically (Debian's policy asks it,
# and lintian rejects a statically linked binary): cpack refuses to make one
# of a build whose tools are linked statically.
set(sndtools_package_check "")
if(sndtools_link_static)
  set(sndtools_package_check "if(CPACK_GENERATOR STREQUAL \"DEB\")
  message(FATAL_ERROR \"this build links the tools statically; a Debian package links the C library \"
                      \"dynamically: configure with -DSNDTOOLS_STATIC=OFF (or -DCMAKE_INSTALL_PREFIX=/usr)\")
endif()
")
endif()
# Each package's description gives its own summary as its first line: the
# project's one summary is left out of them.
file(WRITE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake "${sndtools_package_check}if(CPACK_GENERATOR STREQUAL \"DEB\")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The sndtools authors")
set(CPACK_PACKAGE_CONTACT ${SNDTOOLS_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SNDTOOLS_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${PROJECT_NAME}-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# A header, a manual page and a C source: the same on every architecture.
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE all)
# Why the package depends on libc6 alone, or on libstdc++6 too.
if(SNDTOOLS_STATIC_CXX_RUNTIME AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(sndtools_runtime_note "

The C++ runtime is linked into the tools: loading it as a shared library
would take longer than a conversion's whole work.")
else()
  set(sndtools_runtime_note "")
endif()
# The first line of each description is the package's summary.
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${PROJECT_DESCRIPTION}
Three small command-line tools for 8-bit digitised sound: two that keep
the conventions of DOS, and one of Unix conventions that reads what they make.

pcmstrip checks an 8-bit mono VOC file (one sound, in a block and any
continuation blocks), shows its format version and sample rate, and
writes the sound's bare samples to a raw file.

bnkbuild reads a DOS-style command file and packs the raw files it lists
into one sample library (.SBK): a header, a directory of names, offsets and
lengths, then the samples back to back.

bnkunpack lists and checks sample libraries, and unpacks them with a
command file from which bnkbuild makes the same library again.

Command files and paths written on DOS work unchanged: the backslash
separates directories, and letter case is matched for what exists.${sndtools_runtime_note}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "single-header C reader of the sample libraries sndtools makes
sbk.h reads the sample libraries (.SBK) that bnkbuild writes: it checks a
library's header and directory and finds a sample by name, in C89 with no
allocation, so that a program of any age can load its sounds. sbk.h(3)
describes it; the example sbkcat.c is a program built on it.")

# The libraries the tools link against, computed from the executables where
# dpkg-shlibdeps (and file, which CPack runs to find them) are at hand.
find_program(SNDTOOLS_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(SNDTOOLS_FILE file)
if(SNDTOOLS_DPKG_SHLIBDEPS AND SNDTOOLS_FILE)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
elseif(SNDTOOLS_STATIC_CXX_RUNTIME AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

include(CPack)
