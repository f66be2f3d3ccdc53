# cmake -DUI_DIR=... -DNPM=... -DSTAMP=... -P ui-packages.cmake
# Installs the front end's packages as its lock file names them (npm ci) when ui/node_modules is
# missing or older than the lock file, and then touches STAMP, so that the front end is built
# again with them. Packages that are up to date are left alone, whichever build folder asks.
set(installed ${UI_DIR}/node_modules/.package-lock.json)
set(lock ${UI_DIR}/package-lock.json)
if(NOT EXISTS ${installed} OR ${lock} IS_NEWER_THAN ${installed})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund
                  WORKING_DIRECTORY ${UI_DIR}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci in ${UI_DIR} failed (${status})")
  endif()
  file(TOUCH ${STAMP})
elseif(NOT EXISTS ${STAMP})
  file(TOUCH ${STAMP})
endif()
