# Install-time step after the engines' group's files: makes the group and applies the
# TUN device rule at once, as a package's scripts would. Skipped for a staged
# install (DESTDIR), where nothing of this machine is the install's to change, and
# where the tools are missing; without root, KorvexServicesInstaller makes the group.

cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
string(REGEX REPLACE "/$" "" prefix "${prefix}")

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  message(STATUS "Not root: the group korvex-engine is made when the services are installed")
  return()
endif()

find_program(KORVEX_SYSUSERS systemd-sysusers PATHS /usr/bin /bin NO_DEFAULT_PATH)
if(KORVEX_SYSUSERS)
  execute_process(COMMAND "${KORVEX_SYSUSERS}" "${prefix}/lib/sysusers.d/korvexvpn.conf" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "systemd-sysusers could not make the group korvex-engine")
  endif()
endif()

# udev takes the rule on its next event for the device; without udevd running
# there is nothing to tell.
find_program(KORVEX_UDEVADM udevadm PATHS /usr/bin /bin /usr/sbin /sbin NO_DEFAULT_PATH)
if(KORVEX_UDEVADM AND EXISTS /run/udev/control)
  execute_process(COMMAND "${KORVEX_UDEVADM}" control --reload RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND "${KORVEX_UDEVADM}" trigger --action=add --subsystem-match=misc --sysname-match=tun
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(WARNING "udevadm could not apply the rule for /dev/net/tun; it applies at the next boot")
  endif()
endif()
