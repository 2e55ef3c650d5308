# Cross build for 64-bit Windows with Debian's clang and lld, against the
# MinGW-w64 headers and libraries and GCC's posix-thread runtime (libstdc++,
# libgcc, winpthread), so that it builds the same program as the GCC build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(sysroot /usr/${triple})

# Clang 14 finds GCC's folder only when its name is a plain version number;
# Debian's is "12-posix", so the folder is given here.
file(GLOB gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${triple}/*-posix)
list(SORT gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET gcc_dirs 0 gcc_dir)
if(NOT gcc_dir OR NOT EXISTS ${gcc_dir}/include/c++)
  message(FATAL_ERROR "no MinGW-w64 GCC runtime (posix threads) under /usr/lib/gcc/${triple}: "
                      "install g++-mingw-w64-x86-64-posix")
endif()

# Debian keeps llvm-windres in LLVM's own folder, off PATH.
file(GLOB llvm_bins LIST_DIRECTORIES true /usr/lib/llvm-*/bin)
find_program(clang_rc llvm-windres HINTS ${llvm_bins} REQUIRED)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER ${clang_rc})
set(CMAKE_SYSROOT ${sysroot})

# Without these the host's /usr/include would be searched after the sysroot's.
set(CMAKE_CXX_FLAGS_INIT "-stdlib++-isystem ${gcc_dir}/include/c++ \
-stdlib++-isystem ${gcc_dir}/include/c++/${triple} -stdlib++-isystem ${gcc_dir}/include/c++/backward")
# lld; the GCC folder for crtbegin.o, libgcc and libstdc++; -pthread for
# winpthread, which libstdc++'s std::thread needs; and only WebView2Loader.dll
# may sit beside the program: the runtimes are linked in.
set(link_flags "-fuse-ld=lld -B${gcc_dir} -L${gcc_dir} -pthread -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_flags}")

set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
