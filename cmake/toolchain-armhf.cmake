# Cross build for 32-bit ARM Linux (armhf, ARMv7-A with NEON) with Debian's
# cross compiler; tests run under qemu user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)

set(TARVEX_CROSS_PREFIX arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${TARVEX_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TARVEX_CROSS_PREFIX}-g++)

set(TARVEX_ARM_SYSROOT /usr/${TARVEX_CROSS_PREFIX} CACHE PATH "Cross runtime root")
set(CMAKE_FIND_ROOT_PATH ${TARVEX_ARM_SYSROOT} /usr/lib/${TARVEX_CROSS_PREFIX})
set(CMAKE_LIBRARY_ARCHITECTURE ${TARVEX_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# With libc6:armhf installed as well, qemu must be pointed at the cross
# runtime explicitly or threaded programs crash at start. TARVEX_EMULATED
# tells the tests they run under user-mode emulation (where fork() of a
# threaded process is not reliable).
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-arm;-L;${TARVEX_ARM_SYSROOT};-E;LD_LIBRARY_PATH=${TARVEX_ARM_SYSROOT}/lib;-E;TARVEX_EMULATED=1)
