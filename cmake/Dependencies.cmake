# Finds the third-party pieces that scripts/setup installs from Debian's packages.

# GoogleTest is built from Debian's sources with whichever compiler this tree uses.
set(SFX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source folder")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${SFX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Third-party code is not held to our warning level.
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)  # no zlib1.dll beside the stub
endif()
find_package(ZLIB REQUIRED)

# The LZMA SDK's C sources (Debian's lzma-dev) are compiled into the core.
set(SFX_LZMA_SDK /usr/include/lzma CACHE PATH "LZMA SDK C sources")
if(NOT EXISTS ${SFX_LZMA_SDK}/LzmaDec.c)
  message(FATAL_ERROR "LZMA SDK sources not found in ${SFX_LZMA_SDK}; run scripts/setup")
endif()

# Crypto++: Debian's library natively, the mingw build of scripts/setup for Windows.
if(WIN32)
  if(DEFINED ENV{SFXSTUB_CACHE})
    set(cache $ENV{SFXSTUB_CACHE})
  else()
    set(cache /var/cache/sfxstub)
  endif()
  set(SFX_CRYPTOPP_ROOT ${cache}/cryptopp-mingw-${CMAKE_SYSTEM_PROCESSOR} CACHE PATH
      "Crypto++ built for this tree's mingw by scripts/setup")
  find_library(SFX_CRYPTOPP_LIBRARY NAMES libcryptopp.a PATHS ${SFX_CRYPTOPP_ROOT}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(SFX_CRYPTOPP_INCLUDE ${SFX_CRYPTOPP_ROOT}/include)
else()
  find_library(SFX_CRYPTOPP_LIBRARY NAMES cryptopp crypto++ REQUIRED)
  find_path(SFX_CRYPTOPP_INCLUDE NAMES cryptopp/integer.h REQUIRED)
endif()
add_library(cryptopp::cryptopp UNKNOWN IMPORTED)
set_target_properties(cryptopp::cryptopp PROPERTIES
  IMPORTED_LOCATION ${SFX_CRYPTOPP_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${SFX_CRYPTOPP_INCLUDE})
if(WIN32)
  # The library was built without assembly; its users must see the same class layouts.
  set_property(TARGET cryptopp::cryptopp PROPERTY INTERFACE_COMPILE_DEFINITIONS
               CRYPTOPP_DISABLE_ASM)
endif()

# libdeflate packs sfxpack's zlib records: Debian's library natively (linked as a shared
# library, so the .deb depends on libdeflate0), the static mingw build of scripts/setup for
# Windows. Only the packing side links it; the stub never does.
if(WIN32)
  set(SFX_LIBDEFLATE_ROOT ${cache}/libdeflate-mingw-${CMAKE_SYSTEM_PROCESSOR} CACHE PATH
      "libdeflate built for this tree's mingw by scripts/setup")
  find_library(SFX_LIBDEFLATE_LIBRARY NAMES libdeflate.a PATHS ${SFX_LIBDEFLATE_ROOT}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_path(SFX_LIBDEFLATE_INCLUDE NAMES libdeflate.h PATHS ${SFX_LIBDEFLATE_ROOT}/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
else()
  find_library(SFX_LIBDEFLATE_LIBRARY NAMES deflate REQUIRED)
  find_path(SFX_LIBDEFLATE_INCLUDE NAMES libdeflate.h REQUIRED)
endif()
add_library(libdeflate::libdeflate UNKNOWN IMPORTED)
set_target_properties(libdeflate::libdeflate PROPERTIES
  IMPORTED_LOCATION ${SFX_LIBDEFLATE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${SFX_LIBDEFLATE_INCLUDE})

# zstd unpacks (and sfxpack packs) zstd records: Debian's library natively; for Windows the
# static mingw builds of scripts/setup from Debian's source package, of the same release, so
# that both sfxpack builds write the same bytes. Two of them: the decoder alone, built for
# size, for the stub (zstd::decoder), and the whole library for everything else (zstd::zstd).
# Natively both names are Debian's one library.
if(WIN32)
  set(SFX_ZSTD_ROOT ${cache}/zstd-mingw-${CMAKE_SYSTEM_PROCESSOR} CACHE PATH
      "zstd built for this tree's mingw by scripts/setup")
  find_library(SFX_ZSTD_LIBRARY NAMES libzstd.a PATHS ${SFX_ZSTD_ROOT}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(SFX_ZSTD_DECODER_LIBRARY NAMES libzstd-decoder.a PATHS ${SFX_ZSTD_ROOT}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_path(SFX_ZSTD_INCLUDE NAMES zstd.h PATHS ${SFX_ZSTD_ROOT}/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
else()
  find_library(SFX_ZSTD_LIBRARY NAMES zstd REQUIRED)
  set(SFX_ZSTD_DECODER_LIBRARY ${SFX_ZSTD_LIBRARY})
  find_path(SFX_ZSTD_INCLUDE NAMES zstd.h REQUIRED)
endif()
add_library(zstd::zstd UNKNOWN IMPORTED)
set_target_properties(zstd::zstd PROPERTIES
  IMPORTED_LOCATION ${SFX_ZSTD_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${SFX_ZSTD_INCLUDE})
add_library(zstd::decoder UNKNOWN IMPORTED)
set_target_properties(zstd::decoder PROPERTIES
  IMPORTED_LOCATION ${SFX_ZSTD_DECODER_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${SFX_ZSTD_INCLUDE})
