# What `cmake --install` lays under the prefix besides the two programs (installed with their
# targets): the bundled files a first start copies into a new working folder, the desktop
# entry and icon, the folder watcher's systemd user units, and the manual pages.

install(FILES ${PROJECT_SOURCE_DIR}/assets/header.pdf
              ${PROJECT_SOURCE_DIR}/assets/QUIRELINEHLP.html
              ${PROJECT_SOURCE_DIR}/assets/sample-report.pdf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quireline)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/Templates
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quireline)

install(FILES ${PROJECT_SOURCE_DIR}/assets/quireline.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/images/quireline.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The folder watcher's systemd user units (quireline-burst --watch), where systemd looks for
# the units of packages.
install(FILES ${PROJECT_SOURCE_DIR}/assets/systemd/quireline-watch@.service
              ${PROJECT_SOURCE_DIR}/assets/systemd/quireline-watch.service
        DESTINATION lib/systemd/user)

# Manual pages, compressed as Debian keeps them. The page of quireline-burst takes its option
# list from the program's --help text.
set(man_dir ${PROJECT_BINARY_DIR}/man)
set(man_pages "")
if(TARGET quireline-burst)
  add_custom_command(
    OUTPUT ${man_dir}/quireline-burst.1
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:quireline-burst>
            -DTEMPLATE=${PROJECT_SOURCE_DIR}/docs/man/quireline-burst.1.in
            -DOUTPUT=${man_dir}/quireline-burst.1 -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS quireline-burst ${PROJECT_SOURCE_DIR}/docs/man/quireline-burst.1.in
            ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Writing the manual page of quireline-burst"
    VERBATIM)
  list(APPEND man_pages quireline-burst.1)
endif()
if(TARGET quireline)
  set(VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/quireline.1.in ${man_dir}/quireline.1 @ONLY)
  list(APPEND man_pages quireline.1)
endif()
set(man_gz "")
foreach(page IN LISTS man_pages)
  add_custom_command(
    OUTPUT ${man_dir}/${page}.gz
    COMMAND gzip -9nf -k ${page}
    DEPENDS ${man_dir}/${page}
    WORKING_DIRECTORY ${man_dir}
    VERBATIM)
  list(APPEND man_gz ${man_dir}/${page}.gz)
endforeach()
add_custom_target(quireline_manpages ALL DEPENDS ${man_gz})
install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's copyright (Debian's machine-readable format) and its changelog, compressed.
set(doc_dir ${PROJECT_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${doc_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${doc_dir}/changelog @ONLY)
add_custom_command(
  OUTPUT ${doc_dir}/changelog.gz
  COMMAND gzip -9nf -k changelog
  DEPENDS ${doc_dir}/changelog
  WORKING_DIRECTORY ${doc_dir}
  VERBATIM)
add_custom_target(quireline_changelog ALL DEPENDS ${doc_dir}/changelog.gz)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quireline)
