message(FATAL_ERROR
  "The parity comparison needs the Linux build: configure this tree with "
  "-DKEVRA_LINUX_BUILD_DIR=<Linux build directory> (scripts/test-windows.sh does).")
