# Install-time step of korvex_install_unit(): fills in one unit template with the
# prefix this install goes to and installs it 0644.
#   KORVEX_UNIT_TEMPLATE  the template, <name>.in
#   KORVEX_UNIT_STAGING   a folder of the build's for the filled-in text
#   KORVEX_RUNTIME_DIR    the services' runtime folder

cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
string(REGEX REPLACE "/$" "" prefix "${prefix}")
set(KORVEX_LIBEXEC_DIR "${prefix}/libexec/korvexvpn")
cmake_path(GET KORVEX_UNIT_TEMPLATE STEM LAST_ONLY unit)

file(READ "${KORVEX_UNIT_TEMPLATE}" text)
string(CONFIGURE "${text}" text @ONLY)
# Two installs at once (tests, to different prefixes) must not share a staged file.
string(RANDOM LENGTH 12 staged)
set(staged "${KORVEX_UNIT_STAGING}/${staged}")
file(WRITE "${staged}" "${text}")
file(INSTALL DESTINATION "${prefix}/share/korvexvpn/systemd" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES "${staged}" RENAME "${unit}")
file(REMOVE "${staged}")
