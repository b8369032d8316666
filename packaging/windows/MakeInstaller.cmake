# Runs makensis on Kevra.nsi with the facts it needs from the build: the
# version and the module, with its size (makensis cannot measure a file
# that a function installs, so the folder page would say 0 KB).
#
#   cmake -DMAKENSIS=... -DSCRIPT=... -DVERSION=... -DVERSION_PACKED=... -DMODULE=... -DPLUGINS=... -DOUTFILE=...
#         -P MakeInstaller.cmake
file(SIZE "${MODULE}" bytes)
math(EXPR kb "(${bytes} + 1023) / 1024")
execute_process(
  COMMAND "${MAKENSIS}" -V2 -INPUTCHARSET UTF8 "-DVERSION=${VERSION}" "-DVERSION_PACKED=${VERSION_PACKED}"
          "-DMODULE=${MODULE}" "-DMODULE_KB=${kb}" "-DPLUGINS=${PLUGINS}" "-DOUTFILE=${OUTFILE}" "${SCRIPT}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTFILE}")
  message(FATAL_ERROR "makensis failed (${status}) on ${SCRIPT}")
endif()
