#pragma once

namespace harbolinth::test {

// The longest the window thread may go without running its events while a test works. A
// sanitizer build runs everything several times slower: there the bound still catches what
// matters, a wait on the network, the keyring or 7-Zip, which takes seconds.
#if defined(HARBOLINTH_SANITIZED)
inline constexpr long long kWindowStallLimitMs = 400;
#else
inline constexpr long long kWindowStallLimitMs = 100;
#endif

}  // namespace harbolinth::test
