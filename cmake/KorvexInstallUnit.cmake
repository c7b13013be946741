# Install-time step of korvex_install_unit(): fills in one unit template with the
# prefix this install goes to and installs it 0644.
#   KORVEX_UNIT_TEMPLATE  the template, <name>.in
#   KORVEX_RUNTIME_DIR    the services' runtime folder
# The filled-in text waits in a folder of its own that mktemp makes 0700 in the
# sticky /tmp, whatever the umask: no other user can reach, swap or move it, as
# they could in a build tree made under a loose umask. The installed copy is made
# 0600 and then given its mode, and its folders are made 0755.

cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
string(REGEX REPLACE "/$" "" prefix "${prefix}")
set(KORVEX_LIBEXEC_DIR "${prefix}/libexec/korvexvpn")
cmake_path(GET KORVEX_UNIT_TEMPLATE STEM LAST_ONLY unit)

file(READ "${KORVEX_UNIT_TEMPLATE}" text)
string(CONFIGURE "${text}" text @ONLY)
execute_process(COMMAND mktemp -d /tmp/korvex-unit.XXXXXX OUTPUT_VARIABLE staging OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed)
if(failed OR NOT IS_DIRECTORY "${staging}")
  message(FATAL_ERROR "No private folder to write the unit ${unit} in")
endif()
file(WRITE "${staging}/${unit}" "${text}")
file(INSTALL DESTINATION "${prefix}/share/korvexvpn/systemd" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  FILES "${staging}/${unit}")
file(REMOVE_RECURSE "${staging}")
