# Compiler flags shared by every target of the project.

function(tarvex_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# ON is shorthand for the usual pair.
if(TARVEX_SANITIZE STREQUAL "ON")
  set(TARVEX_SANITIZE "address,undefined")
endif()
if(TARVEX_SANITIZE)
  add_compile_options(-fsanitize=${TARVEX_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${TARVEX_SANITIZE})
  if(TARVEX_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# ARMv7: NEON is the baseline of the target devices. TARVEX_NEON=OFF builds
# the plain rows only (for devices without NEON, and to compare the two): a
# later -mfpu without NEON wins over the NEON one, here or from an Android
# toolchain, so __ARM_NEON is not defined and no NEON path is compiled.
option(TARVEX_NEON "Use the NEON rows on 32-bit ARM" ON)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7|armv7-a|armeabi-v7a)")
  if(NOT ANDROID)
    add_compile_options(-march=armv7-a -mfpu=neon -mfloat-abi=hard)
  endif()
  if(NOT TARVEX_NEON)
    add_compile_options(-mfpu=vfpv3-d16)
  endif()
endif()
