# Compresses INPUT into OUTPUT the way Debian wants its manual pages and
# changelogs: gzip -9n (best compression, no name or time stamp inside, so
# the same input always gives the same bytes).
# Usage: cmake -DGZIP=... -DINPUT=... -DOUTPUT=... -P gzip.cmake
execute_process(COMMAND "${GZIP}" -9nc "${INPUT}" OUTPUT_FILE "${OUTPUT}.partial" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.partial")
  message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
endif()
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
