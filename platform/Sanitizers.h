#pragma once

// Whether this build runs under a sanitizer runtime. Such a runtime reserves
// terabytes of address space for its shadow memory before main, so a limit on
// the address space cannot apply under it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
#define CONSOLE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CONSOLE_THREAD_SANITIZER 1
#endif
#endif

#ifdef CONSOLE_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);  // NOLINT(bugprone-reserved-identifier)
extern "C" void __tsan_release(void* address);  // NOLINT(bugprone-reserved-identifier)
#endif

// Marks a hand-over between threads that goes through code ThreadSanitizer
// does not see (a Qt built without it hands events over with its own futexes):
// what one thread did before HandOver(tag) happens before what another does
// after TakeOver(tag). Does nothing in other builds.
inline void HandOver([[maybe_unused]] const void* tag) {
#ifdef CONSOLE_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(tag));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
#endif
}
inline void TakeOver([[maybe_unused]] const void* tag) {
#ifdef CONSOLE_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(tag));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
#endif
}
