# Installation (cmake --install) and the Debian package (cpack -G DEB); for
# Windows, the zip (windows-zip.cmake).
#
# Installs both tools into bin, their manual pages into man1 and man5, and
# into the documentation directory the licence (as Debian's copyright file),
# the changelog and the bundled example; the package also carries lintian's
# overrides for it.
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

install(TARGETS bnkbuild bnkunpack pcmstrip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
endif()")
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
    install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${section_dir})
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/${section_dir})
  endif()
endforeach()
if(sndtools_manual_outputs)
  add_custom_target(manuals ALL DEPENDS ${sndtools_manual_outputs})
elseif(SNDTOOLS_COMPRESS_MANUALS)
  message(STATUS "gzip not found: the manual pages are installed uncompressed")
endif()

# ---- Changelog, example and lintian's overrides -----------------------------------
#
# The changelog is kept by hand in Debian's format (cmake/debian/changelog),
# its first entry naming the project's version, and installed compressed as
# a native package's changelog.gz. The example is the command file and a note
# on making the VOC files it needs.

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
  install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${sndtools_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/examples/GAMESND.RSP ${PROJECT_SOURCE_DIR}/examples/README
              ${PROJECT_SOURCE_DIR}/examples/sbkcat.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The C reader, for the programs that load libraries: one header to copy in.
install(FILES ${PROJECT_SOURCE_DIR}/library_reader/sbk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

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
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- Debian package --------------------------------------------------------------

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
                      \"dynamically: configure with -DSNDTOOLS_STATIC=OFF\")
endif()
")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake "${sndtools_package_check}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The sndtools authors")
set(CPACK_PACKAGE_CONTACT ${SNDTOOLS_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SNDTOOLS_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Why the package depends on libc6 alone, or on libstdc++6 too.
if(SNDTOOLS_STATIC_CXX_RUNTIME AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(sndtools_runtime_note "

The C++ runtime is linked into the tools: loading it as a shared library
would take longer than a conversion's whole work.")
else()
  set(sndtools_runtime_note "")
endif()
# The first line of the control field is the summary, which CPack adds.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Three small command-line tools for 8-bit digitised sound: two that keep
the conventions of DOS, and one of Unix conventions that reads what they make.

pcmstrip checks a single-block 8-bit mono VOC file, shows its format
version and sample rate, and writes the block's bare samples to a raw file.

bnkbuild reads a DOS-style command file and packs the raw files it lists
into one sample library (.SBK): a header, a directory of names, offsets and
lengths, then the samples back to back.

bnkunpack lists and checks sample libraries, and unpacks them with a
command file from which bnkbuild makes the same library again.

Command files and paths written on DOS work unchanged: the backslash
separates directories, and letter case is matched for what exists.${sndtools_runtime_note}")

# The libraries the tools link against, computed from the executables where
# dpkg-shlibdeps (and file, which CPack runs to find them) are at hand.
find_program(SNDTOOLS_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(SNDTOOLS_FILE file)
if(SNDTOOLS_DPKG_SHLIBDEPS AND SNDTOOLS_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(SNDTOOLS_STATIC_CXX_RUNTIME AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

include(CPack)
