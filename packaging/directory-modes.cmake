# Included by the install script twice. install creates a missing
# directory with the installer's umask (CMake applies its default directory
# permissions to install(DIRECTORY) alone), so a package made under umask 077
# would hold directories no user can read, and one made under 002
# group-writable ones. Before the first file is installed, this notes which
# of the directories in pinpulse_install_dirs (relative to the prefix, with
# every parent up to it) do not exist yet; after the last, it makes those
# 0755. Directories that were there before are left as they were.
# (cpack, which stages the package under DESTDIR, still gives the .deb's own
# members the umask's modes: the package's deb target runs it under 022.)
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
if(NOT DEFINED pinpulse_created_dirs)
  set(pinpulse_created_dirs "")
  foreach(dir IN LISTS pinpulse_install_dirs)
    while(NOT dir STREQUAL "" AND NOT IS_ABSOLUTE "${dir}")
      if(NOT IS_DIRECTORY "${root}/${dir}")
        list(APPEND pinpulse_created_dirs "${root}/${dir}")
      endif()
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  # Under DESTDIR (a package's staging tree, as cpack's) the prefix and its
  # parents are the package's too, even where they exist already.
  set(dir "${CMAKE_INSTALL_PREFIX}")
  while(NOT dir STREQUAL "" AND NOT dir STREQUAL "/")
    if(NOT "$ENV{DESTDIR}" STREQUAL "" OR NOT IS_DIRECTORY "${dir}")
      list(APPEND pinpulse_created_dirs "$ENV{DESTDIR}${dir}")
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  list(REMOVE_DUPLICATES pinpulse_created_dirs)
else()
  foreach(dir IN LISTS pinpulse_created_dirs)
    execute_process(COMMAND chmod 0755 "${dir}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot make ${dir} 0755")
    endif()
  endforeach()
endif()
