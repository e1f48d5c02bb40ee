# Installation and packaging rules.
include(GNUInstallDirs)

install(TARGETS MotifBits TailCut RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(PROTSEQ_MAINTAINER "Seed 84b15539 maintainers <maintainers@users.noreply.c-seed-84b15539.example>")

# Man pages and the changelog go out compressed, as Debian ships them: gzip
# -9n, so that the bytes do not depend on when they were built.
find_program(GZIP gzip REQUIRED)
set(packaged ${PROJECT_BINARY_DIR}/packaged)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${packaged}/changelog @ONLY)
set(compressed)
foreach(source ${PROJECT_SOURCE_DIR}/docs/MotifBits.1 ${PROJECT_SOURCE_DIR}/docs/TailCut.1 ${packaged}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${packaged}/${name}.gz
    COMMAND ${GZIP} -9n -c ${source} > ${packaged}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${packaged}/${name}.gz)
endforeach()
add_custom_target(packaged_files ALL DEPENDS ${compressed})
install(FILES ${packaged}/MotifBits.1.gz ${packaged}/TailCut.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaged}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cpack -G DEB` in the build folder makes protseq_VERSION_ARCH.deb.
set(CPACK_PACKAGE_NAME protseq)
set(CPACK_PACKAGE_VENDOR "protseq")
set(CPACK_PACKAGE_CONTACT "${PROTSEQ_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "feature tables and C-terminal fragments of protein FASTA")
# Lines of the extended description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "MotifBits writes a comma-separated table of 43 residue and residue-pair
presence values for each record or sequence line of a protein FASTA file.
TailCut writes the last N residues of every FASTA record, filled on the
left with A up to exactly N. Both read gzip, BGZF, zstd, xz and bzip2
files directly.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends (libc6, libstdc++6, ...) is read off the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(PROTSEQ_PYTHON)
  # Added to what dpkg-shlibdeps finds: the one CPython the module is built
  # for, stated as Debian's own Python packages state it, and NumPy.
  math(EXPR python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${python_next}), python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
