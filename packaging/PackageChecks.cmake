# Read by cpack before it installs anything: a Debian package installs under
# /usr, and files the build has written paths into (a systemd unit's ExecStart)
# must name the places the package puts things.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_LANCHAT_CONFIGURED_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR
        "This build is configured for ${CPACK_LANCHAT_CONFIGURED_PREFIX}; a Debian package "
        "installs under /usr. Make the package with `cmake --workflow --preset package`, or "
        "configure with -DCMAKE_INSTALL_PREFIX=/usr.")
endif()
