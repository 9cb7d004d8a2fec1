# quillomat_add_test(NAME n SOURCES s... LIBS l... [LAB] [WIDGETS] [TIMEOUT secs])
#
# Every test gets its own registry file and key file, so no test touches the user's store,
# and a session bus address with nothing behind it, so no test reaches the user's keyring:
# a test that needs a Secret Service starts its own (tests/passwords/with-secret-service).
# LAB tests run inside the client namespace of the network lab (tests/lab): the lab is
# built once by the lab_up fixture and removed by lab_down. Outside CI they skip (77) when
# not root; under CI=true a lab that can't be built fails.
set(QUILLOMAT_LAB_DIR ${CMAKE_SOURCE_DIR}/tests/lab)

function(quillomat_add_test)
  cmake_parse_arguments(T "LAB;WIDGETS" "NAME;TIMEOUT;NAMESPACE" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  if(T_LAB)
    if(NOT T_NAMESPACE)
      set(T_NAMESPACE qm-c)
    endif()
    add_test(NAME ${T_NAME}
             COMMAND ${QUILLOMAT_LAB_DIR}/lab-exec ${T_NAMESPACE} $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED lab RESOURCE_LOCK lab LABELS lab)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(state ${CMAKE_BINARY_DIR}/test-state/${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    SKIP_RETURN_CODE 77
    ENVIRONMENT "QUILLOMAT_REGISTRY=${state}/registry.sqlite;QUILLOMAT_KEYFILE=${state}/protect.key;QT_QPA_PLATFORM=offscreen;QUILLOMAT_TEST_STATE=${state};QUILLOMAT_SOURCE_DIR=${CMAKE_SOURCE_DIR};DBUS_SESSION_BUS_ADDRESS=unix:path=${state}/no-session-bus")
  file(MAKE_DIRECTORY ${state})
endfunction()
