#pragma once
// How many times slower this build runs our own code than the normal one.
// ThreadSanitizer's build checks every memory access of ours and runs it 5
// to 15 times slower; every other build runs at its own speed. Only a bound
// that our own speed decides is scaled by it (the tests' bounds, and how
// long the program waits for a client while it is itself busy), so that
// the same behaviour holds in that build; a bound on an outside peer never is.
namespace talvo::common {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowdown = 10;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

}  // namespace talvo::common
