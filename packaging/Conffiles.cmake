# Run by cpack after installing into its staging folder, before it builds the
# package: every file the package puts under /etc is a configuration file, which
# dpkg keeps when the user has changed it.
file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/etc/*")
if(etc_files)
    list(SORT etc_files)
    set(conffiles "${CPACK_TOPLEVEL_DIRECTORY}/conffiles")
    list(TRANSFORM etc_files PREPEND "/")
    list(JOIN etc_files "\n" text)
    file(WRITE "${conffiles}" "${text}\n")
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${conffiles}")
endif()
