# Last install step: every folder between the prefix and a file this install wrote is
# 0755 whatever the umask was. A group- or world-writable folder there would let a
# local user swap the programs root runs (libexec/korvexvpn, the services installer);
# a tight umask would hide the app from every user but root. The prefix itself is
# only widened, as it may be a shared folder such as /usr/local.

cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
string(REGEX REPLACE "/$" "" prefix "$ENV{DESTDIR}${prefix}")

set(folders "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(PREPEND file "$ENV{DESTDIR}")
  cmake_path(GET file PARENT_PATH folder)
  cmake_path(IS_PREFIX prefix "${folder}" below)
  while(below AND NOT folder STREQUAL prefix)
    list(APPEND folders "${folder}")
    cmake_path(GET folder PARENT_PATH folder)
    cmake_path(IS_PREFIX prefix "${folder}" below)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
if(folders)
  file(CHMOD ${folders} DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

if(IS_DIRECTORY "${prefix}")
  execute_process(COMMAND chmod a+rx,u+w -- "${prefix}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Cannot make ${prefix} readable by everyone")
  endif()
endif()
