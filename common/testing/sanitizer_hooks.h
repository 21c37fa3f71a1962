#pragma once
// Hooks into the sanitizer runtime for tests that want to say more when a
// sanitizer ends the process. They compile and link in every build: without a
// sanitizer runtime they do nothing.
namespace pelora::testing {

// Runs `print` (no allocation, no locks) just before a sanitizer's report
// ends the process; nullptr removes it.
void on_sanitizer_death(void (*print)());

}  // namespace pelora::testing
