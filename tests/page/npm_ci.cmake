# Runs `npm ci` in DIR when its locked packages are not installed yet.
if(EXISTS ${DIR}/node_modules/playwright-core/package.json)
  return()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${DIR}")
endif()
