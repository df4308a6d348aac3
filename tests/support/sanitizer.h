// Whether the tests run under AddressSanitizer, whose allocator and shadow memory hide the
// component's own peak memory.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace orvik_test {

#if defined(__SANITIZE_ADDRESS__) || defined(ORVIK_TEST_ADDRESS_SANITIZER)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

} // namespace orvik_test
