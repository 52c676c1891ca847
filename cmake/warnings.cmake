# Warnings for our own targets, and the sanitizer builds.
function(fwh_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

if(FWH_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The thread sanitizer cannot be combined with the address sanitizer.
if(FWH_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
