# How the install lays out the root services: their systemd units, the engines' group,
# and modes that do not depend on the installing shell's umask.

# Folders the install makes are never wider than 0755; KorvexInstallModes.cmake,
# run last, widens those a tight umask left narrower.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The component of everything the root services need; an install of it alone is
# what a test runs the service from.
set(KORVEX_SERVICES_COMPONENT services)

# korvex_install_unit(TEMPLATE): the unit, written at install time with the install's
# own prefix (ExecStart names the program there), into share/korvexvpn/systemd where
# KorvexServicesInstaller and scripts/install-services take it from.
function(korvex_install_unit template)
  install(CODE "set(KORVEX_UNIT_TEMPLATE \"${template}\")
set(KORVEX_RUNTIME_DIR \"${KORVEX_RUNTIME_DIR}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/KorvexInstallUnit.cmake\")"
    COMPONENT ${KORVEX_SERVICES_COMPONENT})
endfunction()
