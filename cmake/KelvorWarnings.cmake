# Warnings are errors for our own code only; third-party headers come in as SYSTEM.
function(kelvor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # g++ 12 reports -Wrestrict, -Warray-bounds and -Wstringop-overflow/-overread falsely inside
  # libstdc++'s std::string at -O2 and above and under the sanitizers (GCC bugs 105329,
  # 105651); with precompiled headers those reports are no longer hidden as system ones.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()
