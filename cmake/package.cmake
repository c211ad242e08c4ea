# The Debian package of what `cmake --install` puts under /usr (scripts/package).
# Depends: the shared libraries the program and its parts link, as
# dpkg-shlibdeps finds them, and the programs it runs: Node for the report
# helper, the network tools' commands and the opener of a written report
# (links go through the desktop's own handler).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Talvo)
set(CPACK_PACKAGE_CONTACT "Talvo <support@talvoapp.pro>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Watch a satellite internet dish and its Wi-Fi router")
# The extended description only: CPack puts the summary above it as the
# synopsis and indents each line itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Talvo shows the dish's and the router's state live, keeps a local history\nof everything it measures, runs network tools, tracks GPS, weather and\nsatellites, and turns a recorded session into a PDF report.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://talvoapp.pro)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs, iputils-ping, traceroute, iperf3, bind9-dnsutils, xdg-utils")
# The Thai font is the reports' and the pages' Thai; the panel extension
# shows the tray item on a stock GNOME Shell.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-cjk, fonts-noto-color-emoji, fonts-tlwg-loma-otf")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
