# The Debian package of the tool (./quarn.sh package, or cpack -G DEB in the build tree):
# the programs in /usr/bin, the capture helper in /usr/libexec/quarn, the desktop entry
# with its icons, man pages made from the programs' --help, bash completion for quarnctl,
# the copyright file and the changelog. The maintainer scripts beside this file give the
# helper its group, mode and capability and take them back.
#
# Included from the top CMakeLists.txt of a full build. Needs help2man and rsvg-convert
# (./quarn.sh installs them); without them there is no package and no package test.

find_program(QUARN_HELP2MAN help2man)
find_program(QUARN_RSVG_CONVERT rsvg-convert)
find_program(QUARN_GZIP gzip)
if(NOT QUARN_HELP2MAN OR NOT QUARN_RSVG_CONVERT OR NOT QUARN_GZIP)
  message(STATUS "No Debian package: help2man, rsvg-convert or gzip is missing")
  return()
endif()

include(GNUInstallDirs)
set(quarn_pkg_dir ${CMAKE_SOURCE_DIR}/packaging)
set(quarn_gen_dir ${CMAKE_BINARY_DIR}/packaging)
set(quarn_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quarn)

# The changelog carries the version too: it must name this project's version first.
file(STRINGS ${quarn_pkg_dir}/changelog quarn_changelog_top LIMIT_COUNT 1)
if(NOT quarn_changelog_top MATCHES "^quarn \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${quarn_changelog_top}': give it an entry for version ${PROJECT_VERSION} first")
endif()

install(TARGETS Quarn_Test quarnctl quarn-sim KDXdrv_Ins RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quarn-capture-helper)
  # Group quarn, mode 0750 and the capability come from the maintainer scripts.
  install(TARGETS quarn-capture-helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quarn)
endif()

# Man pages from each program's --help (the options as the program itself states them);
# quarnctl's also has every command's --help.
set(quarn_man_pages)
function(quarn_man_page target name)
  set(page ${quarn_gen_dir}/man/${target}.1)
  set(include_args)
  set(include_commands)
  if(target STREQUAL "quarnctl")
    set(include ${quarn_gen_dir}/man/quarnctl-commands.h2m)
    set(include_args --include=${include})
    set(include_commands COMMAND ${quarn_pkg_dir}/CommandsManual.sh $<TARGET_FILE:quarnctl> ${include})
  endif()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quarn_gen_dir}/man
    ${include_commands}
    COMMAND ${QUARN_HELP2MAN} --no-info --section=1 --name=${name} ${include_args}
            --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${QUARN_GZIP} -9nf ${page}
    DEPENDS ${target} ${quarn_pkg_dir}/CommandsManual.sh
    VERBATIM)
  set(quarn_man_pages ${quarn_man_pages} ${page}.gz PARENT_SCOPE)
