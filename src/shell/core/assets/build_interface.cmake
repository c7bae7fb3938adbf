# Runs the interface build into OUT_DIR; called by the build with NPM, INTERFACE_DIR,
# OUT_DIR and STAMP set.
if(NOT EXISTS "${INTERFACE_DIR}/node_modules")
  message(STATUS "interface: installing npm packages from the lock file")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${INTERFACE_DIR}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "interface: npm ci failed (${result}); run scripts/setup")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}"
  WORKING_DIRECTORY "${INTERFACE_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "interface: npm run build failed (${result})")
endif()
file(TOUCH "${STAMP}")
