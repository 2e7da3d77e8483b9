# Run by ctest before its run, from the file each GoogleTest binary has in
# the build tree (add_pinpulse_test): lists the binary's tests (in a cross
# build under its emulator) and adds each as a ctest test of its own, the
# binary run with a filter that selects it alone.
#
# A test is reported skipped only when its binary exits with 77, which the
# binaries' main (skip_reasons.cpp) does when every test it ran skipped and
# none failed. CMake's gtest_discover_tests also takes any output holding
# "[  SKIPPED ]" for a skip (SKIP_REGULAR_EXPRESSION, which a later property
# can add to but not take away), so a failing test that prints that text
# would be reported skipped: tests are listed here instead.
function(pinpulse_gtest_tests binary executor environment)
  get_filename_component(name "${binary}" NAME)
  if(NOT EXISTS "${binary}")
    add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
    return()
  endif()
  execute_process(COMMAND ${executor} "${binary}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    # A failing test that shows the listing's error.
    add_test("${name}_NOT_LISTED" ${executor} "${binary}" --gtest_list_tests)
    return()
  endif()
  # A test's name holds letters, digits, '_', '/' and '.' only; the comment
  # after it ("  # GetParam() = ...", "  # TypeParam = ...") prints a value,
  # which may hold anything, CMake's list separator and brackets included.
  string(REGEX REPLACE "  # [^\n]*" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
      set(test "${suite}.${CMAKE_MATCH_1}")
      add_test("${test}" ${executor} "${binary}" "--gtest_filter=${test}")
      # A run that hangs fails its test instead of stalling the suite.
      set_tests_properties("${test}" PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
        ENVIRONMENT "${environment}")
      if(test MATCHES "(^|[./])DISABLED_")
        set_tests_properties("${test}" PROPERTIES DISABLED TRUE)
      endif()
    endif()
  endforeach()
endfunction()
