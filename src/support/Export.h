#pragma once

// Symbol visibility of the library's public classes and functions, the same
// source for a Linux shared object and a Windows DLL.
#if defined(_WIN32)
#  if defined(QUADPANO_BUILD_LIBRARY)
#    define QUADPANO_EXPORT __declspec(dllexport)
#  else
#    define QUADPANO_EXPORT __declspec(dllimport)
#  endif
#else
#  define QUADPANO_EXPORT __attribute__((visibility("default")))
#endif
