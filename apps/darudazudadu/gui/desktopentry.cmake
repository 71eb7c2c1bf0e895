# Writes the desktop entry with the launcher's absolute path. A path with
# a character that the entry format reserves is quoted as the format wants
# it: inside double quotes a backslash escapes '"', '`', '$' and '\', and
# string values escape '\' once more. A plain path stays unquoted, since
# some openers split the Exec line on blanks and keep quotes as they are.
# '%' is doubled either way: it starts a field code.

# z2_desktop_exec_argument(TEXT OUT): TEXT as one argument of an Exec line.
function(z2_desktop_exec_argument text out)
  set(reserved FALSE)
  foreach(code 32 9 10 34 39 92 62 60 126 124 38 59 36 42 63 35 40 41 96)
    string(ASCII ${code} character)
    string(FIND "${text}" "${character}" at)
    if(NOT at EQUAL -1)
      set(reserved TRUE)
    endif()
  endforeach()
  if(reserved)
    string(REPLACE "\\" "\\\\" text "${text}")
    foreach(special "\"" "`" "$")
      string(REPLACE "${special}" "\\${special}" text "${text}")
    endforeach()
    string(REPLACE "\\" "\\\\" text "${text}")
    set(text "\"${text}\"")
  endif()
  string(REPLACE "%" "%%" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# z2_write_desktop_entry(TEMPLATE APP_DIR DESTINATION)
function(z2_write_desktop_entry template app_dir destination)
  z2_desktop_exec_argument("${app_dir}/DarudaZudadu" Z2_DESKTOP_EXEC)
  # Icon is a plain string value: only '\' is escaped there.
  string(REPLACE "\\" "\\\\" Z2_DESKTOP_ICON "${app_dir}/share/img/zarn-logo.png")
  message(STATUS "Installing: ${destination}")
  configure_file("${template}" "${destination}" @ONLY)
endfunction()
