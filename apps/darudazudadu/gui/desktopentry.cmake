# Writes the desktop entry with the launcher's absolute path, quoted as the
# entry format wants it: inside double quotes a backslash escapes '"', '`',
# '$' and '\', string values escape '\' once more, and '%' is doubled since
# it starts a field code.

# z2_desktop_quote(TEXT OUT): TEXT as one quoted argument of an Exec line.
function(z2_desktop_quote text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  foreach(special "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" text "${text}")
  endforeach()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "%" "%%" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# z2_write_desktop_entry(TEMPLATE APP_DIR DESTINATION)
function(z2_write_desktop_entry template app_dir destination)
  z2_desktop_quote("${app_dir}/DarudaZudadu" Z2_DESKTOP_EXEC)
  # Icon is a plain string value: only '\' is escaped there.
  string(REPLACE "\\" "\\\\" Z2_DESKTOP_ICON "${app_dir}/share/img/zarn-logo.png")
  message(STATUS "Installing: ${destination}")
  configure_file("${template}" "${destination}" @ONLY)
endfunction()
