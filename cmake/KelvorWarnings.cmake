# Warnings are errors for our own code only; third-party headers come in as SYSTEM.
function(kelvor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()