endfunction()
quarn_man_page(quarnctl "the EtherCAT master on the command line, for the Quarn card and other slaves")
quarn_man_page(quarn-sim "a simulated EtherCAT segment of Quarn cards served on a network interface")
quarn_man_page(Quarn_Test "test tool for the Quarn EtherCAT I/O card")
quarn_man_page(KDXdrv_Ins "installer of the capture permission of the Quarn tools")
install(FILES ${quarn_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The icon: drawn once as SVG, rendered to the sizes of the hicolor theme.
set(quarn_icon_sizes 16 24 32 48 64 128 256)
set(quarn_icons)
foreach(size IN LISTS quarn_icon_sizes)
  set(png ${quarn_gen_dir}/icons/${size}x${size}/quarn-test.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quarn_gen_dir}/icons/${size}x${size}
    COMMAND ${QUARN_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${quarn_pkg_dir}/quarn-test.svg
    DEPENDS ${quarn_pkg_dir}/quarn-test.svg
    VERBATIM)
  list(APPEND quarn_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${quarn_pkg_dir}/quarn-test.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

add_custom_command(OUTPUT ${quarn_gen_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${quarn_pkg_dir}/changelog ${quarn_gen_dir}/changelog
  COMMAND ${QUARN_GZIP} -9nf ${quarn_gen_dir}/changelog
  DEPENDS ${quarn_pkg_dir}/changelog
  VERBATIM)

# Made with every build, so that cpack (which only installs) finds them.
add_custom_target(quarn_package_files ALL DEPENDS ${quarn_man_pages} ${quarn_icons} ${quarn_gen_dir}/changelog.gz)

# The lock folder /run/quarn, made at each boot (the postinst makes it at once).
install(FILES ${quarn_pkg_dir}/quarn-tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME quarn.conf)
install(FILES ${quarn_pkg_dir}/quarn-test.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${quarn_pkg_dir}/quarnctl.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quarnctl)
install(FILES ${quarn_pkg_dir}/copyright ${quarn_gen_dir}/changelog.gz DESTINATION ${quarn_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quarn developers <quarn-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test tool for the Quarn EtherCAT I/O card")
set(CPACK_PACKAGE_DESCRIPTION [=[
Quarn_Test tests the Quarn EtherCAT input/output card through its own
EtherCAT master: digital and analog inputs and outputs, PWM, counters, the
card's serial port and Modbus rows, and the stability of its analog inputs.
quarnctl is the same master on the command line, for scripted tests on a
production line; quarn-sim serves a simulated line of cards on a network
interface, for trying the tools without hardware.

Members of the group quarn may capture on an adapter through a small helper
that holds the capture capability; installing with sudo adds the user.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the maintainer scripts run: addgroup and adduser, setcap and getcap.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin")
# The window's texts are Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${quarn_pkg_dir}/postinst ${quarn_pkg_dir}/prerm ${quarn_pkg_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)

# Full RELRO for what the package ships: the dynamic relocations are resolved at start
# and then read-only.
foreach(program Quarn_Test quarnctl quarn-sim KDXdrv_Ins quarn-capture-helper)
  if(TARGET ${program})
    target_link_options(${program} PRIVATE LINKER:-z,now)
  endif()
endforeach()

# The package checks: the package is built once, then its contents are checked, and it
# is installed, used and removed on this machine (as root, alone).
set(quarn_package_test_dir ${CMAKE_BINARY_DIR}/package-test)
add_test(NAME package_build
  COMMAND ${CMAKE_SOURCE_DIR}/tests/package/BuildPackage.sh ${CMAKE_BINARY_DIR} ${quarn_package_test_dir})
add_test(NAME package_contents
  COMMAND ${CMAKE_SOURCE_DIR}/tests/package/PackageContents.sh ${quarn_package_test_dir}
          $<IF:$<TARGET_EXISTS:quarn-capture-helper>,with-helper,without-helper>)
add_test(NAME quarnctl_completion
  COMMAND ${CMAKE_SOURCE_DIR}/tests/package/CompletionTest.sh ${quarn_pkg_dir}/quarnctl.bash-completion
          $<TARGET_FILE:quarnctl>)
add_test(NAME package_round_trip
  COMMAND ${CMAKE_SOURCE_DIR}/tests/package/RoundTrip.sh ${quarn_package_test_dir}
          $<IF:$<TARGET_EXISTS:quarn-capture-helper>,with-helper,without-helper>
          $<TARGET_FILE:quarn-sim> ${CMAKE_SOURCE_DIR}/scripts/with_sim_netns.sh)
set_tests_properties(package_build PROPERTIES LABELS package FIXTURES_SETUP quarn_deb TIMEOUT 600)
set_tests_properties(package_contents PROPERTIES LABELS package FIXTURES_REQUIRED quarn_deb TIMEOUT 600)
set_tests_properties(quarnctl_completion PROPERTIES LABELS package)
set_tests_properties(package_round_trip PROPERTIES LABELS package FIXTURES_REQUIRED quarn_deb RUN_SERIAL TRUE
                     SKIP_RETURN_CODE 77 TIMEOUT 300)
