# Compiles drops_result.cpp against the public headers with -Werror: it must fail, naming each of
# the four dropped calls; with -DKEEP_RESULTS it must compile cleanly.
#   cmake -DCXX=<compiler> -DSOURCE_DIR=<repo> -P check_dropped.cmake
set(flags -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I${SOURCE_DIR}/include)
set(source ${SOURCE_DIR}/tests/api/compile/drops_result.cpp)

execute_process(COMMAND ${CXX} ${flags} -DKEEP_RESULTS ${source}
                RESULT_VARIABLE kept ERROR_VARIABLE keptErr)
if(NOT kept EQUAL 0)
  message(FATAL_ERROR "the program that keeps its results does not compile:\n${keptErr}")
endif()

execute_process(COMMAND ${CXX} ${flags} ${source} RESULT_VARIABLE dropped ERROR_VARIABLE droppedErr)
if(dropped EQUAL 0)
  message(FATAL_ERROR "a program that drops results compiled")
endif()
string(REGEX MATCHALL "nodiscard" reports "${droppedErr}")
list(LENGTH reports n)
if(n LESS 4)
  message(FATAL_ERROR "not every dropped result was reported:\n${droppedErr}")
endif()
foreach(call VerifyExportFile LoadTrustInputs VerifyContinuityFiles AuditExportFile)
  if(NOT droppedErr MATCHES "${call}")
    message(FATAL_ERROR "dropping ${call}'s result was not reported:\n${droppedErr}")
  endif()
endforeach()
