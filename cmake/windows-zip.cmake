# Installation and the zip for Windows (cpack -G ZIP, this build's one
# generator): sndtools-VERSION-win64.zip, laid out for a Windows user. Its
# folder sndtools-VERSION-win64 holds
#   bnkbuild.exe, bnkunpack.exe, pcmstrip.exe   stripped in a Release build
#   README.txt, LICENSE.txt                     docs/windows-readme.txt and LICENSE, CR LF
#   examples\GAMESND.RSP, examples\README.txt   the bundled example and its guide for Windows
#                                               (docs/windows-examples-readme.txt), CR LF
#   examples\sbkcat.c, include\sbk.h            the C reader and its example
#   manual\<page>.html                          every page of man/, rendered
# The manual pages are rendered at build time with mandoc, which the zip
# cannot do without: where it is missing, installing (and so cpack) fails and
# says so. Included by packaging.cmake.

install(TARGETS bnkbuild bnkunpack pcmstrip RUNTIME DESTINATION .)

set(sndtools_windows_dir ${PROJECT_BINARY_DIR}/windows)
set(sndtools_render ${CMAKE_CURRENT_LIST_DIR}/render-for-windows.cmake)
set(sndtools_windows_files)

# Text files: CR LF line ends, and a .txt name that a double click opens.
foreach(entry IN ITEMS "docs/windows-readme.txt README.txt" "LICENSE LICENSE.txt"
                      "docs/windows-examples-readme.txt examples/README.txt")
  separate_arguments(entry)
  list(GET entry 0 source)
  list(GET entry 1 target)
  set(output ${sndtools_windows_dir}/${target})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DKIND=text -DINPUT=${PROJECT_SOURCE_DIR}/${source} -DOUTPUT=${output}
            -P ${sndtools_render}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${sndtools_render}
    COMMENT "Writing ${target} for Windows"
    VERBATIM)
  list(APPEND sndtools_windows_files ${output})
  get_filename_component(target_dir ${target} DIRECTORY)
  install(FILES ${output} DESTINATION ./${target_dir})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/GAMESND.RSP ${PROJECT_SOURCE_DIR}/examples/sbkcat.c
        DESTINATION examples)
install(FILES ${PROJECT_SOURCE_DIR}/library_reader/sbk.h DESTINATION include)

# The manual pages as HTML, linking to each other.
find_program(SNDTOOLS_MANDOC mandoc)
file(GLOB sndtools_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-9])
if(SNDTOOLS_MANDOC)
  foreach(page IN LISTS sndtools_pages)
    get_filename_component(name ${page} NAME_WLE)
    set(output ${sndtools_windows_dir}/manual/${name}.html)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DKIND=html -DMANDOC=${SNDTOOLS_MANDOC} -DINPUT=${page} -DOUTPUT=${output}
              -P ${sndtools_render}
      DEPENDS ${page} ${sndtools_render}
      COMMENT "Rendering ${name}.html"
      VERBATIM)
    list(APPEND sndtools_windows_files ${output})
    install(FILES ${output} DESTINATION manual)
  endforeach()
else()
  message(STATUS "mandoc not found: the zip for Windows cannot be made (its manual pages are rendered with it)")
  install(CODE "message(FATAL_ERROR \"The zip's manual pages are rendered with mandoc, which was not found: \"
                \"install it (apt-get install mandoc) and configure this build again.\")")
endif()
add_custom_target(windows_files ALL DEPENDS ${sndtools_windows_files})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The sndtools authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)
