# Installation and packaging rules.
include(GNUInstallDirs)

install(TARGETS MotifBits TailCut RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/MotifBits.1 ${PROJECT_SOURCE_DIR}/docs/TailCut.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# `cpack -G DEB` in the build folder makes protseq_VERSION_ARCH.deb.
set(CPACK_PACKAGE_NAME protseq)
set(CPACK_PACKAGE_VENDOR "protseq")
set(CPACK_PACKAGE_CONTACT "protseq developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MotifBits and TailCut: feature tables and C-terminal fragments of protein FASTA")
set(CPACK_PACKAGE_DESCRIPTION
    "MotifBits writes a comma-separated table of 43 residue and residue-pair presence values for each sequence line of a protein FASTA file. TailCut writes the last N residues of every FASTA record, filled on the left with A up to exactly N.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends (libc6, libstdc++6, ...) is read off the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(PROTSEQ_PYTHON)
  # Added to what dpkg-shlibdeps finds: the module's interpreter and NumPy.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas")
endif()
include(CPack)
