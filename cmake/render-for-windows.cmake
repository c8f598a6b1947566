# Writes a file of the zip for Windows (cmake -P, from windows-zip.cmake):
#   -DKIND=text -DINPUT=file -DOUTPUT=file               the text with CR LF line ends
#   -DKIND=html -DMANDOC=mandoc -DINPUT=page -DOUTPUT=file a manual page as HTML
# A page's references to the project's other pages link to their HTML files;
# those to other programs' pages are left as text.

if(KIND STREQUAL "text")
  file(READ ${INPUT} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUTPUT}.part "${text}")
elseif(KIND STREQUAL "html")
  # mandoc takes the first form for a page that is a file of the directory it
  # runs in (man/), the second, empty, for any other.
  get_filename_component(pages ${INPUT} DIRECTORY)
  execute_process(
    COMMAND ${MANDOC} -T html -O "man=%N.html;" ${INPUT}
    WORKING_DIRECTORY ${pages}
    OUTPUT_VARIABLE html
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "mandoc could not render ${INPUT} (status ${status})")
  endif()
  string(REGEX REPLACE "<a class=\"Xr\" href=\"\">([^<]*)</a>" "<span class=\"Xr\">\\1</span>" html "${html}")
  file(WRITE ${OUTPUT}.part "${html}")
else()
  message(FATAL_ERROR "KIND must be text or html")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
