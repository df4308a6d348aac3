// Whether the tests run under AddressSanitizer, whose allocator and shadow memory say
// nothing of a load's own peak of memory.
#pragma once

namespace orvik_test {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ORVIK_TEST_ADDRESS_SANITIZER)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

} // namespace orvik_test
