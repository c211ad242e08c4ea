# The Debian package of what `cmake --install` puts under /usr (scripts/package).
# Depends: the shared libraries the program and its parts link, as
# dpkg-shlibdeps finds them, and the programs it runs: Node for the report
# helper, the network tools' commands and the link opener.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Talvo)
set(CPACK_PACKAGE_CONTACT "Talvo <support@talvoapp.pro>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Watch a satellite internet dish and its Wi-Fi router")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Watch a satellite internet dish and its Wi-Fi router\n Talvo shows the dish's and the router's state live, keeps a local history of\n everything it measures, runs network tools, tracks GPS, weather and\n satellites, and turns a recorded session into a PDF report.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://talvoapp.pro)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs, iputils-ping, traceroute, iperf3, bind9-dnsutils, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-cjk, fonts-noto-color-emoji")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
