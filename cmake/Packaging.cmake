# The Debian package: `cpack -G DEB` in the build folder writes quireline_<version>_<arch>.deb.
# The libraries the programs link come from dpkg-shlibdeps (package dpkg-dev); what Qt and the
# credential store load at run time, which dpkg-shlibdeps cannot see, is named here.

set(CPACK_PACKAGE_NAME quireline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quireline")
set(CPACK_PACKAGE_CONTACT "${QUIRELINE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "burst a tagged PDF report into one PDF per recipient and mail each")
# Lines of at most 80 columns, as Debian's description format asks.
set(CPACK_PACKAGE_DESCRIPTION
    "Quireline reads the words of every page of a PDF report, groups the pages
by the recipient tag written in them, writes one PDF per recipient
(optionally behind a cover page) and mails each through an SMTP server or
the system's mail command. quireline is the desktop program with its
viewer; quireline-burst runs the same burst from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by Qt at run time: the further platform plugins (on Debian 12 qt6-qpa-plugins holds
# vnc and the uiotouch input plugin; the xcb plugin comes with libqt6gui6, which
# dpkg-shlibdeps names) and the SVG icon engine and image format for the window and toolbar
# icons; loaded by the credential store: libsecret.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, libsecret-1-0")
# The native platform plugin of a Wayland session; a Secret Service for the SMTP password; a
# sendmail for the system mail command.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "default-mta | mail-transport-agent")

include(CPack)
