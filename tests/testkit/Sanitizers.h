#pragma once

// Whether this program was built with the address sanitizer, whichever
// compiler built it (GCC names it with a macro, Clang with a feature test).
#if defined(__SANITIZE_ADDRESS__)
#define KILNAR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KILNAR_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KILNAR_ADDRESS_SANITIZER
#define KILNAR_ADDRESS_SANITIZER 0
#endif
